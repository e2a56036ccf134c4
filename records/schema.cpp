// The schema's versions and the steps between them. A step runs inside the
// transaction that bumps the version, so a crash mid-step leaves the old
// version whole and the next open runs the step again.
#include <string>
#include <vector>

#include "records/record_store.h"

namespace upg::records {

namespace {

// Any fixed number: the advisory lock that lets one station migrate a
// PostgreSQL store while the others wait.
constexpr long long kMigrationLockKey = 0x55504752;  // "UPGR"

std::string ForDialect(std::string sql, SqlDialect d) {
  auto replace = [&sql](const std::string& from, const std::string& to) {
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size())) {
      sql.replace(at, from.size(), to);
    }
  };
  const bool pg = d == SqlDialect::Postgres;
  replace("{ID}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
  replace("{REAL}", pg ? "DOUBLE PRECISION" : "REAL");
  return sql;
}

// Step N takes the store from version N-1 to N.
const std::vector<std::vector<std::string>>& Steps() {
  static const std::vector<std::vector<std::string>> steps = {
      {
          "CREATE TABLE box_records ("
          " id {ID},"
          " command TEXT NOT NULL,"
          " started_at TEXT NOT NULL,"
          " ended_at TEXT NOT NULL,"
          " station TEXT NOT NULL,"
          " line TEXT NOT NULL,"
          " box_id TEXT NOT NULL,"
          " protocol_version TEXT NOT NULL,"
          " boot_version TEXT NOT NULL,"
          " chunk_table TEXT NOT NULL,"
          " result_code BIGINT NOT NULL,"
          " result_text TEXT NOT NULL,"
          " exit_status INTEGER NOT NULL,"
          " duration_seconds {REAL} NOT NULL,"
          " line_efficiency {REAL} NOT NULL,"
          " tool_version TEXT NOT NULL)",
          "CREATE TABLE box_record_chunks ("
          " record_id BIGINT NOT NULL REFERENCES box_records(id),"
          " position INTEGER NOT NULL,"
          " chunk_id BIGINT NOT NULL,"
          " name TEXT NOT NULL,"
          " file TEXT NOT NULL,"
          " size BIGINT NOT NULL,"
          " crc32 BIGINT NOT NULL,"
          " packed INTEGER NOT NULL,"
          " outcome TEXT NOT NULL,"
          " pool TEXT NOT NULL,"
          " pool_outcome TEXT NOT NULL,"
          " PRIMARY KEY (record_id, position))",
      },
      {
          "ALTER TABLE box_records ADD COLUMN record_uid TEXT",
          // Records of version 1 get an id of their own, so the column can be unique.
          "UPDATE box_records SET record_uid = 'v1-' || id WHERE record_uid IS NULL",
          "CREATE UNIQUE INDEX box_records_uid ON box_records(record_uid)",
          "CREATE INDEX box_records_started ON box_records(started_at)",
          "CREATE INDEX box_records_box ON box_records(box_id)",
      },
  };
  return steps;
}

void Rollback(SqlConnection& db) {
  try {
    db.query("ROLLBACK");
  } catch (const StoreError&) {
    // The transaction is gone with the connection; nothing to undo.
  }
}

}  // namespace

int ReadSchemaVersion(SqlConnection& db) {
  const std::string exists = db.dialect() == SqlDialect::Postgres
                                 ? "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema()"
                                   " AND tablename = 'schema_version'"
                                 : "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'";
  if (db.query(exists).empty()) return 0;
  const auto rows = db.query("SELECT version FROM schema_version");
  if (rows.empty() || !rows[0][0]) return 0;
  return std::stoi(*rows[0][0]);
}

void MigrateSchema(SqlConnection& db, int upTo) {
  static_assert(kSchemaVersion == 2, "a new schema version needs its step in Steps()");
  if (ReadSchemaVersion(db) == upTo) return;
  db.beginWrite();
  try {
    if (db.dialect() == SqlDialect::Postgres) {
      db.query("SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLockKey) + ")");
    }
    // Read again under the lock: another process may have migrated meanwhile.
    int version = ReadSchemaVersion(db);
    if (version > kSchemaVersion) {
      throw StoreError("the store's schema is version " + std::to_string(version) +
                       ", newer than this tool knows (" + std::to_string(kSchemaVersion) +
                       "): use a newer upgrade-cli");
    }
    if (version == 0) {
      db.query("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
      db.query("DELETE FROM schema_version");
      db.query("INSERT INTO schema_version (version) VALUES (0)");
    }
    for (; version < upTo; ++version) {
      for (const std::string& sql : Steps()[static_cast<size_t>(version)]) db.query(ForDialect(sql, db.dialect()));
      db.query("UPDATE schema_version SET version = $1", {std::to_string(version + 1)});
    }
    db.query("COMMIT");
  } catch (...) {
    Rollback(db);
    throw;
  }
}

}  // namespace upg::records
