#pragma once
// Platform concerns the front ends need, kept behind small interfaces:
// platform_posix.cpp and platform_win32.cpp.
#include <functional>
#include <string>
#include <vector>

namespace upg {

struct SerialDeviceInfo {
  std::string path;         // /dev/ttyUSB0, or COM5 on Windows
  int comNumber = 0;        // the COMn that maps to it, 0 when none
  std::string vendorId, productId, serial, description;  // USB adapters only
};
std::vector<SerialDeviceInfo> ListSerialDevices();

// What a user refused access to `device` can do about it, in one sentence,
// or empty when the platform has nothing to suggest. On Linux: the group
// that owns the device, and how to join it.
std::string DeviceAccessHint(const std::string& device);

// Console interrupt handling (Ctrl-C, SIGTERM, SIGHUP; on Windows Ctrl-C,
// Ctrl-Break and the console closing). The handler runs on a
// normal thread, not in signal context. While held, interrupts are remembered
// and delivered when released.
void InstallInterruptHandler(std::function<void()> onInterrupt);
void HoldInterrupts(bool hold);
bool InterruptPending();
// How many interrupts arrived while held, since the hold began. A user who
// presses Ctrl-C again during a burn wants to stop waiting, which only the
// front end may decide: the interrupts themselves stay held.
int HeldInterruptCount();

// Whether standard error is a terminal that takes the progress bar's
// line-redrawing escape sequences.
bool StderrIsTerminal();

}  // namespace upg
