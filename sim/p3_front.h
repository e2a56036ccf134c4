#pragma once
// The protocol-3 box: commands arrive in framed packets, each answered with a
// packet carrying the command's tag; downloads, dumps and the burn continue
// with data phases of numbered packets.
#include <optional>

#include "sim/box_state.h"
#include "sim/command_input.h"

namespace upg::sim {

class P3Front {
 public:
  P3Front(BoxState& box, uint32_t protocolVersion);
  void Run();           // serves the line until an exception ends it
  void HostGone();      // the host closed the line: forget half-done phases

 private:
  void HandleCommand(const Packet& cmd);
  void SendStatus(uint32_t tag, uint8_t seq, uint8_t code, uint32_t number, unsigned traits, std::string_view what);
  void Download(const Packet& cmd, uint32_t unpacked, uint32_t packedLen, bool packed);
  void Dump(const Packet& cmd, uint32_t start, uint32_t length);
  // `answerLost`: the command's answer was lost, and so are the answers to
  // its repeats while the burn runs.
  void Burn(const Packet& cmd, bool answerLost);
  // True when `in` ends the current data phase (it is kept for the command loop).
  bool EndsPhase(const Input& in, const Packet& cmd);

  BoxState& box_;
  uint32_t version_;
  CommandInput in_;
  std::optional<Input> pending_;
  bool haveLast_ = false;
  uint32_t lastTag_ = 0;
  std::string lastText_;
  Bytes lastPayload_;  // status or data payload of the last answer
  uint8_t lastType_ = kStatusPacket;
};

}  // namespace upg::sim
