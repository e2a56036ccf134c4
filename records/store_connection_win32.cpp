// Debian builds neither SQLite nor libpq for MinGW, so the Windows build
// opens no record store; a command given --record fails before any box.
#include <stdexcept>

#include "records/sql_connection.h"

namespace upg::records {

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path) {
  throw std::runtime_error("cannot open record store " + path + ": record stores need the Linux build");
}

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url) {
  throw std::runtime_error("cannot open record store " + StoreDisplayName(url) +
                           ": record stores need the Linux build");
}

}  // namespace upg::records
