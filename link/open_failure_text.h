#pragma once
// Why a port did not open, in words a user can act on; shared by the CLI's
// error line and the wizard's log.
#include <string>

#include "link/port_ops.h"

namespace upg {

// "/dev/ttyUSB0: permission denied; /dev/ttyUSB0 belongs to group dialout:
// join it with `sudo usermod -aG dialout $USER`, then log in again", or
// "/dev/ttyUSB0: in use by another program"; empty when the port said
// nothing more than that it failed.
std::string OpenFailureText(const OpenFailureInfo& failure);

}  // namespace upg
