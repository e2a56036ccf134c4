// A box that may be burning is sent nothing: not when the line lost the
// burn's answer, not when it damaged a report's letter, and not after a wait
// that ended on our side. box-sim's log is the witness of what the box got
// and when.
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "tests/e2e/e2e_fixture.h"

namespace upg::test {
namespace {

struct LogEntry {
  double ms = 0;
  std::string text;
};

// "  3044.527 ms  line: burn" -> {3044.527, "line: burn"}
std::vector<LogEntry> ReadLog(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<LogEntry> entries;
  for (std::string line; std::getline(in, line);) {
    char* end = nullptr;
    const double ms = std::strtod(line.c_str(), &end);
    const std::string_view rest(end);
    if (end == line.c_str() || rest.rfind(" ms  ", 0) != 0) continue;
    entries.push_back({ms, std::string(rest.substr(5))});
  }
  return entries;
}

// The first entry at or after `from` that holds `what`; entries.size() if none.
size_t Find(const std::vector<LogEntry>& log, std::string_view what, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].text.find(what) != std::string::npos) return i;
  }
  return log.size();
}

std::string Dump(const std::vector<LogEntry>& log) {
  std::string out;
  for (const auto& e : log) out += std::to_string(e.ms) + "  " + e.text + "\n";
  return out;
}

struct Generation {
  const char* name;
  std::vector<std::string> args;
  const char* burnCommand;  // how the box's log names the burn command
};

void PrintTo(const Generation& g, std::ostream* os) { *os << g.name; }

const Generation kGenerations[] = {
    {"P3", {"--protocol", "3"}, "command tag"},
    {"P2", {"--protocol", "2", "--p2-version", "0x21"}, "line: burn"},
};

class BurnSafety : public E2eTest, public ::testing::WithParamInterface<Generation> {
 protected:
  SimProcess StartSim(const std::vector<std::string>& faults) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--no-pacing", "--flash", Fixture("flash-small.bin"), "--flash-out", Work("flash.bin"),
                             "--log", Work("box.log")});
    args.insert(args.end(), faults.begin(), faults.end());
    return SimProcess(args);
  }
  CliResult Upgrade(const SimProcess& sim) {
    WriteBytes(Work("sw.bin"), Noise(5000, 31));
    return RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin"), "--retries", "0"}));
  }
  Bytes Expected() const {
    return ExpectedFlash(ReadBytes(Fixture("flash-small.bin")), {{4, FileEntry{Work("sw.bin"), 0, 5000, 0}}});
  }

  // Between the burn command and the burn's end the box got nothing from
  // the host but, on protocol 3, repeats of that command (the exchange tries
  // each command up to five times, and the box answers a repeat as the same
  // command); the restart came only after the end.
  void ExpectQuietBurnThenReboot() {
    const auto log = ReadLog(Work("box.log"));
    const size_t burn = Find(log, "burn of ");
    const size_t done = Find(log, "burn ended", burn);
    ASSERT_LT(done, log.size()) << Dump(log);
    size_t received = 0, repeats = 0;
    for (const auto& e : log) {
      if (e.text.rfind("RX during burn: ", 0) == 0) received += std::stoul(e.text.substr(16));
      if (e.text.rfind("repeat of burn", 0) == 0) ++repeats;
    }
    const size_t repeatBytes = 19 + 5 + 4;  // frame header, "burn\r", payload CRC
    EXPECT_EQ(received, std::string(GetParam().name) == "P3" ? repeats * repeatBytes : 0) << Dump(log);
    const size_t reboot = Find(log, "reboot", burn);
    EXPECT_LT(done, reboot) << Dump(log);
    EXPECT_LT(reboot, log.size()) << Dump(log);
  }
};

TEST_P(BurnSafety, ALostBurnAnswerIsWaitedOutAndTheFlashIsRight) {
  // The burn's reports run for a few seconds, so a host that gave up at the
  // lost answer would have its reboot in the middle of them.
  SimProcess sim = StartSim({"--fault", "burn-answer:1", "--fault", "burn-repeat:1:4000"});
  const CliResult r = Upgrade(sim);
  sim.stop();
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes flash = ReadBytes(Work("flash.bin"));
  const Bytes expected = Expected();
  EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
  ExpectQuietBurnThenReboot();
}

// The box's answer is lost and it then stops reporting for good, with its
// burn neither done nor failed. A protocol-2 box silent for 30 s is not
// burning: it is restarted, but not sooner. A protocol-3 box that answers
// nothing, not even the re-query, may be burning behind a bad line: it is
// sent nothing more.
TEST_P(BurnSafety, ALostAnswerAndThenSilenceEndsOnlyAfterTheSilence) {
  SimProcess sim = StartSim({"--fault", "burn-answer:1", "--fault", "burn-stall:1"});
  const CliResult r = Upgrade(sim);
  sim.stop();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The box may still be burning: do not power it off or unplug it until it restarts."),
            std::string::npos)
      << r.err;
  const auto log = ReadLog(Work("box.log"));
  const size_t stalled = Find(log, "burn stalled");
  ASSERT_LT(stalled, log.size()) << Dump(log);
  const size_t reboot = Find(log, "reboot", stalled);
  if (std::string(GetParam().name) == "P2") {
    ASSERT_LT(reboot, log.size()) << Dump(log);
    EXPECT_GE(log[reboot].ms - log[stalled].ms, 30000.0) << Dump(log);
  } else {
    EXPECT_EQ(reboot, log.size()) << Dump(log);
    EXPECT_NE(r.err.find("result 27"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, BurnSafety, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.name); });

// Protocol-2 reports carry no checksum: a 'B' flipped to 'F' or 'E' by the
// line is followed by a report's digits and line end, and is not the end.
TEST_F(E2eTest, AFlippedReportLetterIsNotTheEndOfTheBurn) {
  for (const char* letter : {"F", "E"}) {
    SCOPED_TRACE(letter);
    std::filesystem::remove(Work("box.log"));
    WriteBytes(Work("sw.bin"), Noise(5000, 32));
    SimProcess sim({"--protocol", "2", "--p2-version", "0x21", "--no-pacing", "--flash", Fixture("flash-small.bin"),
                    "--flash-out", Work("flash.bin"), "--log", Work("box.log"), "--fault",
                    std::string("burn-flip:3:") + letter, "--fault", "burn-repeat:1:4000"});
    const CliResult r =
        RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin"), "--retries", "0"}));
    sim.stop();
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes flash = ReadBytes(Work("flash.bin"));
    const Bytes expected =
        ExpectedFlash(ReadBytes(Fixture("flash-small.bin")), {{4, FileEntry{Work("sw.bin"), 0, 5000, 0}}});
    EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
    const auto log = ReadLog(Work("box.log"));
    const size_t flip = Find(log, "FAULT burn-flip");
    const size_t done = Find(log, "burn ended", flip);
    ASSERT_LT(done, log.size()) << Dump(log);
    EXPECT_EQ(Find(log, "RX during burn"), log.size()) << Dump(log);
    EXPECT_LT(done, Find(log, "reboot", flip)) << Dump(log);
  }
}

}  // namespace
}  // namespace upg::test
