// Protocol-3 download: numbered data packets of 1024 bytes, each acknowledged
// by number; a lost acknowledgement is asked for again with a number packet
// rather than by re-sending the data.
#include <algorithm>
#include <vector>

#include "compress/pack_cache.h"
#include "link/byte_order.h"
#include "link/clock.h"
#include "link/port_ops.h"
#include "ops/stall_watch.h"
#include "ops/transfer_stats.h"
#include "ops/transfer_trail.h"
#include "ops/transfer_util.h"
#include "ops/transfers_p3.h"

namespace upg {

namespace {
// The box only has to accept the transfer header; it answers at once.
constexpr uint32_t kTransferReplyMs = 1000;
// Per-piece acknowledgement: the box checks and stores 1 KiB before answering.
constexpr uint32_t kPieceAckMs = 1500;
constexpr uint32_t kPieceSize = 1024;
}  // namespace

ResultCode DownloadP3(const uint8_t* data, uint32_t length, ProgressCallback progress,
                      CancelCallback cancel) {
  Clock& clock = GetClock();
  const uint64_t startMs = clock.nowMs();
  RecordTransferStats({});

  // Packing first: a packed download sends fewer bytes, and a box from 3.0 on
  // unpacks it itself. Any failure of packing just means sending unpacked.
  std::vector<uint8_t> packed;
  const ResultCode packResult = PackThroughCache(data, length, packed, cancel);
  if (packResult == rc::kUserCancelled) return rc::kUserCancelled;
  const bool isPacked = packResult == rc::kSuccess && packed.size() <= length;
  const uint8_t* line = isPacked ? packed.data() : data;
  const uint32_t lineLength = isPacked ? static_cast<uint32_t>(packed.size()) : length;

  const std::string command =
      isPacked ? FormatCommand("transfer -z %d %d\r", static_cast<int>(length), static_cast<int>(lineLength))
               : FormatCommand("transfer %d\r", static_cast<int>(length));
  const ResultCode r = RunShortCommand(command, kTransferReplyMs);
  if (r != rc::kSuccess) return r;

  auto finish = [&]() {
    RecordTransferStats({length, lineLength, isPacked, (clock.nowMs() - startMs) / 1000.0});
    return rc::kSuccess;
  };
  if (lineLength == 0) return finish();

  uint32_t sent = 0;
  uint32_t number = 1;
  bool queryNext = false;  // after a miss, ask for the acknowledgement instead of re-sending
  MissTrail trail("\r\n->Warning:download packet:%u Error! Retry.");
  StallWatch watch(kTransferStallLimitMs);
  watch.report(0);
  PacketRecord reply;
  while (sent < lineLength) {
    if (CancelAsked(cancel)) {
      SendStatusPacket(kStatusCancel, 0);
      return rc::kUserCancelled;
    }
    // A packet half-sent before a miss would only garble the next one.
    if (trail.misses() > 0) PortPurgeTx();
    const uint32_t piece = std::min(kPieceSize, lineLength - sent);

    size_t inFlight = 0;
    ResultCode s;
    if (!queryNext) {
      s = SendDataPacket(number, line + sent, piece);
      inFlight = kFrameOverhead + 4 + piece;
    } else {
      s = SendNumberPacket(number);
      inFlight = kNumberFrameBytes;
    }
    if (s != rc::kSuccess) return rc::kSendPacketError;

    bool missed = true;
    if (ReceivePacket(reply, LineLimit(kPieceAckMs, kStatusFrameBytes, inFlight)) == rc::kSuccess &&
        IsCurrentStatus(reply)) {
      const uint8_t code = reply.payload[0];
      const uint32_t value = GetBe32(reply.payload.data() + 1);
      if (code == kStatusAck) {
        missed = false;
        queryNext = false;
        // An acknowledgement of another number leaves this piece to be sent again.
        if (value == number) {
          sent += piece;
          ++number;
          watch.report(sent);
          ReportPercent(progress, PercentOf(sent, lineLength));
        }
        trail.success();
      } else if (code == kStatusAllDone) {
        ReportPercent(progress, 100);
        return finish();
      } else if (code == kStatusError && value >= static_cast<uint32_t>(rc::kStbParamError)) {
        return static_cast<ResultCode>(value);
      }
      // Smaller error numbers are line trouble on the box's side: a miss.
    }
    if (missed) {
      queryNext = true;
      trail.miss(number);
      if (watch.stalled()) {
        // Tell a box that is still listening to leave its data phase.
        SendStatusPacket(kStatusCancel, 0);
        return rc::kTimeout;
      }
    }
  }
  return finish();
}

}  // namespace upg
