// Faults around the burn: its answer lost on the line while the box burns,
// and (protocol 2) a burn report whose letter the line damaged.
#include <gtest/gtest.h>

#include "tests/sim/fixture_dir.h"
#include "tests/sim/p3_host.h"

namespace upg::simtest {
namespace {

std::string LogText(const std::string& path) {
  Bytes log = ReadFile(path);
  return std::string(log.begin(), log.end());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Protocol 2, the software chunk (64 KiB) moved to 0 and burnt: four reports
// of 16 KiB steps, then 'F'. Replies: 1 sync, 2 address, 3 move, 4 the burn's
// 'O', 5 its first report.
TEST(BoxSimBurnFaults, Protocol2BurnAnswerAndFlippedReports) {
  struct Case {
    std::vector<std::string> faults;
    const char* burn;  // everything the host hears after the echo of "burn\r"
  } cases[] = {
      {{"burn-flip:2"}, "OB0016\r\nF0032\r\nB0048\r\nB0064\r\nF"},
      {{"burn-flip:2:E"}, "OB0016\r\nE0032\r\nB0048\r\nB0064\r\nF"},
      {{"burn-flip:3:69"}, "OB0016\r\nB0032\r\nE0048\r\nB0064\r\nF"},
      {{"burn-answer:1"}, "B0016\r\nB0032\r\nB0048\r\nB0064\r\nF"},
      // The answer lost, then silence for good: the box still burns.
      {{"burn-answer:1", "silent:5"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.front() + (c.faults.size() > 1 ? " " + c.faults.back() : ""));
    std::string dir = TempDir();
    std::vector<std::string> args{"--protocol", "2", "--no-pacing", "--log", dir + "/box.log"};
    for (const auto& f : c.faults) args.insert(args.end(), {"--fault", f});
    {
      test::SimProcess sim(args);
      HostLine host(sim.device());
      ASSERT_EQ(host.Sync(), Text(kBanner));
      ASSERT_TRUE(StageP2Burn(host));
      ASSERT_TRUE(host.Type("burn\r"));
      const Bytes expected = Text(c.burn);
      EXPECT_EQ(host.Read(expected.size(), 3000), expected);
      EXPECT_EQ(host.Read(1, expected.empty() ? 1500 : 300), Bytes{});
    }
    const std::string log = LogText(dir + "/box.log");
    EXPECT_EQ(Count(log, "burn done"), 1u) << log;
    // A host that waits for the end sends nothing while the box burns.
    EXPECT_EQ(Count(log, "burn ended: 'F' sent"), 1u) << log;
    EXPECT_EQ(Count(log, "RX during burn"), 0u) << log;
  }
}

// Protocol 3: no answer to the burn command nor to its repeat while the burn
// runs; the burn runs once, reports and ends; a repeat afterwards gets the
// final status.
TEST(BoxSimBurnFaults, Protocol3LostBurnAnswerStaysLostUntilTheBurnEnds) {
  Fixtures fx;
  std::string dir = TempDir();
  const Bytes image(40000, 0x11);
  {
    // The repeated report keeps the burn going for a second and a half, time
    // enough to ask again while it runs.
    P3Host h({"--no-pacing", "--fault", "burn-answer:1", "--fault", "burn-repeat:1:1500", "--flash",
              fx.Path("flash-small.bin"), "--flash-out", fx.Path("out.bin"), "--log", dir + "/box.log"});
    ASSERT_TRUE(h.Sync());
    ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
    ASSERT_TRUE(h.Download(image));
    auto first = h.Command("burn");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, 1) << "the first thing heard is a report, not the answer";
    EXPECT_EQ(first->payload.at(4), 'B');
    h.host.Write(MakeFrame(0, h.tag, ++h.seq, Text("burn\r")));
    std::optional<Frame> f;
    int reports = 0;
    while ((f = ReadFrame(h.host, 5000)) && f->type == 1 && f->payload.at(4) == 'B') ++reports;
    ASSERT_TRUE(f);
    EXPECT_GE(reports, 2);
    EXPECT_EQ(f->type, 3);
    EXPECT_EQ(f->seq, 0) << "the burn's end, not an answer to the repeat";
    EXPECT_EQ(StatusCode(*f), 3);
    auto after = h.Repeat("burn");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->seq, h.seq);
    EXPECT_EQ(StatusCode(*after), 3);
    EXPECT_FALSE(ReadFrame(h.host, 300)) << "the re-query does not burn again";
  }
  const Bytes out = ReadFile(fx.Path("out.bin"));
  ASSERT_GE(out.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
  const std::string log = LogText(dir + "/box.log");
  EXPECT_EQ(Count(log, "burn of "), 1u) << log;
  EXPECT_EQ(Count(log, "FAULT burn-answer on burn answer [burn 1]"), 1u) << log;
}

// Replies: 1 sync, 2 address, 3 transfer, 4 the download's end, 5 the burn's
// answer, 6 its first report.
TEST(BoxSimBurnFaults, Protocol3LostBurnAnswerThenSilentForGood) {
  std::string dir = TempDir();
  {
    P3Host h({"--no-pacing", "--fault", "burn-answer:1", "--fault", "silent:6", "--log", dir + "/box.log"});
    ASSERT_TRUE(h.Sync());
    ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
    ASSERT_TRUE(h.Download(Bytes(1000, 0x22)));
    EXPECT_FALSE(h.Command("burn", 1500));
    EXPECT_FALSE(h.Repeat("burn", 500));
  }
  const std::string log = LogText(dir + "/box.log");
  EXPECT_EQ(Count(log, "burn done"), 1u) << log;
  EXPECT_EQ(Count(log, "burn of "), 1u) << log;
}

}  // namespace
}  // namespace upg::simtest
