// A per-box file that no box can take (too large for its chunk, empty) leaves
// the pool for refused/ with its reason, and the box goes on with the pool's
// next file: one bad file never blocks a line, and the records say which
// file was refused and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "records/record_store.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/records/files_in.h"
#include "tests/records/store_backends.h"
#include "tests/records/wait_until.h"

namespace upg::test {
namespace {

namespace fs = std::filesystem;

class RefusedPerBoxTest : public E2eTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    store = FreshStore(GetParam());
    pool = Work("keys");
    fs::create_directories(pool);
  }

  void Good(const std::string& name) { WriteBytes(pool + "/" + name, ReadBytes(Fixture("cas-key.bin"))); }
  // Far over the Cas-Key chunk's room on any box.
  void TooLarge(const std::string& name) { WriteBytes(pool + "/" + name, Noise(0x20000, 7)); }

  std::vector<std::string> Upgrade(const SimProcess& sim, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"upgrade", "--chunk", "Software=" + Fixture("software.bin"), "--per-box",
                                     "Cas-Key=" + pool, "--record", store, "--json", "--retries", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Args(sim, args);
  }

  std::vector<records::BoxRecord> Stored() {
    records::RecordStore db(store);
    return db.query({});
  }

  SimProcess Box(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")};
    args.insert(args.end(), extra.begin(), extra.end());
    return SimProcess(args);
  }

  std::string store;
  std::string pool;
};

// Too large and empty files ahead of a good one: both leave for refused/ with
// their reasons, the box is flashed with the good one, and its record lists
// the refused files beside the used one.
TEST_P(RefusedPerBoxTest, RefusedFilesLeaveThePoolAndTheBoxTakesTheNext) {
  TooLarge("key-0001.bin");
  WriteBytes(pool + "/key-0002.bin", {});
  Good("key-0003.bin");
  Good("key-0004.bin");
  SimProcess sim = Box();
  const CliResult r = RunCli(Upgrade(sim));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["perBox"][0]["file"], "key-0003.bin");
  EXPECT_EQ(out["perBox"][0]["outcome"], "used");

  EXPECT_EQ(FilesIn(pool + "/refused"),
            (std::set<std::string>{"key-0001.bin", "key-0001.bin.why", "key-0002.bin", "key-0002.bin.why"}));
  EXPECT_NE(FileText(pool + "/refused/key-0001.bin.why").find("large"), std::string::npos)
      << FileText(pool + "/refused/key-0001.bin.why");
  EXPECT_NE(FileText(pool + "/refused/key-0002.bin.why").find("empty"), std::string::npos);
  EXPECT_EQ(FilesIn(pool), (std::set<std::string>{"key-0004.bin"}));
  EXPECT_TRUE(FilesIn(pool + "/claimed").empty());

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].exitStatus, 0);
  std::map<std::string, std::string> outcomeByFile, poolOutcomeByFile;
  for (const auto& c : stored[0].chunks) {
    if (c.pool.empty()) continue;
    outcomeByFile[c.file] = c.outcome;
    poolOutcomeByFile[c.file] = c.poolOutcome;
  }
  EXPECT_EQ(poolOutcomeByFile, (std::map<std::string, std::string>{
                                   {"key-0001.bin", "refused"}, {"key-0002.bin", "refused"}, {"key-0003.bin", "used"}}));
  EXPECT_NE(outcomeByFile["key-0001.bin"].find("large"), std::string::npos) << outcomeByFile["key-0001.bin"];
  EXPECT_NE(outcomeByFile["key-0002.bin"].find("empty"), std::string::npos) << outcomeByFile["key-0002.bin"];
}

// A pool of nothing but refused files: the box ends refused (exit 3) and
// untouched, every file is out of the pool, and the record gives a result
// code and the refusal's message, not 0 and nothing.
TEST_P(RefusedPerBoxTest, APoolOfRefusedFilesEndsTheBoxRefusedWithTheReasonRecorded) {
  TooLarge("key-0001.bin");
  TooLarge("key-0002.bin");
  SimProcess sim = Box({"--flash-out", Work("flash.bin")});
  const CliResult r = RunCli(Upgrade(sim));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(FilesIn(pool).empty());
  EXPECT_TRUE(FilesIn(pool + "/claimed").empty());
  EXPECT_EQ(FilesIn(pool + "/refused").size(), 4u);
  EXPECT_TRUE(ReadBytes(Work("flash.bin")) == ReadBytes(Fixture("flash-default.bin")));
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].exitStatus, 3);
  EXPECT_NE(stored[0].resultCode, 0);
  EXPECT_NE(stored[0].resultText.find("key-0002.bin"), std::string::npos) << stored[0].resultText;
  EXPECT_NE(stored[0].resultText.find("large"), std::string::npos) << stored[0].resultText;
}

INSTANTIATE_TEST_SUITE_P(Backends, RefusedPerBoxTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace upg::test
