#pragma once
// The protocol-2 box: typed commands echoed character by character, then
// raw bytes with single-letter answers and CRC-32 checksums.
#include "sim/box_state.h"
#include "sim/command_input.h"

namespace upg::sim {

class P2Front {
 public:
  // `version`: what the box announces (0: nothing; it then behaves as 2.0).
  P2Front(BoxState& box, uint32_t version);
  void Run();
  void HostGone();

 private:
  void Execute(const std::string& line);
  void Letter(char c, unsigned traits, std::string_view what);
  void VersionReply();
  void TransferRaw(uint32_t n);
  void Burn();
  void DumpStream();
  void DumpPackets(uint32_t start, uint32_t length);
  bool WaitForLetter(uint8_t& got, std::chrono::milliseconds limit);

  BoxState& box_;
  uint32_t version_;
  CommandInput in_;
};

}  // namespace upg::sim
