#pragma once
// What a station shows while its lines work: on a terminal one table (line,
// step, percent, rate, time left, result) redrawn in place; without one a
// prefixed line for each line's step and result; and at the end a summary.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace upg::cli {

struct LineState {
  std::string name;
  // The running step, from the line's events.
  std::string step;
  std::string waitText;  // a --loop line's wait, shown instead of the step
  int percent = -1;
  uint64_t stepBytes = 0;
  std::chrono::steady_clock::time_point stepStart{};
  bool burning = false;
  // The last failure: its result code (0: none reported) and text.
  int resultCode = 0;
  std::string resultText;
  std::string lastError;  // the line's last "upgrade-cli: ..." message
  // Boxes finished on this line (one without --loop) and how they ended.
  int boxesOk = 0;
  std::vector<std::string> boxFailures;  // one text per failed box
  bool finished = false;
  int status = 0;
  uint32_t packed = 0, reused = 0;
};

class StationView {
 public:
  StationView(bool table, bool quiet);

  // A line of the line's own output (stderr): printed with its prefix
  // unless the table is shown.
  void lineOutput(const LineState& line, const std::string& text);
  // Something the station itself says.
  void note(const std::string& text);
  // Redraws the table (at most a few times a second; force: now).
  void draw(const std::vector<LineState>& lines, bool force);
  // Leaves the table where it is, so the summary follows below it.
  void close(const std::vector<LineState>& lines);

 private:
  void eraseTable();
  bool table_;
  bool quiet_;
  int rowsShown_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// "Boxes: 3 succeeded, 1 failed" and the failures, one a line.
std::vector<std::string> SummaryLines(const std::vector<LineState>& lines);

}  // namespace upg::cli
