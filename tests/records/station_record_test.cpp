// Records and per-box files on a station: several lines at once, --loop with
// ids typed ahead, and a station killed mid-run. SQLite and PostgreSQL alike.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "records/record_store.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/records/files_in.h"
#include "tests/records/store_backends.h"
#include "tests/records/wait_until.h"

namespace upg::test {
namespace {

namespace fs = std::filesystem;

// The processes whose parent is pid (a station's lines).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

// A process that has ended: gone, or a zombie its new parent has not reaped.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// The --device a line's process was started with.
std::string DeviceOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--device") return args[i + 1];
  return "";
}

// Kills what a failed test left running (lines that outlived their station).
struct KillAtEnd {
  std::vector<pid_t> pids;
  ~KillAtEnd() {
    for (pid_t pid : pids)
      if (!Ended(pid)) ::kill(pid, SIGKILL);
  }
};

class StationRecordTest : public E2eTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    store = FreshStore(GetParam());
    pool = Work("keys");
    fs::create_directories(pool);
    const Bytes key = ReadBytes(Fixture("cas-key.bin"));
    for (int i = 1; i <= 8; ++i) WriteBytes(pool + "/key-000" + std::to_string(i) + ".bin", key);
  }

  std::vector<std::string> Station(const std::vector<const SimProcess*>& sims, std::vector<std::string> args) const {
    for (const SimProcess* sim : sims) args.insert(args.end(), {"--device", sim->device()});
    args.insert(args.end(), {"--config", Work("Upgrade.ini"), "--pack-cache", Work("cache"), "--chunk",
                             "Software=" + Fixture("software.bin"), "--per-box", "Cas-Key=" + pool, "--record",
                             store, "--json"});
    return args;
  }

  std::vector<records::BoxRecord> Stored() {
    records::RecordStore db(store);
    return db.query({});
  }

  // The per-box file a record names, and where it went.
  static std::pair<std::string, std::string> PerBox(const records::BoxRecord& r) {
    for (const auto& c : r.chunks) {
      if (!c.pool.empty()) return {c.file, c.poolOutcome};
    }
    return {"", ""};
  }

  std::string store;
  std::string pool;
};

// Four lines at once, one box refusing a command before its burn and one
// failing its burn: one record per box, every box its own file, the first
// faulty box's file back in the pool, the second's spoiled.
TEST_P(StationRecordTest, ParallelLinesWithFaultsGiveOneRecordPerBoxAndNoSharedFile) {
  const std::vector<std::vector<std::string>> faults = {{}, {"--fault", "error:5"}, {}, {"--fault", "burn-error:1"}};
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (size_t i = 0; i < faults.size(); ++i) {
    std::vector<std::string> args = {"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")};
    args.insert(args.end(), faults[i].begin(), faults[i].end());
    sims.push_back(std::make_unique<SimProcess>(args));
    lines.push_back(sims.back().get());
  }
  // One try per line, so a line's injected fault stays its failure.
  const CliResult r = RunCli(Station(lines, {"upgrade", "--retries", "0"}));
  EXPECT_EQ(r.status, 1) << r.err;

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), faults.size()) << r.err;
  std::set<std::string> linesSeen, files;
  std::map<std::string, std::string> outcomeByLine, fileByLine;
  for (const auto& rec : stored) {
    linesSeen.insert(rec.line);
    const auto [file, outcome] = PerBox(rec);
    files.insert(file);
    outcomeByLine[rec.line] = outcome;
    fileByLine[rec.line] = file;
  }
  EXPECT_EQ(linesSeen.size(), faults.size()) << "exactly one record per line";
  EXPECT_EQ(files.size(), faults.size()) << "no file went to two boxes";
  EXPECT_EQ(outcomeByLine[sims[0]->device()], "used");
  EXPECT_EQ(outcomeByLine[sims[1]->device()], "returned");
  EXPECT_EQ(outcomeByLine[sims[2]->device()], "used");
  EXPECT_EQ(outcomeByLine[sims[3]->device()], "spoiled");
  EXPECT_EQ(FilesIn(pool + "/spoiled"), (std::set<std::string>{fileByLine[sims[3]->device()]}));
  EXPECT_EQ(FilesIn(pool + "/used"),
            (std::set<std::string>{fileByLine[sims[0]->device()], fileByLine[sims[2]->device()]}));
  EXPECT_EQ(FilesIn(pool).count(fileByLine[sims[1]->device()]), 1u);
  EXPECT_EQ(FilesIn(pool).size(), 5u);
  EXPECT_TRUE(FilesIn(pool + "/claimed").empty());
}

// Two lines that each present two boxes in turn, ids typed ahead: each box
// takes the oldest unused id, every id and every file goes to one box.
TEST_P(StationRecordTest, LoopWithAskedIdsGivesEachBoxItsOwnIdAndFile) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (int i = 0; i < 2; ++i) {
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin"), "--next-box-after", "3000",
        "--boxes", "2"}));
    lines.push_back(sims.back().get());
  }
  const std::string ids = Work("ids.txt");
  std::ofstream(ids) << "SN-1\nSN-2\n\nSN-3\r\nSN-4\nSN-5\n";
  CliProcess cli(Station(lines, {"upgrade", "--loop", "--count", "4", "--ask-id"}), ids);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 4u) << r.err;
  std::set<std::string> boxIds, files;
  for (const auto& rec : stored) {
    boxIds.insert(rec.boxId);
    files.insert(PerBox(rec).first);
    EXPECT_EQ(PerBox(rec).second, "used");
  }
  EXPECT_EQ(boxIds, (std::set<std::string>{"SN-1", "SN-2", "SN-3", "SN-4"}));
  EXPECT_EQ(files.size(), 4u);
  EXPECT_EQ(FilesIn(pool + "/used").size(), 4u);
}

// One line on its own reads the ids itself: the first box takes the only id,
// the second box finds the input ended and is not flashed.
TEST_P(StationRecordTest, LoneLineReadsIdsAndStopsWhenTheyEnd) {
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin"), "--next-box-after",
                  "3000", "--boxes", "2"});
  const std::string ids = Work("ids.txt");
  std::ofstream(ids) << "  LONE-1 \n";
  CliProcess cli(Station({&sim}, {"upgrade", "--loop", "--ask-id"}), ids);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u) << r.err;
  EXPECT_EQ(stored[0].boxId, "LONE-1");
  EXPECT_EQ(FilesIn(pool + "/used").size(), 1u);
}

// Two looping lines and a pool that runs dry: the boxes that got a file are
// flashed, the box that found the pool dry is recorded unflashed, and no line
// takes another box.
TEST_P(StationRecordTest, DryPoolStopsTheStationTakingNewBoxes) {
  for (int i = 4; i <= 8; ++i) fs::remove(pool + "/key-000" + std::to_string(i) + ".bin");
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (int i = 0; i < 2; ++i) {
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
        "--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin"), "--next-box-after", "3000",
        "--boxes", "2"}));
    lines.push_back(sims.back().get());
  }
  const CliResult r = RunCli(Station(lines, {"upgrade", "--loop"}));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("is dry: no new boxes"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(pool + "/used").size(), 3u);
  EXPECT_TRUE(FilesIn(pool).empty());
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 4u) << r.err;
  int dry = 0;
  for (const auto& rec : stored) {
    if (rec.exitStatus != 3) continue;
    ++dry;
    EXPECT_NE(rec.resultText.find("is dry"), std::string::npos) << rec.resultText;
    EXPECT_TRUE(rec.chunks.empty());
  }
  EXPECT_EQ(dry, 1);
}

// The station and its lines killed mid-download (a crash, a power cut): the
// store stays readable, the claimed files stay claimed and are reported, and
// the next run hands out only files nobody had.
TEST_P(StationRecordTest, KilledStationLeavesTheStoreReadableAndNoFileHandedOutTwice) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (int i = 0; i < 2; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--protocol", "3", "--flash", Fixture("flash-default.bin")}));
    lines.push_back(sims.back().get());
  }
  {
    CliProcess cli(Station(lines, {"upgrade"}));
    ASSERT_TRUE(cli.waitForErr("Download Chunk:Software"));
    for (pid_t child : ChildrenOf(cli.pid())) ::kill(child, SIGKILL);
    cli.signal(SIGKILL);
    cli.finish();
  }
  const auto claimed = FilesIn(pool + "/claimed");
  EXPECT_FALSE(claimed.empty());
  const CliResult read = RunCli({"records", store, "--format", "csv"});
  EXPECT_EQ(read.status, 0) << read.err;

  std::vector<std::unique_ptr<SimProcess>> fresh;
  std::vector<const SimProcess*> freshLines;
  for (int i = 0; i < 2; ++i) {
    fresh.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")}));
    freshLines.push_back(fresh.back().get());
  }
  const CliResult next = RunCli(Station(freshLines, {"upgrade"}));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("did not finish"), std::string::npos) << next.err;
  const auto used = FilesIn(pool + "/used");
  EXPECT_EQ(used.size(), 2u);
  for (const auto& c : claimed) {
    const std::string name = c.substr(0, c.find('@'));
    EXPECT_EQ(used.count(name), 0u) << name << " was handed out again";
    EXPECT_EQ(FilesIn(pool).count(name), 0u) << name << " went back into the pool";
  }
  EXPECT_EQ(FilesIn(pool + "/claimed"), claimed);
  EXPECT_EQ(Stored().size(), 2u);
}

// The station killed while its lines loop, one line in a long burn: every
// line ends by itself; the burning box finishes its burn and gets its record,
// and no line takes another box, claims another file or writes another
// record once the station is gone.
TEST_P(StationRecordTest, KilledStationsLinesFinishTheirBoxAndTakeNoOther) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {"--protocol", "3", "--flash", Fixture("flash-default.bin"), "--next-box-after",
                                     "1000", "--boxes", "6", "--log", Work("box" + std::to_string(i) + ".log")};
    // Line 0's first box erases for long: the station dies in its burn.
    if (i == 0) args.insert(args.end(), {"--no-pacing", "--fault", "burn-repeat:1:8000"});
    sims.push_back(std::make_unique<SimProcess>(args));
    lines.push_back(sims.back().get());
  }
  const std::string burningLog = Work("box0.log");
  KillAtEnd leftovers;
  std::vector<int> presented;
  {
    CliProcess cli(Station(lines, {"upgrade", "--loop"}));
    ASSERT_TRUE(WaitUntil([&] { return CountIn(burningLog, "burn repeats its report") > 0; }))
        << FileText(burningLog);
    leftovers.pids = ChildrenOf(cli.pid());
    ASSERT_EQ(leftovers.pids.size(), 2u);
    cli.signal(SIGKILL);
    cli.finish();
    // The boxes that were on the lines when the station died.
    for (int i = 0; i < 2; ++i) presented.push_back(1 + CountIn(Work("box" + std::to_string(i) + ".log"), "fresh box"));
  }
  const auto allEnded = [&] {
    return std::all_of(leftovers.pids.begin(), leftovers.pids.end(), [](pid_t line) { return Ended(line); });
  };
  ASSERT_TRUE(WaitUntil(allEnded)) << "a line goes on without its station";

  // The burn was waited for (the line heard it end well), never cut short.
  EXPECT_EQ(CountIn(burningLog, "burn done"), 1) << FileText(burningLog);
  EXPECT_EQ(CountIn(burningLog, "host closed the line during the burn"), 0) << FileText(burningLog);
  const auto stored = Stored();
  std::map<std::string, int> recordsOf;
  std::string burnedFile;
  for (const auto& rec : stored) {
    ++recordsOf[rec.line];
    EXPECT_NE(PerBox(rec).second, "claimed") << rec.line << ": " << rec.resultText;
    if (rec.line == sims[0]->device() && PerBox(rec).second == "used") burnedFile = PerBox(rec).first;
  }
  EXPECT_EQ(recordsOf[sims[0]->device()], presented[0]) << "the burning box has its record, and no box came after it";
  EXPECT_LE(recordsOf[sims[1]->device()], presented[1]) << "no box taken after the station died";
  EXPECT_FALSE(burnedFile.empty());
  EXPECT_TRUE(FilesIn(pool + "/claimed").empty());
  const size_t handedOut = FilesIn(pool + "/used").size() + FilesIn(pool + "/spoiled").size();
  EXPECT_EQ(handedOut + FilesIn(pool).size(), 8u);
  EXPECT_LE(handedOut, stored.size());
}

// One line's process killed during its download: the station writes the
// record of that line's box (the signal, the burn not started, the per-box
// file still claimed), and the other line's box is flashed as usual.
TEST_P(StationRecordTest, KilledLineGetsItsBoxRecordFromTheStation) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<const SimProcess*> lines;
  for (int i = 0; i < 2; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--protocol", "3", "--flash", Fixture("flash-default.bin")}));
    lines.push_back(sims.back().get());
  }
  const std::string victim = sims[0]->device();
  CliProcess cli(Station(lines, {"upgrade"}));
  ASSERT_TRUE(cli.waitForErr("[" + victim + "] Download Chunk:Software"));
  bool killed = false;
  for (pid_t child : ChildrenOf(cli.pid())) {
    if (DeviceOf(child) != victim) continue;
    ::kill(child, SIGKILL);
    killed = true;
  }
  ASSERT_TRUE(killed);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ended on signal 9"), std::string::npos) << r.err;

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u) << r.err;
  for (const auto& rec : stored) {
    SCOPED_TRACE(rec.line + ": " + rec.resultText);
    const auto [file, where] = PerBox(rec);
    if (rec.line != victim) {
      EXPECT_EQ(rec.exitStatus, 0);
      EXPECT_EQ(where, "used");
      continue;
    }
    EXPECT_EQ(rec.resultText.rfind("line process ended on signal 9", 0), 0u);
    EXPECT_NE(rec.resultText.find("burn had not started"), std::string::npos);
    EXPECT_EQ(rec.exitStatus, 1);
    EXPECT_EQ(where, "claimed");
    EXPECT_FALSE(file.empty());
    const auto claimed = FilesIn(pool + "/claimed");
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed.begin()->rfind(file + "@", 0), 0u) << *claimed.begin();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StationRecordTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace upg::test
