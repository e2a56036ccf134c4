// The protocol-3 commands that are a single exchange: address, move, reboot.
#include "link/command_exchange.h"
#include "link/port_ops.h"
#include "ops/transfer_util.h"
#include "ops/transfers_p3.h"

namespace upg {

namespace {
// Setting the address and restarting are immediate on the box.
constexpr uint32_t kAddressReplyMs = 1000;
constexpr uint32_t kRebootReplyMs = 1000;
// A move copies a whole chunk inside the box's memory before it answers.
constexpr uint32_t kMoveReplyMs = 10000;
}  // namespace

ResultCode RunShortCommand(const std::string& text, uint32_t replyMs) {
  return RunCommand(text.c_str(), replyMs, nullptr);
}

ResultCode SetAddressP3(uint32_t address) {
  return RunShortCommand(FormatCommand("address %u\r", address), kAddressReplyMs);
}

ResultCode MoveChunkP3(uint32_t chunkId, uint32_t second) {
  return RunShortCommand(FormatCommand("move %u %u\r", chunkId, second), kMoveReplyMs);
}

ResultCode RebootP3() { return RunShortCommand("reboot\r", kRebootReplyMs); }

}  // namespace upg
