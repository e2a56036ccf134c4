#pragma once
// The miss counting shared by the protocol-3 download and dump: the technician
// sees one warning line when a packet has failed three times, a dot for each
// further failure and "OK" once the line recovers. Misses are not reset by a
// success after only one or two of them, so scattered failures still add up
// to the warning.
#include <cstdint>

#include "link/library.h"

namespace upg {

class MissTrail {
 public:
  // warningFormat takes the packet number as its one "%u" argument.
  explicit MissTrail(const char* warningFormat) : warningFormat_(warningFormat) {}

  uint32_t misses() const { return misses_; }

  void miss(uint32_t packetNumber) {
    ++misses_;
    if (misses_ == kWarnAt) {
      LibLog(kTransferLogLevel, warningFormat_, packetNumber);
    } else if (misses_ > kWarnAt) {
      LibLog(kTransferLogLevel, "%s", ".");
    }
  }

  void success() {
    if (misses_ >= kWarnAt) {
      misses_ = 0;
      LibLog(kTransferLogLevel, "%s", "OK");
    }
  }

 private:
  static constexpr uint32_t kWarnAt = 3;
  static constexpr uint32_t kTransferLogLevel = 2;
  const char* warningFormat_;
  uint32_t misses_ = 0;
};

}  // namespace upg
