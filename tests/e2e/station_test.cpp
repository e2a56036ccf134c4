// A flashing station against real box-sim processes: several lines at once,
// each in its own upgrade-cli process, and --loop lines that flash one box
// after another as the simulated line puts fresh boxes on the same pty.
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <sstream>

#include "tests/e2e/e2e_fixture.h"

namespace upg::test {
namespace {

class StationTest : public E2eTest {
 protected:
  // Every line of a station runs with these options, the pack cache kept in
  // the test's own folder.
  std::vector<std::string> Station(const std::vector<const SimProcess*>& sims, std::vector<std::string> args) const {
    for (const SimProcess* sim : sims) args.insert(args.end(), {"--device", sim->device()});
    args.insert(args.end(), {"--config", Work("Upgrade.ini"), "--pack-cache", Work("cache")});
    return args;
  }
};

// How many burns each box of a line saw, from box-sim's log: the log names
// every fresh box, so the burns between two such lines are one box's.
std::vector<int> BurnsPerBox(const std::string& logPath) {
  std::ifstream in(logPath);
  std::vector<int> burns(1, 0);
  for (std::string line; std::getline(in, line);) {
    if (line.find("fresh box") != std::string::npos) burns.push_back(0);
    if (line.find("burn done") != std::string::npos) ++burns.back();
  }
  return burns;
}

// Four boxes of both generations at once, one of them refusing a command
// during the upgrade: the three others end with exactly the flash the file
// makes, the faulty one keeps its flash and is named with its result. The
// faulty box sits first, in the middle and last: the station's status is
// the worst line's, wherever that line is.
TEST_F(StationTest, FourMixedBoxesAtOnceOneFaulty) {
  const std::string software = Work("software.bin");
  WriteBytes(software, Text(5000));
  struct Box {
    std::vector<std::string> args;
    bool faulty;
  };
  const std::vector<Box> good = {
      {{"--protocol", "3"}, false},
      {{"--protocol", "2", "--p2-version", "0x21"}, false},
      {{"--protocol", "2"}, false},
  };
  const Box faulty = {{"--protocol", "3", "--fault", "error:5"}, true};
  for (const size_t faultyAt : {size_t{0}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE("faulty box on line " + std::to_string(faultyAt));
    std::vector<Box> boxes = good;
    boxes.insert(boxes.begin() + long(faultyAt), faulty);
    const std::string run = "-" + std::to_string(faultyAt);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<const SimProcess*> lines;
    for (size_t i = 0; i < boxes.size(); ++i) {
      std::vector<std::string> args = boxes[i].args;
      args.insert(args.end(), {"--flash", Fixture("flash-small.bin"), "--flash-out",
                               Work("flash" + std::to_string(i) + run + ".bin")});
      sims.push_back(std::make_unique<SimProcess>(args));
      lines.push_back(sims.back().get());
    }

    // One try per line (passed on to every line), so the refused command
    // stays a failure instead of being tried again. Each run packs afresh.
    std::vector<std::string> args =
        Station(lines, {"upgrade", "--json", "--retries", "0", "--chunk", "Software=" + software});
    args.back() = Work("cache" + run);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 1) << r.err;

    const Bytes original = ReadBytes(Fixture("flash-small.bin"));
    const Bytes written = ExpectedFlash(original, {{4, FileEntry{software, 0, 5000, 0}}});
    for (size_t i = 0; i < boxes.size(); ++i) {
      SCOPED_TRACE("box " + std::to_string(i));
      const Bytes flash = ReadBytes(Work("flash" + std::to_string(i) + run + ".bin"));
      const Bytes& expected = boxes[i].faulty ? original : written;
      EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
    }

    const auto out = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(out["exitStatus"], 1);
    EXPECT_EQ(out["succeeded"], 3);
    EXPECT_EQ(out["failed"], 1);
    ASSERT_EQ(out["lines"].size(), boxes.size());
    int packed = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const auto& line = out["lines"][i];
      SCOPED_TRACE(line.dump());
      EXPECT_EQ(line["line"], sims[i]->device());
      EXPECT_EQ(line["exitStatus"], boxes[i].faulty ? 1 : 0);
      ASSERT_EQ(line["results"].size(), 1u);
      EXPECT_EQ(line["results"][0]["command"], "upgrade");
      if (boxes[i].faulty) {
        ASSERT_EQ(line["failures"].size(), 1u);
        EXPECT_NE(line["failures"][0].get<std::string>().find("result 65536"), std::string::npos);
      }
      if (boxes[i].args[1] == "3") packed += line["packed"].get<int>();
    }
    // The summary names the faulty line and its result; every line's steps
    // are shown with the line's name in front (no terminal here).
    EXPECT_NE(r.err.find("Boxes: 3 succeeded, 1 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  " + sims[faultyAt]->device() + ": result 65536: "), std::string::npos) << r.err;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].faulty) continue;
      EXPECT_NE(r.err.find("[" + sims[i]->device() + "] Download Chunk:Software"), std::string::npos) << r.err;
    }
    // The protocol-3 lines pack the same data: one packing between them.
    EXPECT_EQ(packed, 1) << r.out;
  }
}

// Two lines, each presenting three boxes in turn (a fresh box after each
// restart): --count 6 flashes six boxes, each once, and then ends well.
TEST_F(StationTest, LoopCountSixOverTwoLinesFlashesEachBoxOnce) {
  const std::string software = Work("software.bin");
  WriteBytes(software, Text(5000));
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (const char* protocol : {"3", "2"}) {
    const std::string n = protocol;
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--protocol", protocol, "--flash", Fixture("flash-small.bin"), "--flash-out", Work("flash" + n + ".bin"),
        "--next-box-after", "3000", "--boxes", "3", "--log", Work("box" + n + ".log")}));
    lines.push_back(sims.back().get());
  }

  const CliResult r =
      RunCli(Station(lines, {"upgrade", "--loop", "--count", "6", "--json", "--chunk", "Software=" + software}));
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["succeeded"], 6) << r.out;
  EXPECT_EQ(out["failed"], 0);
  EXPECT_NE(r.err.find("done — replace the box"), std::string::npos) << r.err;

  const Bytes expected =
      ExpectedFlash(ReadBytes(Fixture("flash-small.bin")), {{4, FileEntry{software, 0, 5000, 0}}});
  for (const char* protocol : {"3", "2"}) {
    SCOPED_TRACE(std::string("protocol ") + protocol);
    EXPECT_EQ(BurnsPerBox(Work(std::string("box") + protocol + ".log")), (std::vector<int>{1, 1, 1}));
    const Bytes flash = ReadBytes(Work(std::string("flash") + protocol + ".bin"));
    EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
  }
}

// A box that keeps answering after its restart is the same box: the line
// waits for it to be replaced and never flashes it again; Ctrl-C ends it.
TEST_F(StationTest, LoopNeverFlashesABoxThatStaysTwice) {
  const std::string software = Work("software.bin");
  WriteBytes(software, Text(5000));
  SimProcess sim({"--protocol", "3", "--flash", Fixture("flash-small.bin"), "--log", Work("box.log")});
  CliProcess cli(Args(sim, {"upgrade", "--loop", "--chunk", "Software=" + software, "--pack-cache", ""}));
  ASSERT_TRUE(cli.waitForErr("done — replace the box"));
  // Longer than the 2 s of silence that would take the box for gone.
  ::sleep(4);
  cli.signal(SIGINT);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(BurnsPerBox(Work("box.log")), (std::vector<int>{1}));
  EXPECT_NE(r.err.find("Boxes on this line: 1 succeeded, 0 failed"), std::string::npos) << r.err;
}

// Ctrl-C at a station stops every line that is not burning; nothing was
// burned, so every box keeps its flash.
TEST_F(StationTest, CtrlCStopsEveryLineBeforeTheBurn) {
  const std::string software = Work("software.bin");
  WriteBytes(software, Noise(5000, 3));
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (int i = 0; i < 2; ++i) {
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--protocol", i == 0 ? "3" : "2", "--flash", Fixture("flash-small.bin"), "--flash-out",
        Work("flash" + std::to_string(i) + ".bin")}));
    lines.push_back(sims.back().get());
  }
  // At 9600 the 5000 bytes take seconds on the line: time to interrupt.
  CliProcess cli(Station(lines, {"upgrade", "--baud", "9600", "--chunk", "Software=" + software}));
  ASSERT_TRUE(cli.waitForErr("[" + sims[0]->device() + "] Download Chunk:Software"));
  ASSERT_TRUE(cli.waitForErr("[" + sims[1]->device() + "] Download Chunk:Software"));
  cli.signal(SIGINT);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ReadBytes(Work("flash" + std::to_string(i) + ".bin")) == ReadBytes(Fixture("flash-small.bin")));
    EXPECT_NE(r.err.find("[" + sims[i]->device() + "] upgrade-cli: upgrade: cancelled"), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("Boxes: 0 succeeded, 2 failed"), std::string::npos) << r.err;
}

// box-sim's production line: after the reboot a fresh box with the first
// box's flash answers on the same pty.
TEST_F(StationTest, SimulatedLinePutsAFreshBoxOnThePtyAfterTheReboot) {
  const std::string software = Work("software.bin");
  WriteBytes(software, Text(5000));
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-small.bin"), "--flash-out",
                  Work("flash.bin"), "--next-box-after", "3000"});
  const CliResult upgrade = RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + software, "--pack-cache", ""}));
  ASSERT_EQ(upgrade.status, 0) << upgrade.err;
  const Bytes original = ReadBytes(Fixture("flash-small.bin"));
  EXPECT_FALSE(ReadBytes(Work("flash.bin")) == original);
  // The dump's sync keeps trying through the 3 s of silence (the --loop
  // tests show the silence: a line only moves on once the box is quiet).
  const CliResult fresh = RunCli(Args(sim, {"dump", "--all", Work("fresh")}));
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(Work("fresh"))) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  const TargetChunkTable table = TableFromFlash(original);
  ASSERT_EQ(files.size(), table.chunkCount);
  for (uint32_t i = 0; i < table.chunkCount; ++i) {
    SCOPED_TRACE(files[i].string());
    const uint32_t at = ChunkOffset(table, i);
    const Bytes room(original.begin() + at + kChunkHeaderSize, original.begin() + at + ChunkSpan(table.chunks[i]));
    EXPECT_TRUE(ReadBytes(files[i].string()) == room);
  }
}

// Every line runs with the same options: each writes its files into a folder
// named for the line, so no box's dump overwrites another's.
TEST_F(StationTest, DumpsOfSeveralLinesGoToOneFolderPerLine) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (const char* protocol : {"3", "2"}) {
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--protocol", protocol, "--no-pacing", "--flash", Fixture("flash-small.bin")}));
    lines.push_back(sims.back().get());
  }
  const CliResult r = RunCli(Station(lines, {"dump", "--chunk", "Software=" + Work("soft.bin")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes flash = ReadBytes(Fixture("flash-small.bin"));
  const TargetChunkTable table = TableFromFlash(flash);
  const uint32_t at = ChunkOffset(table, 4) + kChunkHeaderSize;
  // A dump holds the chunk's whole room after its header.
  const Bytes payload(flash.begin() + at, flash.begin() + ChunkOffset(table, 4) + ChunkSpan(table.chunks[4]));
  for (const auto& sim : sims) {
    std::string name = sim->device().substr(5);
    std::replace(name.begin(), name.end(), '/', '-');
    SCOPED_TRACE(name);
    const Bytes dumped = ReadBytes(Work(name + "/soft.bin"));
    EXPECT_FALSE(dumped.empty());
    EXPECT_TRUE(dumped == payload) << FirstDifference(dumped, payload);
  }
  EXPECT_FALSE(std::filesystem::exists(Work("soft.bin")));
}

TEST_F(StationTest, ALineListThatCannotBeMetIsAUsageError) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"upgrade", "--port", "3-x", "--chunk", "Software=x"}, "not a COM number or range"},
      {{"upgrade", "--port", "7-3", "--chunk", "Software=x"}, "within 1-255"},
      {{"upgrade", "--port", "3,4,3", "--chunk", "Software=x"}, "given twice"},
      {{"info", "--port", "3-4"}, "several lines are for upgrade, dump and verify"},
      {{"dump", "--loop", "--port", "3", "--all", "x"}, "--loop is for upgrade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--config", Work("Upgrade.ini")});
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace upg::test
