/*
 * Folds station events into one LineState per line. ApplyStationEvent routes each event by its
 * line index to Apply, which updates the step, progress, burn and wait state and counts boxes. A
 * line that sent BoxDone events has each box counted as it ends; otherwise its LineFinished counts
 * the whole line as a single box. RateOf derives speed and time left from the current step.
 */
#include "station/line_state.h"

#include "station/exit_status.h"

namespace upg::cli {

namespace {

// The line's own messages start with the program's name; the last one says
// why a line that reported no result code failed.
constexpr char kLineErrorPrefix[] = "upgrade-cli: ";

// A box of a line that does not report its boxes (no --loop) ends with the
// line.
void CountLineAsBox(LineState& s) {
  // A line that reported its own boxes has already been counted box by box.
  if (s.boxEvents) return;
  if (s.status == kExitOk)
    ++s.boxesOk;
  else
    s.boxFailures.push_back(BoxFailureText(s.status, s.resultCode, s.resultText, s.lastError));
}

void Apply(LineState& s, const StationEvent& e) {
  switch (e.kind) {
    case StationEventKind::LineStarted:
      if (e.status == kExitOk) {
        s.step = "Starting";
      } else {
        // A nonzero status at start means the line never ran, so it is finished at once with that
        // error.
        s.finished = true;
        s.status = e.status;
        s.lastError = e.text;
      }
      break;
    case StationEventKind::Step:
      s.step = e.text;
      s.stepBytes = e.bytes;
      // A new step drops the previous step's progress and wait text, and restarts the clock that
      // RateOf measures from.
      s.percent = -1;
      s.waitText.clear();
      s.stepStart = e.at;
      break;
    case StationEventKind::Progress:
      s.percent = e.percent;
      break;
    case StationEventKind::Burn:
      s.burning = e.on;
      break;
    case StationEventKind::Waiting:
      s.waitText = e.text;
      s.percent = -1;
      break;
    case StationEventKind::BoxId:
      s.boxId = e.text;
      break;
    case StationEventKind::Result:
      s.resultCode = e.code;
      s.resultText = e.text;
      s.mayStillBurn = e.mayStillBurn;
      break;
    case StationEventKind::BoxDone:
      s.boxEvents = true;
      if (e.status == kExitOk)
        ++s.boxesOk;
      else
        s.boxFailures.push_back(e.text);
      // The result is cleared so the line's next box does not inherit this box's failure.
      s.resultCode = 0;
      s.resultText.clear();
      s.mayStillBurn = false;
      break;
    case StationEventKind::Output:
      // sizeof counts the terminator, hence the minus one: the 13-character prefix is cut off and
      // the rest is kept as the line's last error.
      if (e.text.rfind(kLineErrorPrefix, 0) == 0) s.lastError = e.text.substr(sizeof kLineErrorPrefix - 1);
      break;
    case StationEventKind::Results:
      s.results += e.text + "\n";
      break;
    case StationEventKind::PackCounts:
      s.packed = e.packed;
      s.reused = e.reused;
      break;
    case StationEventKind::LineFinished:
      s.finished = true;
      s.burning = false;
      s.waitText.clear();
      s.status = e.status;
      if (!e.text.empty()) s.lastError = e.text;
      // This runs after status and lastError are set, so the single box is judged by their final
      // values.
      CountLineAsBox(s);
      s.percent = -1;
      s.stepBytes = 0;
      // A failed line keeps the step it failed in.
      if (s.status == kExitOk) s.step = "Finished";
      break;
    case StationEventKind::Rate:
    case StationEventKind::Counters:
    case StationEventKind::Note:
    case StationEventKind::Tick:
      break;
  }
}

}  // namespace

std::vector<LineState> InitialLineStates(const std::vector<std::string>& names) {
  std::vector<LineState> lines(names.size());
  for (size_t i = 0; i < names.size(); ++i) lines[i].name = names[i];
  return lines;
}

void ApplyStationEvent(std::vector<LineState>& lines, const StationEvent& event) {
  // Events for a line index outside the list are dropped.
  if (event.line < lines.size()) Apply(lines[event.line], event);
}

std::string BoxFailureText(int status, int code, const std::string& text, const std::string& lastError) {
  if (status == kExitCancelled) return "cancelled";
  if (code != 0) return "result " + std::to_string(code) + ": " + text;
  if (!lastError.empty()) return lastError;
  return "ended with status " + std::to_string(status);
}

std::optional<StepRate> RateOf(const LineState& l, std::chrono::steady_clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - l.stepStart).count();
  // Example: a step of 1,000,000 bytes at 25 percent after 10 s gives 25,000 bytes/s and 10*75/25
  // = 30 s left; at 100 percent secondsLeft stays unset.
  if (!l.waitText.empty() || l.stepBytes == 0 || l.percent <= 0 || elapsed <= 0.2) return std::nullopt;
  StepRate rate;
  rate.bytesPerSecond = double(l.stepBytes) * l.percent / 100.0 / elapsed;
  if (l.percent < 100) rate.secondsLeft = elapsed * (100 - l.percent) / l.percent;
  return rate;
}

}  // namespace upg::cli
