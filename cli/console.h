#pragma once
// Everything the CLI shows while it works goes to stderr through here (stdout
// is kept for results and --json): step lines, the library's log, a progress
// bar on a terminal or plain lines without one, and a copy for --log.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "cli/options.h"
#include "station/line_output.h"

namespace upg::cli {

class Console : public LineOutput {
 public:
  explicit Console(const Options& options);
  ~Console() override;

  bool openLog(const std::string& path);  // false when the file cannot be opened

  void step(const std::string& text, uint64_t stepBytes) override;
  void log(const std::string& text) override;
  void progress(int percent) override;
  void note(const std::string& line) override;
  void error(const std::string& line) override;  // shown even with -q
  void trace(char direction, const uint8_t* bytes, size_t n);
  void endStep() override;

  bool isTerminal() const { return terminal_; }

 private:
  void printLine(const std::string& line, bool always);  // holds mutex_
  void drawBar();                                        // holds mutex_
  void clearBar();                                       // holds mutex_
  void flushPartial();                                   // holds mutex_

  std::mutex mutex_;
  bool terminal_ = false;
  bool quiet_ = false;
  std::ofstream logFile_;
  std::string partial_;  // log text not yet ended by a line break
  // The running step's progress.
  bool barShown_ = false;
  int percent_ = -1;
  int lastPlainPercent_ = -1;
  uint64_t stepBytes_ = 0;
  std::chrono::steady_clock::time_point stepStart_;
  std::chrono::steady_clock::time_point traceStart_;
};

}  // namespace upg::cli
