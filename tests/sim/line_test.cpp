// The box's line: sync answers of both generations, rate matching, pacing.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/sim/host_side.h"
#include "tests/support/sim_process.h"

namespace upg::simtest {
namespace {

using test::SimProcess;

TEST(BoxSimLine, SyncAnswerTellsTheGeneration) {
  struct Case {
    const char* protocol;
    bool inverted;
  } cases[] = {{"2", false}, {"3", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    SimProcess sim({"--protocol", c.protocol});
    HostLine host(sim.device());
    Bytes answer = host.Sync();
    Bytes expected = Text(kBanner);
    if (c.inverted)
      for (auto& b : expected) b = static_cast<uint8_t>(0xFF - b);
    EXPECT_EQ(answer, expected);
  }
}

TEST(BoxSimLine, JunkLineIsEchoedAndIgnoredThenSyncStillWorks) {
  SimProcess sim({"--protocol", "3", "--no-pacing"});
  HostLine host(sim.device());
  EXPECT_TRUE(host.Type("hello box\r"));
  EXPECT_TRUE(host.Read(1, 200).empty());
  EXPECT_EQ(host.Sync().size(), kBanner.size());
}

TEST(BoxSimLine, SilentWhileTheHostRateIsNotTheBoxRate) {
  SimProcess sim({"--protocol", "3", "--baud", "19200"});
  HostLine host(sim.device(), 9600);
  host.Write("c");
  EXPECT_TRUE(host.Read(1, 500).empty()) << "a box at another rate hears only noise";
  // The box reads the rate again for every byte: at its own rate it answers.
  host.Write("\r");
  host.Read(1, 300);
  host.SetRate(19200);
  EXPECT_EQ(host.Sync().size(), kBanner.size());
}

TEST(BoxSimLine, NonStandardRateIsFollowed) {
  SimProcess sim({"--protocol", "2", "--baud", "14400"});
  HostLine host(sim.device(), 14400);
  EXPECT_EQ(host.Sync(), Text(kBanner));
}

TEST(BoxSimLine, ReceiveAndSendArePacedAtTheBitRate) {
  // 8E1 at 9600: 11 bits a character. A 1 KiB raw block and its CRC cannot
  // reach the box faster than the line carries them, and the box's 770-byte
  // version reply cannot come back faster either. Only a lower bound: this
  // checks that pacing happens, not how fast the machine is.
  SimProcess sim({"--protocol", "2", "--parity", "even", "--flash-out", "/dev/null"});
  HostLine host(sim.device(), 9600);
  const double charSeconds = 11.0 / 9600.0;
  ASSERT_TRUE(host.Type("address 0\r"));
  ASSERT_EQ(host.Read(1, 2000), Text("O"));
  ASSERT_TRUE(host.Type("transferraw 1024\r"));
  ASSERT_EQ(host.Read(1, 2000), Text("O"));
  Bytes block(1024, 0x5A);
  PutBe32(block, Crc({block.data(), 1024}));
  auto t0 = std::chrono::steady_clock::now();
  host.Write(block);
  Bytes ack = host.Read(1, 5000);
  double rx = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(ack, Text("O"));
  EXPECT_GE(rx, 0.8 * 1028 * charSeconds);

  ASSERT_TRUE(host.Type("version -r\r"));
  t0 = std::chrono::steady_clock::now();
  Bytes len = host.Read(2, 3000);
  ASSERT_EQ(len.size(), 2u);
  size_t n = (size_t{len[0]} << 8 | len[1]) + 4;
  Bytes rest = host.Read(n, 5000);
  double tx = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(rest.size(), n);
  EXPECT_GE(tx, 0.8 * static_cast<double>(n + 2) * charSeconds);
}

TEST(BoxSimLine, OnceEndsWhenTheHostCloses) {
  SimProcess sim({"--protocol", "3", "--once", "--no-pacing"});
  {
    HostLine host(sim.device());
    ASSERT_EQ(host.Sync().size(), kBanner.size());
  }
  for (int i = 0; i < 500 && sim.running(); ++i) usleep(10000);
  EXPECT_FALSE(sim.running());
  EXPECT_EQ(sim.stop(), 0);
}

TEST(BoxSimLine, SignalEndsItCleanly) {
  SimProcess sim({"--protocol", "2"});
  EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace upg::simtest
