#pragma once
// The termios port with its modem-control calls in the caller's hands: a pty
// has no modem lines, so a test plays them to see what the port does to DTR
// and RTS.
#include <functional>
#include <memory>

#include "link/serial_port.h"

namespace upg {

// One modem-line ioctl (TIOCMGET, TIOCMBIC, TIOCMBIS, TIOCMSET) on fd; returns
// what ioctl would.
using ModemLineCall = std::function<int(int fd, unsigned long request, int* lines)>;

std::unique_ptr<SerialPort> MakePosixSerialPort(ModemLineCall modemLines);

}  // namespace upg
