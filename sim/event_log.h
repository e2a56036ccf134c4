#pragma once
// The box's own event log (--log FILE): one time-stamped line per event, for
// finding out afterwards what the box saw and did.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace upg::sim {

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool Open(const std::string& path);
  void Note(std::string_view text);

 private:
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace upg::sim
