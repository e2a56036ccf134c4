/*
 * Shows a station's lines while they run. Each event first updates the `LineState` list, then
 * either prints a line's output with its name in front or redraws one table in place. The table
 * uses ANSI cursor-up and clear codes and is throttled to one redraw per 250 ms unless forced.
 * `close` draws once more and forgets the row count, so later output lands below the table.
 * `SummaryLines` turns the final states into a count line and one line per failure.
 */
#include "cli/station_view.h"

#include <cstdio>

namespace upg::cli {

namespace {

// A terminal redraw costs little, but more than a few a second only flickers.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr size_t kStepWidth = 28;
constexpr size_t kResultWidth = 30;

std::string Fit(std::string text, size_t width) {
  // Cuts to width-1 characters plus "~", then pads with spaces. At width 5, "abcdefg" becomes
  // "abcd~".
  if (text.size() > width) text = text.substr(0, width - 1) + "~";
  text.append(width - text.size(), ' ');
  return text;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\n')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

std::string ResultColumn(const LineState& l) {
  const int failed = int(l.boxFailures.size());
  std::string text;
  // Counts appear once more than one box has ended, or once any box has ended while the line still
  // runs.
  if (l.boxesOk + failed > 1 || (!l.finished && l.boxesOk + failed > 0)) {
    text = std::to_string(l.boxesOk) + " ok";
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
  }
  if (!l.finished) return text;
  // Maps the exit status to a word: 0 done, 130 cancelled, 3 file refused, 2 usage error, anything
  // else failed. Status 1 with code 5 after 2 ok and 1 failed gives "2 ok, 1 failed; failed (5)".
  const char* end = l.status == 0 ? "done" : l.status == 130 ? "cancelled" : l.status == 3 ? "file refused"
                                                                  : l.status == 2 ? "usage error" : "failed";
  std::string last = end;
  if (l.status == 1 && l.resultCode != 0) last += " (" + std::to_string(l.resultCode) + ")";
  return text.empty() ? last : text + "; " + last;
}

std::string Row(const LineState& l) {
  char num[32];
  std::string row = Fit(l.name, 14) + " ";
  // A wait text replaces the step, and also hides the percent.
  row += Fit(Trimmed(l.waitText.empty() ? l.step : l.waitText), kStepWidth) + " ";
  if (l.percent >= 0 && l.waitText.empty()) {
    std::snprintf(num, sizeof num, "%3d%%", l.percent);
    row += num;
  } else {
    row += "    ";
  }
  std::string rate, left;
  // Rate and time left stay blank when `RateOf` has no rate. Time left also stays blank when it is
  // negative.
  if (const auto r = RateOf(l, std::chrono::steady_clock::now())) {
    std::snprintf(num, sizeof num, "%.1f KiB/s", r->bytesPerSecond / 1024.0);
    rate = num;
    if (r->secondsLeft >= 0) {
      std::snprintf(num, sizeof num, "%.0f s left", r->secondsLeft);
      left = num;
    }
  }
  row += " " + Fit(rate, 12) + " " + Fit(left, 10) + " " + Fit(ResultColumn(l), kResultWidth);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

}  // namespace

StationView::StationView(const std::vector<LineName>& lines, bool table, bool quiet)
    : table_(table && !quiet), quiet_(quiet) {
  std::vector<std::string> names;
  for (const LineName& n : lines) names.push_back(n.text());
  lines_ = InitialLineStates(names);
}

void StationView::onStationEvent(const StationEvent& event) {
  // The state is updated first, so printing and drawing see the event's effect.
  ApplyStationEvent(lines_, event);
  switch (event.kind) {
    case StationEventKind::Output:
      lineOutput(lines_[event.line], event.text);
      break;
    case StationEventKind::Note:
      note(event.text);
      break;
    case StationEventKind::Tick:
      draw(false);
      break;
    default:
      break;
  }
}

void StationView::eraseTable() {
  // Moves the cursor up over the rows last drawn. The next output overwrites them.
  if (rowsShown_ > 0) std::fprintf(stderr, "\033[%dA", rowsShown_);
  rowsShown_ = 0;
}

void StationView::lineOutput(const LineState& line, const std::string& text) {
  if (table_) return;
  std::fprintf(stderr, "[%s] %s\n", line.name.c_str(), text.c_str());
  std::fflush(stderr);
}

void StationView::note(const std::string& text) {
  if (table_) {
    eraseTable();
    // Clears everything below the cursor before the note. The reset timestamp makes the next tick
    // redraw the table at once.
    std::fprintf(stderr, "\033[J%s\n", text.c_str());
    lastDraw_ = {};
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void StationView::draw(bool force) {
  if (!table_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  eraseTable();
  std::string text = "\033[K" + Fit("line", 14) + " " + Fit("step", kStepWidth) + " " + "   %" + " " +
                     Fit("rate", 12) + " " + Fit("left", 10) + " result\n";
  for (const LineState& l : lines_) text += "\033[K" + Row(l) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  // The header row plus one row per line.
  rowsShown_ = int(lines_.size()) + 1;
}

void StationView::close() {
  draw(true);
  // With no rows remembered, nothing printed later is moved over.
  rowsShown_ = 0;
}

std::vector<std::string> SummaryLines(const std::vector<LineState>& lines) {
  int ok = 0, failed = 0;
  std::vector<std::string> failures;
  for (const LineState& l : lines) {
    ok += l.boxesOk;
    failed += int(l.boxFailures.size());
    for (const std::string& f : l.boxFailures) failures.push_back("  " + l.name + ": " + f);
    // A line that ended without a box (it could not start, or was cancelled
    // while it waited) says why, unless that was the user's Ctrl-C.
    if (l.boxesOk + l.boxFailures.size() == 0 && l.status != 0 && l.status != 130)
      failures.push_back("  " + l.name + ": " + (l.lastError.empty() ? "ended with status " + std::to_string(l.status)
                                                                      : l.lastError));
  }
  std::vector<std::string> out;
  out.push_back("Boxes: " + std::to_string(ok) + " succeeded, " + std::to_string(failed) + " failed");
  out.insert(out.end(), failures.begin(), failures.end());
  return out;
}

}  // namespace upg::cli
