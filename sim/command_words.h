#pragma once
// How the box reads a typed command line: blank-separated words, numbers in
// plain unsigned decimal. Both protocol fronts take their commands this way.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace upg::sim {

inline std::vector<std::string> CommandWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A decimal number that fits 32 bits; anything else is refused, as the box's
// parser refuses a malformed parameter.
inline bool ToU32(const std::string& s, uint32_t& v) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
  }
  if (x > 0xFFFFFFFFu) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

}  // namespace upg::sim
