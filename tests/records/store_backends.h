#pragma once
// A fresh, empty record store of either kind for each test: a SQLite file in
// a temporary folder, or a new database on the throwaway PostgreSQL server
// (the one CTest started for the run, else one this process starts and
// stops at exit).
#include <ostream>
#include <string>

namespace upg::test {

enum class Backend { Sqlite, Postgres };
const char* BackendName(Backend backend);
inline void PrintTo(Backend backend, std::ostream* os) { *os << BackendName(backend); }

// A temporary folder, removed at process exit.
std::string TempFolder(const std::string& tag);
// The store name to pass to RecordStore / --record.
std::string FreshStore(Backend backend);
// A store's admin URL (the server's "postgres" database).
std::string PostgresAdminUrl();
// Runs SQL on the admin database (CREATE/DROP DATABASE, terminate backends).
void PostgresAdmin(const std::string& sql);

}  // namespace upg::test
