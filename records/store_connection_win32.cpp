// Debian builds neither SQLite nor libpq for MinGW, so the Windows build
// opens no record store; a command given --record fails before any box.
#include <stdexcept>

#include "records/control_chars.h"
#include "records/sql_connection.h"

namespace upg::records {

std::string ServerDisplayName(const std::string& url) {
  // No libpq to read the address with: the host and the database as written,
  // without the user information (user:pass@) and the parameters (?password=).
  std::string rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  return EscapeControls("PostgreSQL server " + rest);
}

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, bool) {
  throw std::runtime_error("cannot open record store " + path + ": record stores need the Linux build");
}

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url) {
  throw std::runtime_error("cannot open record store " + StoreDisplayName(url) +
                           ": record stores need the Linux build");
}

}  // namespace upg::records
