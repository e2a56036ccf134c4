// Which kind of store a --record argument names, and how it is shown.
#include "records/sql_connection.h"

namespace upg::records {

bool IsServerUrl(const std::string& store) {
  return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0;
}

std::string StoreDisplayName(const std::string& store) {
  return IsServerUrl(store) ? ServerDisplayName(store) : store;
}

std::unique_ptr<SqlConnection> OpenConnection(const std::string& store) {
  return IsServerUrl(store) ? OpenPostgres(store) : OpenSqlite(store);
}

}  // namespace upg::records
