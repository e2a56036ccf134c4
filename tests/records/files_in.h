#pragma once
// The plain files in a folder (a per-box pool or one of its subfolders), by
// name; an empty set for a folder that does not exist.
#include <filesystem>
#include <set>
#include <string>

namespace upg::test {

inline std::set<std::string> FilesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  }
  return names;
}

}  // namespace upg::test
