// Protocol-2 download: raw 1 KiB blocks, each followed by its CRC and
// answered 'O' (stored) or 'E' (send it again).
#include <algorithm>

#include "link/byte_order.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/port_ops.h"
#include "ops/transfer_stats.h"
#include "ops/transfer_util.h"
#include "ops/transfers.h"
#include "ops/transfers_p2.h"

namespace upg {

namespace {
constexpr uint32_t kTransferAnswerMs = 1000;
// The box checks and stores the block before answering.
constexpr uint32_t kBlockAnswerMs = 10000;
constexpr uint32_t kBlockSize = 1024;
// One block refused this often in a row means the line cannot carry it.
constexpr uint32_t kBlockRejectLimit = 5;
}  // namespace

ResultCode DownloadP2(const uint8_t* data, uint32_t length, ProgressCallback progress,
                      CancelCallback cancel) {
  Clock& clock = GetClock();
  const uint64_t startMs = clock.nowMs();
  RecordTransferStats({});

  ResultCode r = OpenCommandP2(FormatCommand("transferraw %d\r", static_cast<int>(length)));
  if (r != rc::kSuccess) return r;
  uint8_t letter = 0;
  if (!ReadLetterP2(&letter, kTransferAnswerMs)) return rc::kTimeout;
  if (letter != kP2Accept) return rc::kTargetError;

  uint32_t sent = 0;
  uint32_t rejects = 0;
  while (sent < length) {
    if (rejects >= kBlockRejectLimit) return rc::kOverrunRetries;
    if (CancelAsked(cancel)) return rc::kUserCancelled;
    const uint32_t block = std::min(kBlockSize, length - sent);
    uint8_t crc[4];
    PutBe32(crc, Crc32Update(kCrcStart, data + sent, block));
    if (PortWrite(data + sent, block) != block || PortWrite(crc, 4) != 4) return rc::kSendDataError;

    if (!ReadLetterP2(&letter, kBlockAnswerMs, block + 4)) return rc::kTimeout;
    if (letter == kP2Accept) {
      sent += block;
      rejects = 0;
      ReportPercent(progress, PercentOf(sent, length));
    } else if (letter == kP2Reject) {
      ++rejects;
    } else {
      return rc::kNotRecognized;
    }
  }
  RecordTransferStats({length, length, false, (clock.nowMs() - startMs) / 1000.0});
  return rc::kSuccess;
}

}  // namespace upg
