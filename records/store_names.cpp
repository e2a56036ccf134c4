// Which kind of store a --record argument names, and how it is shown.
#include "records/sql_connection.h"

namespace upg::records {

bool IsServerUrl(const std::string& store) {
  return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0;
}

std::string StoreDisplayName(const std::string& store) {
  if (!IsServerUrl(store)) return store;
  const size_t scheme = store.find("://");
  const size_t at = store.find('@');
  const size_t path = store.find('/', scheme + 3);
  if (at == std::string::npos || (path != std::string::npos && at > path)) return store;
  const size_t colon = store.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return store;
  return store.substr(0, colon) + ":***" + store.substr(at);
}

std::unique_ptr<SqlConnection> OpenConnection(const std::string& store) {
  return IsServerUrl(store) ? OpenPostgres(store) : OpenSqlite(store);
}

}  // namespace upg::records
