// Protocol-3 dump: the host asks for each packet by number; packet 0 carries
// the size, the rest carry up to 1 KiB of flash each.
#include <cstdint>
#include <cstring>

#include "link/byte_order.h"
#include "link/port_ops.h"
#include "ops/stall_watch.h"
#include "ops/transfers.h"
#include "ops/transfer_trail.h"
#include "ops/transfer_util.h"
#include "ops/transfers_p3.h"

namespace upg {

namespace {
constexpr uint32_t kDumpReplyMs = 1000;
// The box reads 1 KiB of flash and frames it before the reply starts.
constexpr uint32_t kDumpPacketMs = 2000;
constexpr size_t kDumpPieceBytes = 1024;
// Stands in for the size until the box's size packet arrives.
constexpr uint32_t kPlaceholderTotal = 0x200000;
}  // namespace

ResultCode DumpP3(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                  CancelCallback cancel, uint32_t start, uint32_t length) {
  if (size != nullptr) *size = 0;
  const ResultCode r = RunShortCommand(FormatCommand("dump %u %u\r", start, length), kDumpReplyMs);
  if (r != rc::kSuccess) return r;

  uint64_t total = kPlaceholderTotal;
  uint64_t received = 0;
  uint32_t expected = 0;  // packet 0 is the size packet
  MissTrail trail("\r\n->Warning:dump packet:%u Error! Retry.");
  StallWatch watch(kTransferStallLimitMs);
  watch.report(0);
  PacketRecord reply;
  const uint32_t limit = LineLimit(kDumpPacketMs, kFrameOverhead + 4 + kDumpPieceBytes, kNumberFrameBytes);
  while (received < total) {
    if (CancelAsked(cancel)) {
      SendStatusPacket(kStatusCancel, 0);
      return rc::kUserCancelled;
    }
    if (trail.misses() > 0) PortPurgeTx();
    if (SendNumberPacket(expected) != rc::kSuccess) return rc::kSendPacketError;

    if (ReceivePacket(reply, limit) == rc::kSuccess) {
      if (IsCurrentStatus(reply)) {
        const uint8_t code = reply.payload[0];
        if (code == kStatusError) {
          // A refusal numbered 0 is still a refusal: the buffer holds nothing useful.
          const uint32_t value = GetBe32(reply.payload.data() + 1);
          return value == 0 ? rc::kTargetError : static_cast<ResultCode>(value);
        }
        if (code == kStatusAllDone) return rc::kStbNotDumpAll;
      } else if (IsCurrentData(reply)) {
        const uint32_t number = GetBe32(reply.payload.data());
        if (number == 0 && expected == 0 && reply.length >= 8) {
          const uint32_t announced = GetBe32(reply.payload.data() + 4);
          if (announced == 0) return rc::kGenericError;
          // Refuse before anything is written rather than stop half-way;
          // the box is told, as for a cancel, so it leaves its data phase.
          if (announced > capacity || announced > static_cast<uint32_t>(INT32_MAX)) {
            SendStatusPacket(kStatusCancel, 0);
            return rc::kDumpLenError;
          }
          total = announced;
          if (size != nullptr) *size = static_cast<int>(announced);
          expected = 1;
          watch.report(1);
          continue;
        }
        if (number == expected && expected >= 1) {
          const size_t count = reply.length - 4;
          if (received + count > capacity) {
            SendStatusPacket(kStatusCancel, 0);
            return rc::kDumpLenError;
          }
          std::memcpy(buffer + received, reply.payload.data() + 4, count);
          received += count;
          ++expected;
          watch.report(int64_t(received) + 1);
          trail.success();
          ReportPercent(progress, PercentOf(received, total));
          continue;
        }
      }
    }
    trail.miss(expected);
    if (watch.stalled()) {
      SendStatusPacket(kStatusCancel, 0);
      return rc::kTimeout;
    }
  }
  return rc::kSuccess;
}

}  // namespace upg
