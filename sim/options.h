#pragma once
// box-sim's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/line.h"

namespace upg::sim {

struct BoxOptions {
  int protocol = 3;
  // What a protocol-2 box announces in its "version -r" reply: 0 announces
  // nothing (the reply starts with the table length), 0x21 and up announce
  // 0xB7 <version>. It also picks the dump form: 0x21 and up add the header
  // checksums of the numbered dump packets.
  uint32_t p2Version = 0;
  LineSettings line;
  std::string flashIn, flashOut, logPath;
  std::string bootVersion = "BL-2.10";
  std::vector<FaultOrder> faults;
  double faultRate = 0;
  bool faultRateAll = false;
  uint64_t seed = 1;
  bool once = false;
  // A production line: after its reboot the box goes quiet for this long
  // (unplugged), then a fresh box with the original flash answers on the
  // same pty. 0: the box stays. boxes: how many boxes appear in all (0: no
  // end); after the last one the line stays quiet.
  uint32_t nextBoxAfterMs = 0;
  uint32_t boxes = 0;
};

// nullopt with `error` set on a usage error.
std::optional<BoxOptions> ParseOptions(const std::vector<std::string>& args, std::string& error);
extern const char* const kUsage;

}  // namespace upg::sim
