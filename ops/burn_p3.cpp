// Protocol-3 burn: the box erases and writes its flash, reporting kilobytes in
// 'B' data packets and ending with 'F', 'E' or a final status.
#include <algorithm>

#include "link/byte_order.h"
#include "link/command_exchange.h"
#include "link/port_ops.h"
#include "ops/burn_progress.h"
#include "ops/transfer_util.h"
#include "ops/transfers.h"
#include "ops/transfers_p3.h"

namespace upg {

namespace {
constexpr char kBurnCommand[] = "burn\r";
// The box starts erasing before it answers the command.
constexpr uint32_t kBurnReplyMs = 2000;
// Erasing a sector can keep the box quiet for seconds between reports.
constexpr uint32_t kBurnReportMs = 10000;
// Quiet periods in a row before the host asks for the final status.
constexpr uint32_t kBurnMissLimit = 5;
// Re-query of the final status: the box answers from memory.
constexpr uint32_t kRequeryMs = 2000;
// Progress packet: number (4), letter, four digits.
constexpr size_t kProgressFrameBytes = kFrameOverhead + 9;
// A burn command that got no valid answer may still have reached the box,
// which then burns: only the box's own refusal proves that it did not start.
bool AnswerLostOnTheLine(ResultCode r) { return r >= rc::kSendHeadError && r <= rc::kPacketNotRecognized; }

}  // namespace

ResultCode BurnP3(uint32_t total, ProgressCallback progress) {
  SetBurnMayStillRun(false);
  const ResultCode r = RunShortCommand(kBurnCommand, kBurnReplyMs);
  // The answer lost on the line: wait under the burn's tag as for a burn that
  // was answered. A repeat of the command is answered as the same command,
  // so the re-query below cannot start a second burn.
  if (r != rc::kSuccess && !AnswerLostOnTheLine(r)) return r;

  // Every busy status and every 'B' packet of the burn's tag keeps the burn
  // waiting, even one that repeats the kilobytes of the last: the box may
  // erase for minutes, and a burn cut short leaves it unbootable. Only
  // silence, broken frames and packets of other tags count as misses.
  PacketRecord reply;
  for (;;) {
    uint32_t misses = 0;
    while (misses < kBurnMissLimit) {
      if (ReceivePacket(reply, LineLimit(kBurnReportMs, kProgressFrameBytes)) != rc::kSuccess) {
        ++misses;
        continue;
      }
      if (IsCurrentStatus(reply)) {
        const uint8_t code = reply.payload[0];
        if (code == kStatusAllDone) {
          ReportPercent(progress, 100);
          return rc::kSuccess;
        }
        if (code == kStatusError) {
          // A refusal numbered 0 must not pass for a finished burn.
          const uint32_t value = GetBe32(reply.payload.data() + 1);
          return value == 0 ? rc::kBurnError : static_cast<ResultCode>(value);
        }
        if (code == kStatusBusy) {
          misses = 0;
          continue;
        }
      } else if (IsCurrentData(reply) && reply.length >= 5) {
        const uint8_t letter = reply.payload[4];
        if (letter == 'B') {
          const size_t digits = std::min<size_t>(4, reply.length - 5);
          ReportPercent(progress, BurnPercent(ParseKilobytes(reply.payload.data() + 5, digits), total));
          misses = 1;  // a report restarts the count, and itself counts as one quiet period
          continue;
        }
        if (letter == 'F') {
          ReportPercent(progress, 100);
          return rc::kSuccess;
        }
        if (letter == 'E') return rc::kBurnError;
      }
      ++misses;
    }

    // Five quiet periods: ask the box under the burn's own tag how it ended.
    uint8_t status = 0;
    const ResultCode q = RequeryCommand(kBurnCommand, kRequeryMs, &status);
    if (q != rc::kSuccess) {
      // Unanswered, the box may be burning behind a bad line: it is sent
      // nothing more. Its refusal is its own word that it is not.
      if (!IsBoxCode(q)) SetBurnMayStillRun(true);
      return q;
    }
    // Busy means the burn still runs: go back to waiting for its reports.
    if (status != kStatusBusy) {
      ReportPercent(progress, 100);
      return rc::kSuccess;
    }
  }
}

}  // namespace upg
