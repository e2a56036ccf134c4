#pragma once
// What a station tells the views that show it (upgrade-cli's table and
// --json, a window): one event for every change of a line, in the order the
// lines' processes reported them. ApplyStationEvent (line_state.h) turns the
// events into each line's state, the same way for every view.
//
// The station calls its observer on the thread that runs it and never
// prints. A view that lives on another thread (a window's) hands the
// station a StationEventQueue and takes the events on its own thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace upg::cli {

enum class StationEventKind {
  LineStarted,   // status 0: the line's process runs; else it could not start (status, text: why)
  Step,          // text: the step; bytes: what it moves (0: unknown)
  Progress,      // percent of the step
  Rate,          // bytesPerSecond and secondsLeft (-1: unknown) of the step so far
  Burn,          // on: the box burns its flash (the line holds Ctrl-C meanwhile)
  Waiting,       // text: a --loop line's wait ("done — replace the box")
  BoxId,         // text: the id handed to the line's next box (--ask-id)
  Result,        // code, text: a job's failure; mayStillBurn: its burn began and did not end well
  BoxDone,       // status: a box's exit status; text: why it failed (empty when it succeeded)
  Output,        // text: a line the line's process said (its stderr)
  Results,       // text: a line of the line's results (its stdout: a plan, its --json objects)
  PackCounts,    // packed, reused: what the line packed and took from the pack cache
  LineFinished,  // status: the line's exit status; text: why, when its process did not end on its own
  Counters,      // succeeded, failed: the boxes of every line so far
  Note,          // text: something the station itself says (line: kStationItself)
  Tick,          // nothing new: a view that shows times may redraw
};

// The line of an event that concerns the whole station.
constexpr size_t kStationItself = static_cast<size_t>(-1);

struct StationEvent {
  StationEventKind kind = StationEventKind::Tick;
  size_t line = kStationItself;  // index into the station's lines
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  std::string text;
  uint64_t bytes = 0;
  int percent = 0;
  double bytesPerSecond = 0;
  double secondsLeft = -1;
  bool on = false;
  int code = 0;
  bool mayStillBurn = false;
  int status = 0;
  uint32_t packed = 0, reused = 0;
  int succeeded = 0, failed = 0;
};

class StationObserver {
 public:
  virtual ~StationObserver() = default;
  // On the thread that runs the station; returns soon (the lines' output
  // waits meanwhile).
  virtual void onStationEvent(const StationEvent& event) = 0;
};

// For a view on another thread: the station's thread adds each event and
// calls wake (a window posts itself a call there, to its own thread); the
// view's thread takes what has come.
class StationEventQueue : public StationObserver {
 public:
  explicit StationEventQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  void onStationEvent(const StationEvent& event) override;
  // Every event that came since the last call, oldest first.
  std::vector<StationEvent> takeAll();

 private:
  std::mutex mutex_;
  std::deque<StationEvent> events_;
  std::function<void()> wake_;
};

}  // namespace upg::cli
