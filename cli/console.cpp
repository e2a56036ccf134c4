/*
 * Sends everything the CLI shows to stderr, with a copy to the --log file. One mutex guards it, so
 * the engine's threads can call in at any time. Library log text is gathered into lines in
 * partial_, and each finished line goes through printLine, which wipes a drawn bar first and
 * redraws it after, so text never lands inside the bar. step starts a progress run by resetting
 * percent, size and start time; progress shows it as an in-place bar on a terminal or as quarter
 * lines otherwise; endStep closes the run. trace prints hex dumps of line traffic, timed from
 * construction.
 */
#include "cli/console.h"

#include <cstdio>

#include "link/platform.h"

namespace upg::cli {

namespace {

constexpr int kBarWidth = 24;
// Without a terminal a line per quarter keeps CI logs short but alive.
constexpr int kPlainProgressStep = 25;

// Binary units with one decimal from KiB up: 800 gives "800 B", 1536 gives "1.5 KiB", 3145728
// gives "3.0 MiB".
std::string Bytes(double n) {
  char text[32];
  if (n >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.1f MiB", n / (1024.0 * 1024.0));
  } else if (n >= 1024.0) {
    std::snprintf(text, sizeof text, "%.1f KiB", n / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", n);
  }
  return text;
}

}  // namespace

Console::Console(const Options& options)
    : terminal_(StderrIsTerminal()),
      quiet_(options.quiet),
      traceStart_(std::chrono::steady_clock::now()) {}

// Running endStep here gives a bar still on screen its newline and prints any log text that never
// got a line break.
Console::~Console() { endStep(); }

bool Console::openLog(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A --loop run sets up every box's command anew: the log stays open.
  if (logFile_.is_open()) return true;
  // Appending keeps the text of earlier runs given the same file.
  logFile_.open(path, std::ios::app);
  return static_cast<bool>(logFile_);
}

void Console::clearBar() {
  if (barShown_) {
    // A carriage return followed by erase-to-end-of-line wipes the bar in place; barShown_ keeps
    // this from erasing a real line.
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
  }
}

void Console::printLine(const std::string& line, bool always) {
  // The file gets every line, even under -q; only stderr is filtered. The bar itself never goes to
  // the file.
  if (logFile_) logFile_ << line << '\n' << std::flush;
  if (quiet_ && !always) return;
  clearBar();
  std::fprintf(stderr, "%s\n", line.c_str());
  // The bar is drawn again below the new line only while a step's progress runs (percent_ >= 0) on
  // a terminal.
  if (percent_ >= 0 && terminal_) drawBar();
}

void Console::flushPartial() {
  if (partial_.empty()) return;
  std::string line;
  // Swapping leaves partial_ empty before the line is printed.
  line.swap(partial_);
  printLine(line, false);
}

void Console::step(const std::string& text, uint64_t stepBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  flushPartial();
  clearBar();
  // -1 means no progress yet, so printLine draws no bar before the first progress call, and the
  // plain quarter marks start over.
  percent_ = -1;
  lastPlainPercent_ = -1;
  stepBytes_ = stepBytes;
  stepStart_ = std::chrono::steady_clock::now();
  printLine(text, false);
}

void Console::log(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (char c : text) {
    // Dropping '\r' turns "\r\n" endings into one line. Text without a final newline waits in
    // partial_ until a later newline, step, note, error or endStep.
    if (c == '\r') continue;
    if (c == '\n') {
      flushPartial();
    } else {
      partial_ += c;
    }
  }
}

void Console::progress(int percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  percent_ = percent;
  if (quiet_) return;
  if (terminal_) {
    drawBar();
    return;
  }
  // Rounds down to a quarter: 63 gives 50, printed once. 0 is never printed, and a mark at or
  // below the last one printed is not repeated.
  const int mark = percent / kPlainProgressStep * kPlainProgressStep;
  if (mark > lastPlainPercent_ && mark > 0) {
    lastPlainPercent_ = mark;
    std::fprintf(stderr, "  %d%%\n", mark);
  }
}

void Console::drawBar() {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart_).count();
  // Integer division: 50% fills 12 of the 24 cells, 99% fills 23.
  const int filled = percent_ * kBarWidth / 100;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kBarWidth - filled), '-');
  std::string line = "\r\033[K[" + bar + "] ";
  char text[160];
  std::snprintf(text, sizeof text, "%3d%%", percent_);
  line += text;
  if (stepBytes_ > 0) {
    // Done bytes are estimated from the percentage: 40% of 10 MiB shows 4.0 MiB.
    const double done = double(stepBytes_) * percent_ / 100.0;
    line += "  " + Bytes(done) + " / " + Bytes(double(stepBytes_));
    // Rate and time left wait 0.2 s, so the first updates do not divide by a tiny elapsed time.
    if (elapsed > 0.2 && done > 0) {
      const double rate = done / elapsed;
      line += "  " + Bytes(rate) + "/s";
      if (percent_ > 0 && percent_ < 100) {
        // Time left scales elapsed time by the share still to go: 25% after 10 s gives 10 * 75 /
        // 25 = 30 s left.
        std::snprintf(text, sizeof text, "  %.0f s left", elapsed * (100 - percent_) / percent_);
        line += text;
      }
    }
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  barShown_ = true;
}

void Console::note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  flushPartial();
  printLine(line, false);
}

void Console::error(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  flushPartial();
  printLine(line, true);
}

void Console::endStep() {
  std::lock_guard<std::mutex> lock(mutex_);
  flushPartial();
  if (barShown_) {
    // A newline keeps the bar on screen as the step's last state instead of leaving it to be
    // wiped.
    std::fputs("\n", stderr);
    barShown_ = false;
  }
  percent_ = -1;
}

void Console::trace(char direction, const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - traceStart_).count();
  clearBar();
  // 16 bytes a row, hex then printable characters, as a field engineer reads
  // them off a line analyser.
  for (size_t row = 0; row < n || row == 0; row += 16) {
    char head[48];
    if (row == 0) {
      // Only the first row carries the milliseconds, direction and byte count; later rows blank
      // those columns so the hex stays aligned.
      std::snprintf(head, sizeof head, "%10.3f %c %5zu |", ms, direction, n);
    } else {
      std::snprintf(head, sizeof head, "%10s %c %5s |", "", direction, "");
    }
    std::string line = head;
    std::string chars;
    for (size_t k = row; k < row + 16 && k < n; ++k) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", bytes[k]);
      line += hex;
      chars += (bytes[k] >= 0x20 && bytes[k] < 0x7F) ? char(bytes[k]) : '.';
    }
    // A short last row gets three spaces per missing byte so the character column lines up: 5
    // bytes give 11 * 3 = 33 spaces. The inner min keeps n - row from wrapping below zero when n
    // is 0.
    line.append(size_t((16 - std::min<size_t>(16, n - std::min(n, row))) * 3), ' ');
    line += " | " + chars;
    if (logFile_) logFile_ << line << '\n';
    // Trace rows reach stderr even under -q.
    std::fprintf(stderr, "%s\n", line.c_str());
    if (n == 0) break;
  }
  if (percent_ >= 0 && terminal_ && !quiet_) drawBar();
}

}  // namespace upg::cli
