// The shared store: a PostgreSQL server that every station of a line writes
// to, through libpq.
#include <libpq-fe.h>

#include <string>

#include "records/sql_connection.h"

namespace upg::records {

namespace {

// A station must not hang on a server that does not answer: libpq waits
// without limit unless told.
constexpr const char* kConnectTimeoutSeconds = "10";

class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& url) : shown_(StoreDisplayName(url)) {
    std::string full = url;
    if (full.find("connect_timeout=") == std::string::npos) {
      full += (full.find('?') == std::string::npos ? "?" : "&");
      full += std::string("connect_timeout=") + kConnectTimeoutSeconds;
    }
    conn_ = PQconnectdb(full.c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot connect to " + shown_ + ": " + Trimmed(why));
    }
    // Notices ("relation already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  SqlDialect dialect() const override { return SqlDialect::Postgres; }

  void beginWrite() override { query("BEGIN"); }

  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {}) override {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const SqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw StoreError("PostgreSQL " + shown_ + ": " + Trimmed(PQerrorMessage(conn_)));
    }
    std::vector<SqlRow> rows;
    const int n = PQntuples(res);
    const int columns = PQnfields(res);
    for (int r = 0; r < n; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  PGconn* conn_ = nullptr;
  std::string shown_;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url) {
  return std::make_unique<PostgresConnection>(url);
}

}  // namespace upg::records
