#pragma once
// The record store: one versioned schema over SQLite or PostgreSQL. Opening
// brings an older store up to date; a store written by a newer tool is
// refused rather than guessed at.
#include <memory>
#include <string>
#include <vector>

#include "records/box_record.h"
#include "records/sql_connection.h"

namespace upg::records {

// 1: records and their chunks. 2: a unique id per record (a retried write
// cannot add a second row) and indexes for the queries of `records`.
constexpr int kSchemaVersion = 2;

struct RecordFilter {
  std::string since;   // UTC "YYYY-MM-DDTHH:MM:SS..." prefix; records started at or after it
  std::string line;    // exact device
  std::string boxId;   // exact box id
  bool failedOnly = false;
};

// How a store is opened: by a command that writes records (a new store is
// made), or by one that reads or adds to a store that must already be there
// (a mistyped name, an empty file or another program's database is refused
// with NotAStoreError and left exactly as it was).
enum class StoreOpen { CreateIfNew, ExistingOnly };

class RecordStore {
 public:
  // Throws StoreError: cannot open, cannot migrate, schema newer than known;
  // NotAStoreError (ExistingOnly) when it holds no record store.
  explicit RecordStore(const std::string& store, StoreOpen how = StoreOpen::CreateIfNew);
  RecordStore(std::unique_ptr<SqlConnection> connection, const std::string& store);

  // A record written and rolled back: proves that the store takes records
  // before any box is touched. Throws StoreError.
  void probeWrite();
  // One transaction per record. A uid that is already stored is left as it
  // is, so writing the same record again is harmless. Throws StoreError.
  // True when the record was added, false when its uid was already stored.
  bool append(const BoxRecord& record);
  std::vector<BoxRecord> query(const RecordFilter& filter);
  int schemaVersion();
  const std::string& name() const { return store_; }

 private:
  std::string store_;
  std::unique_ptr<SqlConnection> db_;
};

// Brings the schema of an open database to version upTo (tests build an
// older store with it). Throws StoreError when the store is newer.
void MigrateSchema(SqlConnection& db, int upTo = kSchemaVersion);
int ReadSchemaVersion(SqlConnection& db);  // 0 for an empty database

// "2026-12-12", "2026-12-12 20:00", "2026-12-12T20:00:05Z": the canonical
// prefix the store compares with, or empty when the text is not a date.
std::string NormalizeSince(const std::string& text);

}  // namespace upg::records
