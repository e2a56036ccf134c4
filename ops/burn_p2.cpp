// Protocol-2 burn: raw letters, 'B' with four digits of kilobytes burnt, then
// 'F' (done) or 'E' (failed).
#include <algorithm>

#include "link/port_ops.h"
#include "ops/burn_progress.h"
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
// 'E' is followed by eight bytes of detail we do not use.
constexpr size_t kErrorTail = 8;
}  // namespace

ResultCode BurnP2(uint32_t total, ProgressCallback progress) {
  const ResultCode r = OpenCommandP2("burn\r");
  if (r != rc::kSuccess) return r;
  uint8_t letter = 0;
  if (!ReadLetterP2(&letter, kBurnAnswerMs)) return rc::kTimeout;
  if (letter != kP2Accept) return rc::kTargetError;

  // Line noise or a box repeating the same report would otherwise keep the
  // user waiting forever: only rising kilobytes count as the burn moving.
  StallWatch watch(kBurnStallLimitMs);
  for (;;) {
    if (watch.stalled()) return rc::kTimeout;
    if (!ReadLetterP2(&letter, std::min(kBurnByteMs, watch.remainingMs()))) return rc::kTimeout;
    if (letter == kP2BurnReport) {
      uint8_t tail[kReportTail] = {};
      if (PortReadExact(tail, kReportTail, LineLimit(kBurnFieldMs, kReportTail)) != 0) return rc::kTimeout;
      const int32_t kilobytes = ParseKilobytes(tail, 4);
      ReportPercent(progress, BurnPercent(kilobytes, total));
      watch.report(kilobytes);
    } else if (letter == kP2BurnDone) {
      ReportPercent(progress, 100);
      return rc::kSuccess;
    } else if (letter == kP2Reject) {
      uint8_t tail[kErrorTail] = {};
      const bool came = PortReadExact(tail, kErrorTail, LineLimit(kBurnFieldMs, kErrorTail)) == 0;
      return came ? rc::kBurnError : rc::kTimeout;
    }
    // Any other byte is noise on the line.
  }
}

}  // namespace upg
