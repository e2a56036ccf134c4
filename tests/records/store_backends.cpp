/*
 * Hands each test an empty record store and cleans up after the process. A SQLite store is a file
 * in its own mkdtemp folder. A PostgreSQL store is a new database on one shared server, either the
 * one named by UPG_TEST_PG_URL_FILE or one started here through PG_SERVER_SCRIPT. Every folder,
 * and any server this process started, is recorded under one mutex for a single atexit CleanUp.
 */
#include "tests/records/store_backends.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "records/sql_connection.h"

namespace upg::test {

namespace fs = std::filesystem;

namespace {

// Guards folders, ownUrlFile and the cached admin URL across test threads.
std::mutex mutex;
std::vector<std::string> folders;
std::string ownUrlFile;  // a server this process started

// Stops the server only if this process started it, then removes every folder, ignoring removal
// errors.
void CleanUp() {
  if (!ownUrlFile.empty()) {
    const std::string cmd = std::string(PG_SERVER_SCRIPT) + " stop '" + ownUrlFile + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not stop the test server\n");
  }
  std::error_code ec;
  for (const auto& f : folders) fs::remove_all(f, ec);
}

std::string ReadLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

const char* BackendName(Backend backend) { return backend == Backend::Sqlite ? "Sqlite" : "Postgres"; }

std::string TempFolder(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("upg-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  std::lock_guard<std::mutex> lock(mutex);
  // Registers CleanUp on the first folder, unless PostgresAdminUrl already registered it.
  if (folders.empty() && ownUrlFile.empty()) std::atexit(CleanUp);
  folders.push_back(pattern);
  return pattern;
}

std::string PostgresAdminUrl() {
  // Cached after the first lookup, so every store in the process shares one server.
  static std::string url;
  std::lock_guard<std::mutex> lock(mutex);
  if (!url.empty()) return url;
  // CTest's fixture started one server for the whole run.
  if (const char* file = std::getenv("UPG_TEST_PG_URL_FILE")) {
    url = ReadLine(file);
    if (!url.empty()) return url;
  }
  // Run by hand: a server of our own.
  std::string dir = (fs::temp_directory_path() / "upg-pgurl-XXXXXX").string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  const std::string urlFile = dir + "/url";
  const std::string cmd = std::string(PG_SERVER_SCRIPT) + " start '" + urlFile + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not start the test PostgreSQL server");
  // An empty folders list means TempFolder has not registered CleanUp yet.
  if (folders.empty()) std::atexit(CleanUp);
  ownUrlFile = urlFile;
  folders.push_back(dir);
  url = ReadLine(urlFile);
  return url;
}

void PostgresAdmin(const std::string& sql) {
  auto db = records::OpenPostgres(PostgresAdminUrl());
  db->query(sql);
}

std::string FreshStore(Backend backend) {
  if (backend == Backend::Sqlite) return TempFolder("store") + "/records.db";
  static std::atomic<int> counter{0};
  // The pid keeps names apart across processes sharing one server, the counter within one, e.g.
  // t4242_0, t4242_1.
  const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  PostgresAdmin("CREATE DATABASE " + name);
  std::string url = PostgresAdminUrl();
  // Only the database segment is replaced, so the query parameters after it are kept.
  const size_t slash = url.find("/postgres?");
  return url.replace(slash, std::string("/postgres").size(), "/" + name);
}

}  // namespace upg::test
