#pragma once
// What upgrade-cli shows while a station's lines work: on a terminal one
// table (line, step, percent, rate, time left, result) redrawn in place;
// without one a prefixed line for each line's step and result; and at the
// end a summary. It reads the station's events and never drives the lines.
#include <chrono>
#include <string>
#include <vector>

#include "station/line_name.h"
#include "station/line_state.h"
#include "station/station_events.h"

namespace upg::cli {

class StationView : public StationObserver {
 public:
  StationView(const std::vector<LineName>& lines, bool table, bool quiet);

  void onStationEvent(const StationEvent& event) override;
  // Leaves the table where it is, so the summary follows below it.
  void close();

  // Every line as the events left it.
  const std::vector<LineState>& lines() const { return lines_; }

 private:
  // A line of the line's own output (stderr): printed with its prefix
  // unless the table is shown.
  void lineOutput(const LineState& line, const std::string& text);
  // Something the station itself says.
  void note(const std::string& text);
  // Redraws the table (at most a few times a second; force: now).
  void draw(bool force);
  void eraseTable();

  std::vector<LineState> lines_;
  bool table_;
  bool quiet_;
  int rowsShown_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// "Boxes: 3 succeeded, 1 failed" and the failures, one a line.
std::vector<std::string> SummaryLines(const std::vector<LineState>& lines);

}  // namespace upg::cli
