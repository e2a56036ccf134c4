#pragma once
// The little the record store needs from a database: run a statement with
// text parameters ($1, $2, ...) and get text rows back. SQLite and PostgreSQL
// sit behind it, so the schema and its statements are written once.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace upg::records {

// Any failure of the database: cannot open, cannot write, lost connection.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file or database is there but holds no record store: an empty file,
// another program's file or database, a file that is no database at all.
class NotAStoreError : public StoreError {
 public:
  using StoreError::StoreError;
};

using SqlValue = std::optional<std::string>;  // nullopt is NULL
using SqlRow = std::vector<SqlValue>;

enum class SqlDialect { Sqlite, Postgres };

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual SqlDialect dialect() const = 0;
  // Runs one statement; throws StoreError. Parameters are $1..$N in the text.
  virtual std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  // Opens the transaction that writes: SQLite takes the write lock at once,
  // so a busy store makes the caller wait here rather than fail mid-record.
  virtual void beginWrite() = 0;
};

// "postgresql://..." or "postgres://...": a server; anything else is a file.
bool IsServerUrl(const std::string& store);
// The store for messages and errors: a file as given; a server as its host,
// port, database and user only (ServerDisplayName), never a password,
// wherever the address carries one (user:pass@, ?password=).
std::string StoreDisplayName(const std::string& store);
// "PostgreSQL database line on dbhost port 5433 as flash". Lives beside the
// connection: reading an address the way the server's client does needs
// libpq, which the Windows build does not have.
std::string ServerDisplayName(const std::string& url);

// Throws StoreError when the database cannot be opened. readOnly: the file
// must exist and is never written, not even switched to WAL (a reader's look
// at a file that may not be a store at all); NotAStoreError when a statement
// finds it is no database.
std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, bool readOnly = false);
std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url);
std::unique_ptr<SqlConnection> OpenConnection(const std::string& store);

}  // namespace upg::records
