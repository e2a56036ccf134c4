// Protocol-2 burn: raw letters, 'B' with four digits of kilobytes burnt, then
// 'F' (done) or 'E' (failed).
#include <algorithm>

#include "link/port_ops.h"
#include "ops/burn_progress.h"
#include "ops/stall_watch.h"
#include "ops/transfer_util.h"
#include "ops/transfers.h"
#include "ops/transfers_p2.h"

namespace upg {

namespace {
constexpr uint32_t kBurnAnswerMs = 1000;
// The box may erase a large sector between two reports.
constexpr uint32_t kBurnByteMs = 30000;
// The rest of a report or an error record follows its letter at once.
constexpr uint32_t kBurnFieldMs = 1000;
// 'B' is followed by four digits and two bytes we do not use.
constexpr size_t kReportTail = 6;
constexpr size_t kReportDigits = 4;
// 'E' is followed by eight bytes of detail we do not use.
constexpr size_t kErrorTail = 8;
}  // namespace

ResultCode BurnP2(uint32_t total, ProgressCallback progress) {
  const ResultCode r = OpenCommandP2("burn\r");
  if (r != rc::kSuccess) return r;
  uint8_t letter = 0;
  if (!ReadLetterP2(&letter, kBurnAnswerMs)) return rc::kTimeout;
  if (letter != kP2Accept) return rc::kTargetError;

  // Every well-formed report keeps the burn waiting, even one that repeats
  // the kilobytes of the last: the box may erase for minutes, and a burn cut
  // short leaves it unbootable. Noise alone does not keep it waiting.
  StallWatch lastReport(kBurnNoiseLimitMs);
  for (;;) {
    if (lastReport.stalled()) return rc::kTimeout;
    if (!ReadLetterP2(&letter, std::min(kBurnByteMs, lastReport.remainingMs()))) return rc::kTimeout;
    if (letter == kP2BurnReport) {
      uint8_t tail[kReportTail] = {};
      // A 'B' without four digits behind it was noise: what followed it is
      // dropped and the wait goes on.
      if (PortReadExact(tail, kReportTail, LineLimit(kBurnFieldMs, kReportTail)) != 0) continue;
      if (!AllDigits(tail, kReportDigits)) continue;
      ReportPercent(progress, BurnPercent(ParseKilobytes(tail, kReportDigits), total));
      lastReport.restart();
    } else if (letter == kP2BurnDone) {
      ReportPercent(progress, 100);
      return rc::kSuccess;
    } else if (letter == kP2Reject) {
      // An 'E' without its eight bytes of detail may be noise too: only a
      // whole error record ends the burn.
      uint8_t tail[kErrorTail] = {};
      if (PortReadExact(tail, kErrorTail, LineLimit(kBurnFieldMs, kErrorTail)) == 0) return rc::kBurnError;
    }
    // Any other byte is noise on the line.
  }
}

}  // namespace upg
