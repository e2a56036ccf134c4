#pragma once
// Waits on a condition rather than on a guess of how long something takes:
// a busy machine may take many times longer than an idle one.
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace upg::test {

// True as soon as done() is; false when limitSec passed first.
inline bool WaitUntil(const std::function<bool()>& done, int limitSec = 120) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSec);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often text occurs in a file (a box-sim --log).
inline int CountIn(const std::string& path, const std::string& text) {
  const std::string all = FileText(path);
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace upg::test
