// The shared store: a PostgreSQL server that every station of a line writes
// to, through libpq.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "records/control_chars.h"
#include "records/sql_connection.h"

namespace upg::records {

namespace {

// A station must not hang on a server that does not answer: libpq waits
// without limit unless told.
constexpr const char* kConnectTimeoutSeconds = "10";

// The address's settings as libpq reads them (URL, its query parameters);
// false when libpq cannot read it.
bool ParseAddress(const std::string& url, std::map<std::string, std::string>& settings) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    return false;
  }
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr && *o->val != '\0') settings[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return true;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every form in which a message of libpq may repeat the address's password:
// as written and decoded, from user:pass@ and from ?password=, also when
// libpq cannot read the address (its complaint quotes the part it choked on).
std::vector<std::string> PasswordsIn(const std::string& url) {
  std::vector<std::string> found;
  auto add = [&found](const std::string& raw) {
    for (const std::string& p : {raw, PercentDecoded(raw)}) {
      if (!p.empty()) found.push_back(p);
    }
  };
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t query = url.find('?', start);
  const std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const size_t colon = authority.find(':');
    if (colon < at) add(authority.substr(colon + 1, at - colon - 1));
  }
  if (query != std::string::npos) {
    const std::string params = url.substr(query + 1);
    for (size_t begin = 0; begin <= params.size();) {
      const size_t end = std::min(params.find('&', begin), params.size());
      const std::string param = params.substr(begin, end - begin);
      const size_t equals = param.find('=');
      if (equals != std::string::npos && PercentDecoded(param.substr(0, equals)) == "password") {
        add(param.substr(equals + 1));
      }
      begin = end + 1;
    }
  }
  std::map<std::string, std::string> settings;
  if (ParseAddress(url, settings) && settings.count("password")) add(settings["password"]);
  return found;
}

// A message of libpq about this address, safe to show: the address itself
// becomes its display name and no password is left in it.
std::string WithoutSecrets(std::string text, const std::string& url, const std::string& shown) {
  auto replaceAll = [&text](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replaceAll(url, shown);
  for (const std::string& password : PasswordsIn(url)) replaceAll(password, "***");
  return text;
}

class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& url) : shown_(StoreDisplayName(url)) {
    url_ = url;
    if (url_.find("connect_timeout=") == std::string::npos) {
      url_ += (url_.find('?') == std::string::npos ? "?" : "&");
      url_ += std::string("connect_timeout=") + kConnectTimeoutSeconds;
    }
    conn_ = PQconnectdb(url_.c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot connect to " + shown_ + ": " + Shown(why));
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
      throw StoreError("PostgreSQL " + shown_ + ": " + Shown(PQerrorMessage(conn_)));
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
  // libpq's message, trimmed, without the address's password, and with any
  // control character the server or the address put in it escaped.
  std::string Shown(std::string text) const {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return EscapeControls(WithoutSecrets(text, url_, shown_));
  }

  PGconn* conn_ = nullptr;
  std::string url_;  // as connected to: never shown
  std::string shown_;
};

}  // namespace

std::string ServerDisplayName(const std::string& url) {
  std::map<std::string, std::string> s;
  if (!ParseAddress(url, s)) return "a PostgreSQL server whose address libpq cannot read";
  const std::string host = s.count("host") ? s["host"] : s.count("hostaddr") ? s["hostaddr"] : "";
  std::string shown = "PostgreSQL database " + (s.count("dbname") ? s["dbname"] : "(default)") + " on " +
                      (host.empty() ? "the local server" : host);
  if (s.count("port")) shown += " port " + s["port"];
  if (s.count("user")) shown += " as " + s["user"];
  return EscapeControls(shown);
}

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url) {
  return std::make_unique<PostgresConnection>(url);
}

}  // namespace upg::records
