// Protocol-2 burn: raw letters, 'B' with four digits of kilobytes burnt, then
// 'F' (done) or 'E' (failed).
//
// Once the '\r' of "burn\r" has left us the box may be burning, whatever
// became of its echo or its answer: a reboot sent into a burn can leave a
// box that no longer boots. From then on the burn ends only on the box's own
// word ('F', a whole 'E' record), on 30 s without any byte (a burning box
// reports more often than that: it is not burning), or on 120 s of bytes
// that are not reports, after which the box may still be burning and is sent
// nothing more.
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
// The box may erase a large sector between two reports, but never stays
// silent for this long while it burns.
constexpr uint32_t kBurnByteMs = 30000;
// The rest of a report or an error record follows its letter at once.
constexpr uint32_t kBurnFieldMs = 1000;
// 'B' is followed by four digits and the line end.
constexpr size_t kReportTail = 6;
constexpr size_t kReportDigits = 4;
// 'E' is followed by eight bytes of detail we do not use.
constexpr size_t kErrorTail = 8;

// What follows a report's letter: four digits, then CR LF.
bool IsReportTail(const uint8_t* tail) {
  return AllDigits(tail, kReportDigits) && tail[kReportDigits] == '\r' && tail[kReportDigits + 1] == '\n';
}

bool ReadField(uint8_t* bytes, size_t n) { return PortReadExact(bytes, n, LineLimit(kBurnFieldMs, n)) == 0; }

enum class Heard { Report, Done, Failed, Noise };

// Reads what follows a letter and tells what the box said. Reports carry no
// checksum: one flipped bit turns 'B' into 'F' or 'E'. A letter that ends
// the burn is taken only when no report's digits and line end follow it.
Heard Judge(uint8_t letter, uint32_t total, ProgressCallback progress) {
  uint8_t tail[kErrorTail] = {};
  // A report's digits read: its kilobytes are shown.
  auto report = [&] {
    ReportPercent(progress, BurnPercent(ParseKilobytes(tail, kReportDigits), total));
    return Heard::Report;
  };
  if (letter == kP2BurnReport) {
    // A 'B' without four digits behind it was noise: what followed it is
    // dropped and the wait goes on.
    return ReadField(tail, kReportTail) && AllDigits(tail, kReportDigits) ? report() : Heard::Noise;
  }
  if (letter == kP2BurnDone) {
    // A true 'F' is the last byte the box sends.
    return ReadField(tail, kReportTail) && IsReportTail(tail) ? report() : Heard::Done;
  }
  if (letter == kP2Reject) {
    // Only a whole error record ends the burn: an 'E' without its eight
    // bytes may be noise, one followed by a report's tail a damaged report.
    if (!ReadField(tail, kReportTail)) return Heard::Noise;
    if (IsReportTail(tail)) return report();
    return ReadField(tail + kReportTail, kErrorTail - kReportTail) ? Heard::Failed : Heard::Noise;
  }
  return Heard::Noise;
}

// Waits for the burn's end. startFailure is the result of an answer that was
// lost or garbled (0 when the box answered 'O'); first is a byte already read
// in its place, to be judged as part of the burn (kNoByte when none).
constexpr int kNoByte = -1;

ResultCode WaitForBurnEnd(uint32_t total, ProgressCallback progress, ResultCode startFailure, int first) {
  // Every well-formed report keeps the burn waiting, even one that repeats
  // the kilobytes of the last: the box may erase for minutes. Noise alone
  // does not keep it waiting for ever.
  StallWatch lastReport(kBurnNoiseLimitMs);
  for (;;) {
    uint8_t letter = 0;
    if (first != kNoByte) {
      letter = static_cast<uint8_t>(first);
      first = kNoByte;
    } else {
      const uint32_t limit = std::min(kBurnByteMs, lastReport.remainingMs());
      if (limit == 0 || !ReadLetterP2(&letter, limit)) {
        if (limit < kBurnByteMs) {
          // Bytes came, but no report for the noise limit: the box may be
          // burning behind a bad line.
          SetBurnMayStillRun(true);
          return rc::kTimeout;
        }
        // Silence: whatever the box is doing, it is not burning.
        return startFailure != rc::kSuccess ? startFailure : rc::kTimeout;
      }
    }
    switch (Judge(letter, total, progress)) {
      case Heard::Report:
        lastReport.restart();
        break;
      case Heard::Done:
        ReportPercent(progress, 100);
        return rc::kSuccess;
      case Heard::Failed:
        return rc::kBurnError;
      case Heard::Noise:
        break;
    }
  }
}

}  // namespace

ResultCode BurnP2(uint32_t total, ProgressCallback progress) {
  SetBurnMayStillRun(false);
  bool commandEnded = false;
  const ResultCode opened = OpenCommandP2("burn\r", &commandEnded);
  // Without its '\r' the box holds half a line: it cannot be burning.
  if (opened != rc::kSuccess && !commandEnded) return opened;
  ResultCode startFailure = opened;
  int first = kNoByte;
  if (opened == rc::kSuccess) {
    uint8_t letter = 0;
    if (!ReadLetterP2(&letter, kBurnAnswerMs)) {
      startFailure = rc::kTimeout;
    } else if (letter != kP2Accept) {
      // A lost 'O' makes the first report the first byte we hear.
      startFailure = rc::kTargetError;
      first = letter;
    }
  }
  return WaitForBurnEnd(total, progress, startFailure, first);
}

}  // namespace upg
