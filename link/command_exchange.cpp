#include "link/command_exchange.h"

#include <cstring>

#include "link/byte_order.h"
#include "link/library.h"
#include "link/packet.h"
#include "link/port_ops.h"

namespace upg {
namespace {

constexpr int kAttempts = 5;

// Status codes the box uses for "done".
bool IsDoneCode(uint8_t code) { return code == 0 || code == 2 || code == 3; }

size_t CommandFrameSize(const char* text) { return kPacketHeaderSize + std::strlen(text) + kCrcSize; }

// The reply limit covers the line time of the command still leaving us and of
// the reply's start (its header), so slow lines do not miss the answer. This
// is the one place a command's reply limit is stretched: callers pass the
// box's own time, and ReceivePacket stretches the payload's limit itself.
uint32_t ReplyLimit(uint32_t limitMs, const char* text, size_t replyBytes) {
  return LineLimit(limitMs, replyBytes, CommandFrameSize(text));
}

// A code-1 status carries the failure's number. A number 0 says nothing about
// what went wrong, but the box still refused the command: never let it pass
// as success (a refused "move" would otherwise be burned as done).
ResultCode FailureNumber(const PacketRecord& reply) {
  const uint32_t number = GetBe32(reply.payload.data() + 1);
  return number == 0 ? rc::kTargetError : static_cast<ResultCode>(number);
}

// Judges a reply to a status command. Returns true when the exchange ends
// (result holds its outcome), false when the attempt failed with result.
bool JudgeStatusReply(const PacketRecord& reply, uint8_t* status, ResultCode& result) {
  if (reply.type != kStatusPacket || reply.commandTag != CurrentCommandTag() || reply.length != 5) {
    result = rc::kPacketNotRecognized;
    return false;
  }
  const uint8_t code = reply.payload[0];
  if (status != nullptr) *status = code;
  if (IsDoneCode(code)) {
    result = rc::kSuccess;
    return true;
  }
  result = FailureNumber(reply);
  return IsBoxCode(result);
}

// The trail the technician sees: the first failure with its message, a dot
// for each further one.
void LogFailedAttempt(int attempt, ResultCode result, const char* text) {
  if (attempt == 0 && result != rc::kSuccess) {
    char message[kMessageBufferSize] = "";
    LookupMessage(result, message);
    LibLog(0, "\r\n->Error:%s in execute command:%s Retry.", message, text);
  } else {
    LibLog(0, "%s", ".");
  }
}

}  // namespace

ResultCode RunCommand(const char* text, uint32_t limitMs, uint8_t* status) {
  PortPurge();
  ResultCode result = rc::kSuccess;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    result = SendCommandPacket(text, attempt > 0);
    PacketRecord reply;
    if (result == rc::kSuccess) result = ReceivePacket(reply, ReplyLimit(limitMs, text, kStatusFrameBytes));
    if (result == rc::kSuccess && JudgeStatusReply(reply, status, result)) {
      if (result == rc::kSuccess && attempt > 0) LibLog(0, "%s", "OK");
      return result;
    }
    LogFailedAttempt(attempt, result, text);
  }
  return result;
}

ResultCode RunDataCommand(const char* text, uint32_t limitMs, uint8_t* status, uint32_t* length, uint8_t* buffer) {
  PortPurge();
  ResultCode result = rc::kSuccess;
  bool sendAsNew = true;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    result = SendCommandPacket(text, !sendAsNew);
    sendAsNew = false;
    PacketRecord reply;
    if (result == rc::kSuccess) result = ReceivePacket(reply, ReplyLimit(limitMs, text, kPacketHeaderSize));
    if (result == rc::kSuccess) {
      if (reply.commandTag != CurrentCommandTag()) {
        result = rc::kPacketNotRecognized;
      } else if (reply.type == kStatusPacket) {
        const uint8_t code = reply.payload[0];
        if (status != nullptr) *status = code;
        if (code == 3) {
          // Executed, but no data: the box has finished with this tag, so
          // ask again as a new command. Not a line fault, so no log.
          result = rc::kCommandExecuted;
          sendAsNew = true;
          continue;
        }
        if (code == 1) {
          result = FailureNumber(reply);
          if (IsBoxCode(result)) return result;
        } else {
          result = rc::kPacketNotRecognized;
        }
      } else if (reply.type == kDataPacket) {
        // Every data reply starts with a 4-byte packet number; anything
        // shorter is not a reply we understand.
        if (reply.length < 4) {
          result = rc::kPacketNotRecognized;
        } else {
          if (length != nullptr) *length = reply.length;
          if (buffer != nullptr) std::memcpy(buffer, reply.payload.data(), reply.length);
          if (attempt > 0) LibLog(0, "%s", "OK");
          return rc::kSuccess;
        }
      } else {
        result = rc::kPacketNotRecognized;
      }
    }
    LogFailedAttempt(attempt, result, text);
  }
  return result;
}

ResultCode RequeryCommand(const char* text, uint32_t limitMs, uint8_t* status) {
  PortPurge();
  ResultCode result = rc::kSuccess;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    result = SendCommandPacket(text, true);
    PacketRecord reply;
    if (result == rc::kSuccess) result = ReceivePacket(reply, ReplyLimit(limitMs, text, kStatusFrameBytes));
    if (result == rc::kSuccess && JudgeStatusReply(reply, status, result)) return result;
  }
  return result;
}

}  // namespace upg
