#pragma once
// The Linux side of the platform interface, where tests need more than the
// interface offers.
#include <string>
#include <vector>

#include "link/platform.h"

namespace upg {

// ListSerialDevices over another copy of /sys/class/tty, so a test can list a
// device tree it made itself.
std::vector<SerialDeviceInfo> ListSerialDevicesIn(const std::string& ttyClassDir);

}  // namespace upg
