// The embedded store: one SQLite file that several processes on one PC append
// to at once (WAL, so readers never block the writer; a busy timeout, so a
// writer waits for another instead of failing).
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/sql_connection.h"

namespace upg::records {

namespace {

// How long a writer waits for another process's transaction. A record is a
// handful of rows, so this is far beyond any real wait; past it, the store
// retries and then keeps the record beside the store.
constexpr int kBusyTimeoutMs = 15000;

// A WAL database read through a read-only connection gets a -wal and a -shm
// file that nobody removes. When no -wal is there, every page is in the file
// itself, so it is read as immutable: no lock, no side file. Otherwise (a
// writer is at work, or its log is still to be folded in) the side files are
// there already.
std::string ReadOnlyName(const std::string& path, int& flags) {
  char header[20] = {};
  std::ifstream(path, std::ios::binary).read(header, sizeof header);
  const bool wal = header[18] == 2 && header[19] == 2;
  if (!wal || std::filesystem::exists(path + "-wal")) return path;
  flags |= SQLITE_OPEN_URI;
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      uri += code;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

class SqliteConnection : public SqlConnection {
 public:
  SqliteConnection(const std::string& path, bool readOnly) {
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const std::string name = readOnly ? ReadOnlyName(path, flags) : path;
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StoreError("cannot open " + path + ": " + why);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    path_ = path;
    if (readOnly) return;
    try {
      // WAL is kept in the file once set; a file that cannot switch (a
      // read-only folder, not a database) fails here, before any box.
      const auto rows = query("PRAGMA journal_mode=WAL");
      if (rows.empty() || !rows[0][0] || *rows[0][0] != "wal") {
        throw StoreError("cannot switch " + path + " to WAL mode");
      }
      query("PRAGMA foreign_keys=ON");
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }
  ~SqliteConnection() override { sqlite3_close(db_); }

  SqlDialect dialect() const override { return SqlDialect::Sqlite; }

  void beginWrite() override { query("BEGIN IMMEDIATE"); }

  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {}) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail("prepare");
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } finalize{stmt};
    // The statements number their parameters $1..$N, as PostgreSQL does;
    // SQLite takes "$1" as a parameter name.
    for (size_t i = 0; i < params.size(); ++i) {
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;
      const int rc = params[i] ? sqlite3_bind_text(stmt, index, params[i]->c_str(),
                                                   static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                               : sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) fail("bind");
    }
    std::vector<SqlRow> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail("run");
      SqlRow row;
      const int n = sqlite3_column_count(stmt);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    const std::string why = std::string("SQLite ") + what + " failed" + (path_.empty() ? "" : " on " + path_) +
                            ": " + sqlite3_errmsg(db_);
    if (sqlite3_errcode(db_) == SQLITE_NOTADB) throw NotAStoreError(why);
    throw StoreError(why);
  }

  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, bool readOnly) {
  return std::make_unique<SqliteConnection>(path, readOnly);
}

}  // namespace upg::records
