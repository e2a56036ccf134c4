/*
 * Appends time-stamped notes to a file chosen by Open; until Open succeeds, Note does nothing.
 */
#include "sim/event_log.h"

namespace upg::sim {

EventLog::~EventLog() {
  if (file_) std::fclose(file_);
}

bool EventLog::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");  // one run, one log
  return file_ != nullptr;
}

void EventLog::Note(std::string_view text) {
  if (!file_) return;
  // Microseconds since construction, printed as milliseconds: 1234567 becomes 1234.567. The flush
  // puts each line into the file at once.
  auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start_).count();
  std::fprintf(file_, "%10.3f ms  %.*s\n", static_cast<double>(ms) / 1000.0,
               static_cast<int>(text.size()), text.data());
  std::fflush(file_);
}

}  // namespace upg::sim
