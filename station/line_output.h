#pragma once
// Where a line's own work shows what it does: the steps and progress of its
// jobs, the library's log, notes and errors. upgrade-cli's console is one
// (a terminal or plain lines on stderr); the engine below never prints.
#include <cstdint>
#include <string>

namespace upg::cli {

class LineOutput {
 public:
  virtual ~LineOutput() = default;

  virtual void step(const std::string& text, uint64_t stepBytes) = 0;
  // A library log text or a result text: carries its own line breaks and may
  // be a fragment ("." or "OK") of a line.
  virtual void log(const std::string& text) = 0;
  virtual void progress(int percent) = 0;
  virtual void note(const std::string& line) = 0;   // an informational line
  virtual void error(const std::string& line) = 0;  // shown even with -q
  virtual void endStep() = 0;  // closes the progress bar and any open log line
};

}  // namespace upg::cli
