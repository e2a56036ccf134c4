#pragma once
// Small file helpers for the INI and settings tests.
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace upg {

using test::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace upg
