// Jobs that run one after the other on a line held open between them (the
// connect, then the upgrade or dump): the next job starts without a sync, so
// nothing may be left of the last job's answers when it sends its first
// command.
#include "tests/e2e/e2e_fixture.h"

namespace upg::test {
namespace {

// The protocol-2 box sends its version reply (with the chunk table) twice.
// At 9600 the copy is still coming when the connect job has what it needs,
// and the upgrade's first command must not meet it instead of its echo.
TEST_F(E2eTest, AJobOnAHeldLineWaitsForTheTailOfTheLastAnswer) {
  WriteBytes(Work("sw.bin"), Noise(2000, 31));
  const Bytes before = ReadBytes(Fixture("flash-small.bin"));
  const Bytes expected = ExpectedFlash(before, {{4, FileEntry{Work("sw.bin"), 0, 2000, 0}}});
  SimProcess sim({"--protocol", "2", "--baud", "9600", "--fault", "dup:2", "--flash", Fixture("flash-small.bin"),
                  "--flash-out", Work("flash.bin"), "--log", Work("box.log")});
  const CliResult r = RunCli(
      Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin"), "--baud", "9600", "--retries", "0"}));
  sim.stop();
  const Bytes log = ReadBytes(Work("box.log"));
  const std::string boxLog(log.begin(), log.end());
  ASSERT_NE(boxLog.find("FAULT dup"), std::string::npos) << boxLog;
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes flash = ReadBytes(Work("flash.bin"));
  EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
}

}  // namespace
}  // namespace upg::test
