// Protocol-2 commands answered by one letter (address, move) and the reboot,
// which is answered by nothing but the box restarting.
#include "link/clock.h"
#include "link/port_ops.h"
#include "ops/transfer_util.h"
#include "ops/transfers.h"
#include "ops/transfers_p2.h"

namespace upg {

namespace {
// The box's command line needs a moment after its last answer before it
// takes a new command.
constexpr uint32_t kP2SettleMs = 100;
// Each typed byte comes back before the next is sent.
constexpr uint32_t kP2EchoMs = 200;
constexpr uint32_t kAddressAnswerMs = 1000;
// A move copies a whole chunk before the box answers.
constexpr uint32_t kMoveAnswerMs = 10000;

ResultCode LetterCommandP2(const std::string& text, uint32_t answerMs) {
  const ResultCode r = OpenCommandP2(text);
  if (r != rc::kSuccess) return r;
  uint8_t letter = 0;
  if (!ReadLetterP2(&letter, answerMs)) return rc::kTimeout;
  return letter == kP2Accept ? rc::kSuccess : rc::kTargetError;
}
}  // namespace

ResultCode OpenCommandP2(const std::string& text, bool* endWritten) {
  GetClock().sleepMs(kP2SettleMs);
  PortPurge();
  int written = 0;
  const int n = static_cast<int>(text.size());
  const ResultCode r = PortWriteEcho(text.c_str(), n, LineLimit(kP2EchoMs, 1, 1), &written);
  if (endWritten != nullptr) *endWritten = written == n;
  return r == rc::kSuccess ? rc::kSuccess : rc::kSendCommandError;
}

bool ReadLetterP2(uint8_t* letter, uint32_t limitMs, size_t bytesJustWritten) {
  return PortReadExact(letter, 1, LineLimit(limitMs, 1, bytesJustWritten)) == 0;
}

ResultCode SetAddressP2(uint32_t address) {
  return LetterCommandP2(FormatCommand("address %u\r", address), kAddressAnswerMs);
}

ResultCode MoveChunkP2(uint32_t chunkId, uint32_t second) {
  return LetterCommandP2(FormatCommand("move %u %u\r", chunkId, second), kMoveAnswerMs);
}

ResultCode RebootP2() {
  // No pause: the box is idle after the burn and restarts without answering.
  PortPurge();
  const char text[] = "reboot\r";
  if (PortWriteEcho(text, static_cast<int>(sizeof text - 1), LineLimit(kP2EchoMs, 1, 1)) != rc::kSuccess) {
    return rc::kSendCommandError;
  }
  return rc::kSuccess;
}

}  // namespace upg
