// upgrade-cli with --record, --per-box and --box-id against box-sim, with a
// SQLite file and with the throwaway PostgreSQL server: one record per box
// whatever its end, per-box files never handed out twice, a store that
// cannot be written found before any box is touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "records/box_record.h"
#include "records/record_store.h"
#include "records/record_writer.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/records/files_in.h"
#include "tests/records/store_backends.h"

namespace upg::test {
namespace {

namespace fs = std::filesystem;

class RecordCliTest : public E2eTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    store = FreshStore(GetParam());
    pool = Work("keys");
    fs::create_directories(pool);
    const Bytes key = ReadBytes(Fixture("cas-key.bin"));
    for (int i = 1; i <= 4; ++i) WriteBytes(pool + "/key-000" + std::to_string(i) + ".bin", key);
  }

  SimProcess Box(std::vector<std::string> extra = {}, bool paced = false) {
    std::vector<std::string> args = {"--protocol", "3", "--flash", Fixture("flash-default.bin"),
                                     "--flash-out", Work("flash.bin")};
    if (!paced) args.push_back("--no-pacing");
    args.insert(args.end(), extra.begin(), extra.end());
    return SimProcess(args);
  }

  std::vector<std::string> Upgrade(const SimProcess& sim, const std::string& boxId) {
    // One try, so a box's injected fault stays its failure.
    return Args(sim, {"upgrade", "--chunk", "Software=" + Fixture("software.bin"), "--per-box",
                      "Cas-Key=" + pool, "--record", store, "--box-id", boxId, "--json", "--retries", "0"});
  }

  std::vector<records::BoxRecord> Stored() {
    records::RecordStore db(store);
    return db.query({});
  }

  std::string store;
  std::string pool;
};

TEST_P(RecordCliTest, EveryBoxGetsOneRecordAndItsFileGoesWhereItsEndSays) {
  struct Case {
    std::string fault;
    int status;
    std::string key;      // the per-box file the box got
    std::string outcome;  // where it went
  } cases[] = {
      {"", 0, "key-0001.bin", "used"},
      {"error:5", 1, "key-0002.bin", "returned"},       // refused before the burn
      {"burn-error:1", 1, "key-0002.bin", "spoiled"},   // the returned file is the next one out
      {"", 0, "key-0003.bin", "used"},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE("box " + std::to_string(n) + " " + c.fault);
    SimProcess sim = Box(c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--fault", c.fault});
    const CliResult r = RunCli(Upgrade(sim, "BOX-" + std::to_string(n)));
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["perBox"][0]["file"], c.key);
    EXPECT_EQ(out["perBox"][0]["outcome"], c.outcome);
    EXPECT_EQ(out["record"]["stored"], true) << r.err;
  }
  EXPECT_EQ(FilesIn(pool), (std::set<std::string>{"key-0004.bin"}));
  EXPECT_EQ(FilesIn(pool + "/used"), (std::set<std::string>{"key-0001.bin", "key-0003.bin"}));
  EXPECT_EQ(FilesIn(pool + "/spoiled"), (std::set<std::string>{"key-0002.bin"}));
  EXPECT_TRUE(FilesIn(pool + "/claimed").empty());

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), std::size(cases));
  for (size_t n = 0; n < stored.size(); ++n) {
    const records::BoxRecord& rec = stored[n];
    EXPECT_EQ(rec.boxId, "BOX-" + std::to_string(n));
    EXPECT_EQ(rec.exitStatus, cases[n].status);
    EXPECT_EQ(rec.resultCode != 0, cases[n].status != 0);
    EXPECT_EQ(rec.protocolVersion, "3.0");
    EXPECT_FALSE(rec.station.empty());
    EXPECT_FALSE(rec.chunkTable.empty());
    EXPECT_FALSE(rec.toolVersion.empty());
    const auto key = std::find_if(rec.chunks.begin(), rec.chunks.end(), [](const auto& c) { return !c.pool.empty(); });
    ASSERT_NE(key, rec.chunks.end());
    EXPECT_EQ(key->file, cases[n].key);
    EXPECT_EQ(key->poolOutcome, cases[n].outcome);
    EXPECT_EQ(key->pool, pool);
  }
  EXPECT_EQ(stored[0].chunks[0].outcome, "written");
  EXPECT_NE(stored[0].chunks[0].crc32, 0u);

  // The failed ones, as a spreadsheet gets them.
  const CliResult csv = RunCli({"records", store, "--failed", "--format", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("\"started_at\",", 0), 0u) << csv.out;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3);
  EXPECT_NE(csv.out.find("\"BOX-2\""), std::string::npos);
  const CliResult one = RunCli({"records", store, "--box", "BOX-3", "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(one.out).size(), 1u) << one.out;
}

// The CLI killed while a box downloads: the store stays readable, the claimed
// file stays claimed and is reported, and the next box gets another file.
TEST_P(RecordCliTest, KilledMidRunLeavesTheStoreReadableAndNoFileHandedOutTwice) {
  {
    SimProcess sim = Box();
    const CliResult first = RunCli(Upgrade(sim, "BEFORE"));
    ASSERT_EQ(first.status, 0) << first.err;
  }
  {
    SimProcess sim = Box({}, /*paced=*/true);
    CliProcess cli(Upgrade(sim, "KILLED"));
    ASSERT_TRUE(cli.waitForErr("Download Chunk:Software"));
    cli.signal(SIGKILL);
    EXPECT_EQ(cli.finish().status, 128 + SIGKILL);
  }
  EXPECT_EQ(FilesIn(pool + "/claimed").size(), 1u);
  const CliResult read = RunCli({"records", store, "--format", "json"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(nlohmann::json::parse(read.out).size(), 1u) << "the killed box left no record, the first one is whole";

  SimProcess sim = Box();
  const CliResult next = RunCli(Upgrade(sim, "AFTER"));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("did not finish"), std::string::npos) << next.err;
  EXPECT_NE(next.err.find("key-0002.bin@"), std::string::npos) << next.err;
  EXPECT_EQ(nlohmann::json::parse(next.out)["perBox"][0]["file"], "key-0003.bin");
  EXPECT_EQ(FilesIn(pool + "/used"), (std::set<std::string>{"key-0001.bin", "key-0003.bin"}));
  EXPECT_EQ(FilesIn(pool + "/claimed").size(), 1u) << "a stale claim stays until a person moves it";
  EXPECT_EQ(Stored().size(), 2u);
}

// Ctrl-C before the burn: the box is told, the record says 130, and the
// file is still new.
TEST_P(RecordCliTest, CancelledBoxIsRecordedAndItsFileGoesBack) {
  SimProcess sim = Box({}, /*paced=*/true);
  CliProcess cli(Upgrade(sim, "CANCELLED"));
  ASSERT_TRUE(cli.waitForErr("Download Chunk:Software"));
  cli.signal(SIGINT);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(FilesIn(pool).count("key-0001.bin"), 1u);
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].exitStatus, 130);
  EXPECT_EQ(stored[0].boxId, "CANCELLED");
}

// The store goes away while the box runs: the box finishes, the record is
// retried and then kept beside the store, and the command says so.
TEST_P(RecordCliTest, StoreLostMidRunKeepsTheRecordBesideIt) {
  if (GetParam() == Backend::Postgres) GTEST_SKIP() << "a server store's file goes to the working folder";
  SimProcess sim = Box({}, /*paced=*/true);
  CliProcess cli(Upgrade(sim, "UNSAVED"));
  ASSERT_TRUE(cli.waitForErr("Download Chunk:Software"));
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store + suffix);
  fs::create_directory(store);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 0) << "the box is fine: " << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["record"]["stored"], false);
  EXPECT_EQ(out["record"]["file"], store + ".unsaved.jsonl");
  EXPECT_NE(r.err.find("the record is kept in " + store + ".unsaved.jsonl"), std::string::npos) << r.err;
  const auto kept = records::ReadJsonLines(store + ".unsaved.jsonl");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].boxId, "UNSAVED");
  EXPECT_EQ(kept[0].chunks.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordCliTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// Nothing is claimed and nothing is sent when the store or the pool cannot
// serve this box.
TEST_F(E2eTest, NoBoxIsTouchedWhenStoreOrPoolCannotServeIt) {
  const std::string pool = Work("keys");
  const std::string dry = Work("dry");
  fs::create_directories(pool);
  fs::create_directories(dry);
  WriteBytes(pool + "/key-0001.bin", ReadBytes(Fixture("cas-key.bin")));
  const std::string goodStore = Work("ok.db");
  struct Case {
    std::string store;
    std::string pool;
    int status;
    std::string message;
  } cases[] = {
      {Work("missing/records.db"), pool, 2, "record store cannot be written"},
      {"postgresql:///nodb?host=" + Work("") + "&user=nobody", pool, 2, "record store cannot be written"},
      {goodStore, dry, 3, "is dry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store + " " + c.pool);
    SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")});
    const CliResult r = RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Fixture("software.bin"), "--per-box",
                                          "Cas-Key=" + c.pool, "--record", c.store}));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no box was touched"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Open Serial Port"), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(pool), (std::set<std::string>{"key-0001.bin"}));
    EXPECT_TRUE(FilesIn(pool + "/claimed").empty());
  }
  // The box that found the pool dry came and was not flashed: its record says why.
  records::RecordStore db(goodStore);
  const auto stored = db.query({});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].exitStatus, 3);
  EXPECT_NE(stored[0].resultText.find("is dry"), std::string::npos) << stored[0].resultText;
  EXPECT_TRUE(stored[0].chunks.empty());
  EXPECT_TRUE(stored[0].chunkTable.empty());
}

// A password in the server's address (here a query parameter; the test
// server trusts every local user, so it is never checked) shows nowhere: not
// in the progress, the JSON, nor the error of a store that cannot be reached.
TEST_F(E2eTest, ServerPasswordNeverShows) {
  const std::string withPassword = FreshStore(Backend::Postgres) + "&password=s3cret";
  const std::string unreachable = "postgresql:///nodb?host=" + Work("") + "&user=upg&password=s3cret";
  struct Case {
    std::string store;
    int status;
    std::string message;
  } cases[] = {
      {withPassword, 0, "Record of the box kept in PostgreSQL database t"},
      {unreachable, 2, "cannot connect to PostgreSQL database nodb on " + Work("")},
  };
  for (const Case& c : cases) {
    SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")});
    const CliResult r =
        RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Fixture("software.bin"), "--record", c.store, "--json"}));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
    const CliResult read = RunCli({"records", c.store, "--format", "json"});
    EXPECT_EQ(read.status, c.status == 0 ? 0 : 1) << read.err;
    EXPECT_EQ((read.out + read.err).find("s3cret"), std::string::npos) << read.err;
  }
}

}  // namespace
}  // namespace upg::test
