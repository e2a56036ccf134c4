// host-drop: a byte the host sends is lost before the box takes it, and the
// box goes on exactly as if it had never been sent.
#include <gtest/gtest.h>

#include "tests/sim/host_side.h"
#include "tests/support/sim_process.h"

namespace upg::simtest {
namespace {

// The host's bytes, counted from 1: the sync is "comtest 18\r" (11 bytes)
// and the 18-byte banner, so the first byte of the next command is byte 30.
TEST(BoxSimHostDrop, TheLostByteIsNeverSeenByTheBox) {
  struct Case {
    const char* fault;
    const char* echo;  // what the box echoes of "address 0\r"
  } cases[] = {
      {"host-drop:2:e", "addrss 0\r"},      // the second 'e' the host sends (comtest has one)
      {"host-drop:38", "address \r"},       // every byte counts: the '0'
      {"host-drop:1:0x61", "ddress 0\r"},   // a byte given by its number: 'a'
      {"host-drop:1:Z", "address 0\r"},     // a byte the host never sends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string dir = TempDir();
    test::SimProcess sim({"--protocol", "2", "--no-pacing", "--fault", c.fault, "--log", dir + "/box.log"});
    HostLine host(sim.device());
    ASSERT_EQ(host.Sync(), Text(kBanner));
    host.Write("address 0\r");
    const Bytes echo = Text(c.echo);
    EXPECT_EQ(host.Read(echo.size(), 2000), echo);
    const bool dropped = echo != Text("address 0\r");
    // A command the box did not get whole is not one it knows: no answer.
    EXPECT_EQ(host.Read(1, 300), dropped ? Bytes{} : Text("O"));
    // The fault fires once; the box then serves as before.
    ASSERT_TRUE(host.Type("address 0\r"));
    EXPECT_EQ(host.Read(1, 2000), Text("O"));
    sim.stop();
    Bytes log = ReadFile(dir + "/box.log");
    const std::string text(log.begin(), log.end());
    EXPECT_EQ(text.find("FAULT host-drop on host byte") != std::string::npos, dropped) << text;
  }
}

TEST(BoxSimHostDrop, TheLogNamesTheByteAndTheBurn) {
  std::string dir = TempDir();
  {
    test::SimProcess sim(
        {"--protocol", "2", "--no-pacing", "--fault", "host-drop:1:d", "--log", dir + "/box.log"});
    HostLine host(sim.device());
    ASSERT_EQ(host.Sync(), Text(kBanner));
    EXPECT_FALSE(host.Type("address 0\r", 300));
  }
  Bytes log = ReadFile(dir + "/box.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("FAULT host-drop on host byte 'd' (0x64) [before the burn]"), std::string::npos) << text;
}

}  // namespace
}  // namespace upg::simtest
