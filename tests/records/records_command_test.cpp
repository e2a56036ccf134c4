// `records` and `records import` as a person at the line runs them: reading
// never makes a store out of something that is not one, and the records a
// store could not take go back into it once each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "records/record_store.h"
#include "records/record_writer.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/records/store_backends.h"

namespace upg::test {
namespace {

namespace fs = std::filesystem;

records::BoxRecord Sample(const std::string& boxId) {
  records::BoxRecord r;
  r.uid = records::NewRecordUid();
  r.command = "upgrade";
  r.startedAt = r.endedAt = records::UtcNow();
  r.line = "/dev/ttyUSB0";
  r.boxId = boxId;
  r.chunks.push_back({1, "Software", "sw.bin", 16, 0xABCD, false, "written", "", ""});
  return r;
}

std::string Contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The files a folder holds, by name.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A file that is not a store stays exactly as it was, and no store appears
// beside it, whether it is read or imported into.
TEST_F(E2eTest, RecordsRefusesAFileThatIsNotAStoreAndChangesNothing) {
  const std::string other = Work("other.db");
  records::OpenSqlite(other)->query("CREATE TABLE inventory (item TEXT)");
  const std::string unsaved = Work("kept.unsaved.jsonl");
  records::AppendJsonLine(unsaved, Sample("SN-1"), nullptr);
  struct Case {
    std::string file;
    std::string contents;  // "" with `other`: whatever the database holds
  } cases[] = {
      {Work("empty.db"), ""},
      {Work("notes.txt"), "line 1 of some notes\n"},
      {Work("noise.db"), std::string(4096, 'x')},
      {other, ""},
  };
  for (const Case& c : cases) {
    if (c.file != other) std::ofstream(c.file, std::ios::binary) << c.contents;
  }
  for (const Case& c : cases) {
    const std::string before = Contents(c.file);
    const std::set<std::string> names = Names(Work(""));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"records", c.file, "--format", "json"},
                                                 std::vector<std::string>{"records", "import", c.file, unsaved}}) {
      SCOPED_TRACE(args[1] + " " + c.file);
      const CliResult r = RunCli(args);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(c.file + " is not a record store"), std::string::npos) << r.err;
      EXPECT_EQ(Contents(c.file), before);
      EXPECT_EQ(Names(Work("")), names) << "no file was made or renamed";
    }
  }
  const CliResult missing = RunCli({"records", Work("missing.db")});
  EXPECT_EQ(missing.status, 2) << missing.err;
  EXPECT_FALSE(fs::exists(Work("missing.db")));
}

TEST_F(E2eTest, RecordsRefusesAServerDatabaseThatIsNotAStore) {
  const std::string empty = FreshStore(Backend::Postgres);
  const CliResult r = RunCli({"records", empty, "--format", "json"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("is not a record store"), std::string::npos) << r.err;
  EXPECT_EQ(records::ReadSchemaVersion(*records::OpenPostgres(empty)), 0) << "no table was made";
}

class RecordsImportTest : public E2eTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    store = FreshStore(GetParam());
    records::RecordStore(store).append(stored);
  }

  size_t Count() { return records::RecordStore(store).query({}).size(); }

  std::string store;
  const records::BoxRecord stored = Sample("IN-STORE");
};

TEST_P(RecordsImportTest, EachRecordGoesInOnceAndTheFileIsMarkedImported) {
  const std::string file = Work("line.db.unsaved.jsonl");
  // The record that did get in (its answer was lost) and two that did not.
  for (const auto& r : {stored, Sample("LOST-1"), Sample("LOST-2")}) ASSERT_TRUE(records::AppendJsonLine(file, r, nullptr));
  fs::copy_file(file, Work("copy.jsonl"));

  const CliResult first = RunCli({"records", "import", store, file});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("2 record(s) added, 1 already there"), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file + ".imported"));
  EXPECT_EQ(Count(), 3u);

  // The same records again (a copy made before): nothing new, and the first
  // import's file is kept.
  fs::rename(Work("copy.jsonl"), file);
  const CliResult again = RunCli({"records", "import", store, file});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("0 record(s) added, 3 already there"), std::string::npos) << again.err;
  EXPECT_TRUE(fs::exists(file + ".imported"));
  EXPECT_TRUE(fs::exists(file + ".imported.2"));
  EXPECT_EQ(Count(), 3u);
  const auto all = records::RecordStore(store).query({});
  std::set<std::string> boxes;
  for (const auto& r : all) boxes.insert(r.boxId);
  EXPECT_EQ(boxes, (std::set<std::string>{"IN-STORE", "LOST-1", "LOST-2"}));
}

// A line cut short (a crash mid-write): the others go in, the line is named,
// and the file keeps its name until it is mended and imported again.
TEST_P(RecordsImportTest, UnreadableLineIsReportedAndTheFileKeepsItsName) {
  const std::string file = Work("upgrade-records.unsaved.jsonl");
  records::AppendJsonLine(file, Sample("LOST-1"), nullptr);
  const std::string cut = records::ToJson(Sample("LOST-2")).dump().substr(0, 40);
  std::ofstream(file, std::ios::app) << cut << "\n" << R"({"uid":"x","command":1})" << "\n";
  records::AppendJsonLine(file, Sample("LOST-3"), nullptr);

  const CliResult r = RunCli({"records", "import", store, file});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("keeps its name"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".imported"));
  EXPECT_EQ(Count(), 3u) << "the readable ones are in";

  // Mended by hand: the rest is already there, the file is done.
  std::string mended;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(cut, 0) != 0 && line.find("\"command\":1") == std::string::npos) mended += line + "\n";
  }
  std::ofstream(file, std::ios::trunc) << mended;
  const CliResult again = RunCli({"records", "import", store, file});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("0 record(s) added, 2 already there"), std::string::npos) << again.err;
  EXPECT_TRUE(fs::exists(file + ".imported"));
}

// `records` says where the records the store could not take are, by a path
// that works from any folder, and how they go back.
TEST_P(RecordsImportTest, RecordsNamesTheUnsavedFileByItsFullPath) {
  const fs::path cwd = fs::current_path();
  fs::current_path(work);
  std::string name = store;
  if (GetParam() == Backend::Sqlite) {
    name = "line.db";  // as a person types it, in the folder it is in
    fs::copy_file(store, name);
  }
  records::AppendJsonLine(records::FallbackFileFor(name), Sample("LOST-1"), nullptr);
  const CliResult r = RunCli({"records", name, "--format", "json"});
  fs::current_path(cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string full = (work / records::FallbackFileFor(name)).string();
  EXPECT_NE(r.err.find("1 record(s) the store could not take are in " + full + ";"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("records import"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordsImportTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace upg::test
