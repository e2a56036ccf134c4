// --retries: a job that failed before the burn runs again from the line sync
// and ends with the right flash; a fault in the burn, a cancel and the
// chunks a dump already wrote are never done again. box-sim's event log is
// the witness of what the box was asked to do.
#include <signal.h>

#include <nlohmann/json.hpp>
#include <cctype>
#include <sstream>
#include <string_view>

#include "tests/e2e/e2e_fixture.h"

namespace upg::test {
namespace {

struct Box {
  const char* name;
  std::vector<std::string> args;
  // A fault that fails the dump of one chunk past the first and no other:
  // protocol 3 refuses the second chunk's dump command, protocol 2 garbles
  // the echo of the last chunk's (typed lines: the sync, "version -r", then
  // one "dump" per chunk). A protocol-2 box keeps what it took of a command
  // whose echo failed, so the chunks after it would fail with it.
  const char* secondChunkFault;
  // Whether the box took that chunk's failed command: it refused it (protocol
  // 3), or never had its end, the typing having stopped at the bad echo.
  bool failedCommandTaken;
};

void PrintTo(const Box& b, std::ostream* os) { *os << b.name; }

const Box kBoxes[] = {
    {"protocol 3", {"--protocol", "3"}, "error:5", true},
    {"protocol 2", {"--protocol", "2", "--p2-version", "0x21"}, "bad-echo:8", false},
};

class RetryTest : public E2eTest, public ::testing::WithParamInterface<Box> {
 protected:
  SimProcess StartSim(std::vector<std::string> extra, bool paced = false) {
    std::vector<std::string> args = GetParam().args;
    if (!paced) args.push_back("--no-pacing");
    args.insert(args.end(), {"--flash", Fixture("flash-small.bin"), "--flash-out", Work("flash.bin"), "--log",
                             Work("box.log")});
    args.insert(args.end(), extra.begin(), extra.end());
    return SimProcess(args);
  }
  std::string BoxLog() const {
    const Bytes log = ReadBytes(Work("box.log"));
    return std::string(log.begin(), log.end());
  }
  // Lines of the box's log for which match(line) holds. (No std::regex:
  // gcc 12 under the sanitizers warns inside it.)
  template <typename Match>
  int LogLines(Match match) const {
    std::istringstream in(BoxLog());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += match(line) ? 1 : 0;
    return n;
  }
  // The line holds `first`, and `then` somewhere after it.
  static bool HasInOrder(std::string_view line, std::string_view first, std::string_view then = {}) {
    const size_t at = line.find(first);
    return at != std::string_view::npos && line.find(then, at + first.size()) != std::string_view::npos;
  }
  // "... burn of N bytes"
  static bool BurnOfBytes(std::string_view line) {
    const size_t at = line.find("burn of ");
    if (at == std::string_view::npos) return false;
    size_t k = at + 8;
    const size_t digits = k;
    while (k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]))) ++k;
    return k > digits && line.substr(k).rfind(" bytes", 0) == 0;
  }
  // The box's command line, or a protocol-3 command, saying `command`: the
  // line ends in "line: <command>" or "command tag N: <command>".
  static bool CommandLine(std::string_view line, std::string_view command, bool numbersFollow = false) {
    for (std::string_view head : {std::string_view("line: "), std::string_view(": ")}) {
      const size_t at = line.rfind(std::string(head) + std::string(command));
      if (at == std::string_view::npos) continue;
      if (head == ": " && line.substr(0, at).find("command tag ") == std::string_view::npos) continue;
      std::string_view rest = line.substr(at + head.size() + command.size());
      if (!numbersFollow) return rest.empty();
      // " N M"
      int numbers = 0;
      while (!rest.empty() && rest[0] == ' ') {
        size_t k = 1;
        while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
        if (k == 1) return false;
        ++numbers;
        rest.remove_prefix(k);
      }
      return rest.empty() && numbers == 2;
    }
    return false;
  }
  static std::vector<nlohmann::json> Tries(const nlohmann::json& out, const std::string& step) {
    std::vector<nlohmann::json> tries;
    for (const auto& t : out["tries"]) {
      if (t["step"] == step) tries.push_back(t);
    }
    return tries;
  }
};

TEST_P(RetryTest, AFaultBeforeTheBurnIsTriedAgainAndEndsWithTheRightFlash) {
  WriteBytes(Work("sw.bin"), Noise(5000, 21));
  const Bytes before = ReadBytes(Fixture("flash-small.bin"));
  const Bytes expected = ExpectedFlash(before, {{4, FileEntry{Work("sw.bin"), 0, 5000, 0}}});
  // The box refuses the first command of the upgrade (after the sync and the
  // two connect queries): a clean failure long before the burn.
  const struct {
    const char* retries;
    int status;
  } cases[] = {{"0", 1}, {"2", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("--retries ") + c.retries);
    SimProcess sim = StartSim({"--fault", "error:4"});
    const CliResult r =
        RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin"), "--json", "--retries", c.retries}));
    sim.stop();
    ASSERT_EQ(r.status, c.status) << r.err;
    const Bytes flash = ReadBytes(Work("flash.bin"));
    const auto out = nlohmann::json::parse(r.out);
    const auto tries = Tries(out, "upgrade");
    EXPECT_EQ(LogLines([](const std::string& l) { return HasInOrder(l, "FAULT error", "[before the burn]"); }), 1) << BoxLog();
    ASSERT_FALSE(tries.empty());
    EXPECT_NE(tries[0]["result"], 0);
    EXPECT_EQ(tries[0]["burnStarted"], false);
    if (c.status == 0) {
      EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
      ASSERT_EQ(tries.size(), 2u) << out.dump();
      EXPECT_EQ(tries[1]["result"], 0);
      EXPECT_EQ(tries[1]["burnStarted"], true);
      EXPECT_EQ(out["result"], 0) << "the final result is the last try's";
      EXPECT_NE(r.err.find("upgrade: try 2 of 3"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Upgrade done. Tries: 2 of 3."), std::string::npos) << r.err;
      EXPECT_EQ(LogLines(BurnOfBytes), 1) << BoxLog();
    } else {
      EXPECT_TRUE(flash == before) << FirstDifference(flash, before);
      EXPECT_EQ(tries.size(), 1u) << out.dump();
      EXPECT_EQ(LogLines(BurnOfBytes), 0) << BoxLog();
    }
  }
}

TEST_P(RetryTest, AFaultInTheBurnIsNeverTriedAgain) {
  WriteBytes(Work("sw.bin"), Noise(5000, 22));
  SimProcess sim = StartSim({"--fault", "burn-error:1"});
  const CliResult r = RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin"), "--json"}));
  sim.stop();
  EXPECT_EQ(r.status, 1) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  const auto tries = Tries(out, "upgrade");
  ASSERT_EQ(tries.size(), 1u) << out.dump();
  EXPECT_EQ(tries[0]["burnStarted"], true);
  EXPECT_EQ(tries[0]["notTriedAgain"], "the burn had started");
  EXPECT_NE(r.err.find("not tried again after try 1 of 3: the burn had started"), std::string::npos) << r.err;
  // The box was asked to burn once, and no sync or command followed the burn.
  EXPECT_EQ(LogLines([](const std::string& l) { return HasInOrder(l, "FAULT burn-error on burn [burn 1]"); }), 1) << BoxLog();
  EXPECT_EQ(LogLines(BurnOfBytes), 1) << BoxLog();
  EXPECT_EQ(LogLines([](const std::string& l) { return CommandLine(l, "burn"); }), 1) << BoxLog();
}

TEST_P(RetryTest, ADumpReadsAgainOnlyTheChunksThatFailed) {
  // The plan goes on with the other chunks after the second one failed.
  SimProcess sim = StartSim({"--fault", GetParam().secondChunkFault});
  const CliResult r = RunCli(Args(sim, {"dump", "--all", Work("dump"), "--json"}));
  sim.stop();
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  const auto tries = Tries(out, "dump");
  ASSERT_EQ(tries.size(), 2u) << out.dump();
  EXPECT_NE(tries[0]["result"], 0);
  EXPECT_NE(r.err.find("Dump done. Tries: 2 of 3."), std::string::npos) << r.err;
  const Bytes flash = ReadBytes(Fixture("flash-small.bin"));
  const TargetChunkTable table = TableFromFlash(flash);
  ASSERT_EQ(out["chunks"].size(), table.chunkCount);
  for (const auto& c : out["chunks"]) {
    const uint32_t i = c["index"];
    SCOPED_TRACE(i);
    EXPECT_EQ(c["outcome"], "read");
    const uint32_t start = ChunkOffset(table, i) + kChunkHeaderSize;
    const Bytes data(flash.begin() + start, flash.begin() + start + ChunkSpan(table.chunks[i]) - kChunkHeaderSize);
    EXPECT_TRUE(ReadBytes(c["file"]) == data);
  }
  // Every chunk was asked for once, the failed one again.
  const int dumpCommands = LogLines([](const std::string& l) { return CommandLine(l, "dump", true); });
  EXPECT_EQ(dumpCommands, static_cast<int>(table.chunkCount) + (GetParam().failedCommandTaken ? 1 : 0))
      << BoxLog();
}

INSTANTIATE_TEST_SUITE_P(Boxes, RetryTest, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.args[1] == "3" ? "P3" : "P2"); });

// Paced like a real line, so there is time to press Ctrl-C mid-transfer.
TEST_F(E2eTest, ACancelIsNeverTriedAgain) {
  WriteBytes(Work("noise.bin"), Noise(60000, 23));  // does not pack: about 6 s at 115200
  const struct {
    const char* what;
    std::vector<std::string> command;
    const char* step;
    const char* stepText;
  } cases[] = {
      {"upgrade", {"upgrade", "--chunk", "Software=" + Work("noise.bin")}, "upgrade", "Download Chunk:Software"},
      {"dump", {"dump", "--chunk", "Software=" + Work("out.bin")}, "dump", "Dump Chunk: Software"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimProcess sim({"--protocol", "3", "--flash-out", Work("flash.bin")});
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"--json", "--retries", "2"});
    CliProcess cli(Args(sim, args));
    ASSERT_TRUE(cli.waitForErr(c.stepText));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    EXPECT_EQ(r.status, 130) << r.err;
    const auto out = nlohmann::json::parse(r.out);
    int tries = 0;
    for (const auto& t : out["tries"]) tries += t["step"] == c.step ? 1 : 0;
    EXPECT_EQ(tries, 1) << out.dump();
    EXPECT_EQ(r.err.find("try 2 of"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadBytes(Work("flash.bin")) == ReadBytes(Fixture("flash-default.bin")));
  }
}

}  // namespace
}  // namespace upg::test
