// The record store against both back ends: the same schema, the same
// answers, the same safety when writers crowd in or the store goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "records/record_store.h"
#include "records/record_writer.h"
#include "tests/records/store_backends.h"

namespace upg::records {
namespace {

using test::Backend;

BoxRecord Sample(const std::string& line, const std::string& boxId, const std::string& startedAt, int exitStatus) {
  BoxRecord r;
  r.uid = NewRecordUid();
  r.command = "upgrade";
  r.startedAt = startedAt;
  r.endedAt = startedAt;
  r.station = "station-1";
  r.line = line;
  r.boxId = boxId;
  r.protocolVersion = "3.0";
  r.bootVersion = "BOOT 1.2";
  r.chunkTable = R"([{"id":1,"name":"Software"}])";
  r.resultCode = exitStatus == 0 ? 0 : 65539;
  r.resultText = exitStatus == 0 ? "" : "Burn failed, \"flash\" said no";
  r.exitStatus = exitStatus;
  r.durationSeconds = 12.25;
  r.lineEfficiency = 0.931;
  r.toolVersion = "3.0.0";
  r.chunks.push_back({0x08F70100, "Cas-Key", "key-0001.bin", 4096, 0xDEADBEEF, false, "written", "keys", "used"});
  r.chunks.push_back({0x01000000, "Software", "sw.bin", 1u << 20, 0x12345678, true, "written", "", ""});
  return r;
}

std::string DatabaseOf(const std::string& url) {
  const size_t slash = url.find('/', url.find("://") + 3);
  return url.substr(slash + 1, url.find('?') - slash - 1);
}

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  std::string store_ = test::FreshStore(GetParam());
};

TEST_P(StoreTest, RecordComesBackFieldForField) {
  const BoxRecord in = Sample("/dev/ttyUSB0", "SN-1", "2026-12-12T10:00:00.000Z", 1);
  {
    RecordStore db(store_);
    db.append(in);
  }
  RecordStore db(store_);
  EXPECT_EQ(db.schemaVersion(), kSchemaVersion);
  const auto out = db.query({});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ToJson(out[0]), ToJson(in));
}

TEST_P(StoreTest, FiltersSelectByTimeLineBoxAndFailure) {
  RecordStore db(store_);
  db.append(Sample("/dev/ttyUSB0", "A", "2026-12-11T23:59:59.999Z", 0));
  db.append(Sample("/dev/ttyUSB1", "B", "2026-12-12T08:00:00.000Z", 1));
  db.append(Sample("/dev/ttyUSB0", "C", "2026-12-12T20:30:00.000Z", 0));
  struct Case {
    RecordFilter filter;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {{}, {"A", "B", "C"}},
      {{"2026-12-12", "", "", false}, {"B", "C"}},
      {{"2026-12-12T20", "", "", false}, {"C"}},
      {{"", "/dev/ttyUSB0", "", false}, {"A", "C"}},
      {{"", "", "B", false}, {"B"}},
      {{"", "", "", true}, {"B"}},
      {{"2026-12-12", "/dev/ttyUSB0", "", true}, {}},
      {{"", "'; DROP TABLE box_records; --", "", false}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const BoxRecord& r : db.query(c.filter)) {
      got.push_back(r.boxId);
      EXPECT_EQ(r.chunks.size(), 2u) << r.boxId;
    }
    EXPECT_EQ(got, c.boxes) << "since=" << c.filter.since << " line=" << c.filter.line << " box=" << c.filter.boxId;
  }
}

TEST_P(StoreTest, SameRecordWrittenTwiceIsStoredOnce) {
  RecordStore db(store_);
  const BoxRecord r = Sample("/dev/ttyUSB0", "A", "2026-12-12T10:00:00.000Z", 0);
  db.append(r);
  db.append(r);
  const auto out = db.query({});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chunks.size(), 2u);
}

TEST_P(StoreTest, VersionOneStoreIsMigratedAndKeepsItsRecords) {
  {
    auto conn = OpenConnection(store_);
    MigrateSchema(*conn, 1);
    ASSERT_EQ(ReadSchemaVersion(*conn), 1);
    conn->query(
        "INSERT INTO box_records (command, started_at, ended_at, station, line, box_id, protocol_version,"
        " boot_version, chunk_table, result_code, result_text, exit_status, duration_seconds, line_efficiency,"
        " tool_version) VALUES ('upgrade', '2026-01-01T00:00:00.000Z', '2026-01-01T00:01:00.000Z', 'old', '/dev/ttyS0',"
        " 'OLD-1', '3.0', '', '', 0, '', 0, 60, 0.9, '2.9.0')");
  }
  RecordStore db(store_);
  EXPECT_EQ(db.schemaVersion(), 2);
  db.append(Sample("/dev/ttyUSB0", "NEW-1", "2026-12-12T10:00:00.000Z", 0));
  const auto out = db.query({});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].boxId, "OLD-1");
  EXPECT_EQ(out[0].uid, "v1-1");
  EXPECT_EQ(out[1].boxId, "NEW-1");
}

TEST_P(StoreTest, StoreOfANewerToolIsRefused) {
  { RecordStore db(store_); }
  OpenConnection(store_)->query("UPDATE schema_version SET version = 3");
  try {
    RecordStore db(store_);
    FAIL() << "a version-3 store was opened";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
}

// Every line's process appends at once: nobody fails, nobody is lost. The
// first writers also race to create the schema.
TEST_P(StoreTest, ParallelWritersAllGetTheirRecordsIn) {
  constexpr int kWriters = 4;
  constexpr int kRecords = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      try {
        RecordStore db(store_);
        for (int i = 0; i < kRecords; ++i) {
          db.append(Sample("/dev/line" + std::to_string(w), std::to_string(i), UtcNow(), 0));
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  RecordStore db(store_);
  EXPECT_EQ(db.query({}).size(), static_cast<size_t>(kWriters * kRecords));
}

TEST_P(StoreTest, WriterKeepsARecordTheStoreRefusesInTheFallbackFile) {
  RecordWriter writer(store_);
  writer.retryPauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
  std::string why;
  ASSERT_TRUE(writer.open(&why)) << why;
  // The store goes away after the check, while the boxes run.
  if (GetParam() == Backend::Sqlite) {
    std::filesystem::remove(store_);
    std::filesystem::remove(store_ + "-wal");
    std::filesystem::remove(store_ + "-shm");
    std::filesystem::create_directory(store_);
  } else {
    test::PostgresAdmin("DROP DATABASE " + DatabaseOf(store_) + " WITH (FORCE)");
  }
  const std::string cwd = std::filesystem::current_path();
  const std::string folder = test::TempFolder("fallback");
  std::filesystem::current_path(folder);  // a server store's fallback goes to the working folder
  const BoxRecord r = Sample("/dev/ttyUSB0", "LOST-1", UtcNow(), 0);
  const WriteResult result = writer.write(r);
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(result.stored);
  EXPECT_FALSE(result.error.empty());
  ASSERT_FALSE(result.fallbackFile.empty()) << result.error;
  const std::string file = GetParam() == Backend::Sqlite ? result.fallbackFile : folder + "/" + result.fallbackFile;
  const auto kept = ReadJsonLines(file);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ToJson(kept[0]), ToJson(r));
}

// The store is away for a moment (a server restart, a file being moved):
// the retry after the pause gets the record in, once.
TEST_P(StoreTest, WriterRetriesUntilTheStoreIsBack) {
  RecordWriter writer(store_);
  writer.retryPauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
  std::string why;
  ASSERT_TRUE(writer.open(&why)) << why;
  auto takeAway = [&] {
    if (GetParam() == Backend::Sqlite) {
      std::filesystem::remove(store_);
      std::filesystem::remove(store_ + "-wal");
      std::filesystem::remove(store_ + "-shm");
      std::filesystem::create_directory(store_);
    } else {
      test::PostgresAdmin("DROP DATABASE " + DatabaseOf(store_) + " WITH (FORCE)");
    }
  };
  auto bringBack = [&] {
    if (GetParam() == Backend::Sqlite) {
      std::filesystem::remove(store_);
    } else {
      test::PostgresAdmin("CREATE DATABASE " + DatabaseOf(store_));
    }
  };
  takeAway();
  int retries = 0;
  writer.onRetry = [&](const std::string&, std::chrono::milliseconds) {
    if (++retries == 1) bringBack();
  };
  const WriteResult result = writer.write(Sample("/dev/ttyUSB0", "R-1", UtcNow(), 0));
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(result.stored) << result.error;
  EXPECT_TRUE(result.fallbackFile.empty());
  EXPECT_FALSE(std::filesystem::exists(writer.fallbackFile()));
  RecordStore db(store_);
  EXPECT_EQ(db.query({}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(test::BackendName(info.param)); });

// A store that cannot take records is found out before any box is touched.
TEST(StoreOpenTest, UnwritableStoresAreReportedAtOpen) {
  const std::string folder = test::TempFolder("bad");
  const std::string notADatabase = folder + "/garbage.db";
  std::ofstream(notADatabase) << std::string(4096, 'x');
  std::filesystem::create_directory(folder + "/adir");
  struct Case {
    std::string store;
    std::string expect;
  } cases[] = {
      {folder + "/missing/records.db", "cannot open"},
      {notADatabase, "not a database"},
      {folder + "/adir", "cannot open"},
      {"postgresql:///nosuchdb?host=" + folder + "&user=upg", "cannot connect"},
  };
  for (const Case& c : cases) {
    RecordWriter writer(c.store);
    std::string why;
    EXPECT_FALSE(writer.open(&why)) << c.store;
    EXPECT_NE(why.find(c.expect), std::string::npos) << c.store << ": " << why;
  }
}

TEST(StoreOpenTest, SinceTakesDatesAndTimesInWholeFields) {
  const std::pair<std::string, std::string> cases[] = {
      {"2026-12-12", "2026-12-12"},
      {"2026-12-12 20:05", "2026-12-12T20:05"},
      {"2026-12-12t20", "2026-12-12T20"},
      {"2026-12-12T20:05:07Z", "2026-12-12T20:05:07"},
      {"2026-12-1", ""},
      {"2026-12-12T2", ""},
      {"yesterday", ""},
      {"2026-12-12T20:05:07.5", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeSince(in), out) << in;
}

}  // namespace
}  // namespace upg::records
