#pragma once
// What a view knows of one line of a station: built from the station's
// events by ApplyStationEvent, so that every view (the CLI's table and
// --json, a window) shows the same.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/station_events.h"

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
  bool mayStillBurn = false;  // the last failure left a burn unfinished
  std::string lastError;  // the line's last "upgrade-cli: ..." message
  std::string boxId;      // the id handed to the line's current box (--ask-id)
  // Boxes finished on this line (one without --loop) and how they ended.
  int boxesOk = 0;
  std::vector<std::string> boxFailures;  // one text per failed box
  bool boxEvents = false;  // the line reports its boxes itself (--loop)
  bool finished = false;
  int status = 0;
  uint32_t packed = 0, reused = 0;
  std::string results;  // what the line printed as its results (stdout)
};

// One state per line, named; the events' line indexes point into it.
std::vector<LineState> InitialLineStates(const std::vector<std::string>& names);

// Applies an event of the station to the state of the line it concerns;
// events of the station itself change no line.
void ApplyStationEvent(std::vector<LineState>& lines, const StationEvent& event);

// How a failed box is summed up: "cancelled", "result 6: ...", the line's
// last error, or its status.
std::string BoxFailureText(int status, int code, const std::string& text, const std::string& lastError);

struct StepRate {
  double bytesPerSecond = 0;
  double secondsLeft = -1;  // -1: the step is done, or unknown
};
// The running step's rate at `now`, once it is known (the step's size, some
// progress, a moment of time).
std::optional<StepRate> RateOf(const LineState& line, std::chrono::steady_clock::time_point now);

}  // namespace upg::cli
