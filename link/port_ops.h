#pragma once
// The library-level port operations over the one process-wide SerialPort.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "link/result_codes.h"
#include "link/serial_port.h"

namespace upg {

// COMn -> device path. Entries come from the [Ports] section of the settings;
// a number without entry opens PlatformPortDevice(n).
void SetPortDeviceMap(std::map<int, std::string> map);
std::map<int, std::string> PortDeviceMap();
std::string DeviceForPort(int portNumber);

// An explicit device path (a USB adapter, the simulated box's pty) used by
// PortOpen instead of the COM number mapping while it is non-empty.
void SetExplicitDevice(std::string device);
std::string ExplicitDevice();

// Tests install a factory for fake ports; nullptr restores the platform port.
void SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory);

ResultCode PortOpen(int portNumber, int baud, int parity, int stopSel);  // 0 or 2
// Why the last PortOpen or PortOpenDevice gave 2, and the device it tried
// (OpenFailure::None after a success).
struct OpenFailureInfo {
  OpenFailure reason = OpenFailure::None;
  std::string device;
};
OpenFailureInfo LastOpenFailure();
// "permission denied", "in use by another program", "no such device", or
// empty when there is nothing more to say.
const char* OpenFailureWords(OpenFailure reason);
ResultCode PortOpenDevice(const std::string& device, int baud, int parity, int stopSel);
ResultCode PortClose();                                   // 0
size_t PortRead(uint8_t* buf, size_t n);                  // no waiting
int PortReadExact(uint8_t* buf, size_t n, uint32_t limitMs);  // 0 ok, 1 failed (a flag)
bool PortWaitReadable(uint32_t limitMs);
size_t PortWrite(const uint8_t* bytes, size_t n);
size_t PortWriteByte(uint8_t b);
// Writes the text byte by byte, each echoed by the box within limitMs.
// 0; 3 write failed; 23 echo missing; 4 echo differs. written, when given,
// receives how many bytes left us (an echo that failed still counts its byte).
ResultCode PortWriteEcho(const char* text, int n, uint32_t limitMs, int* written = nullptr);
int PortPurge();    // 0 on success, 1 on failure
int PortPurgeTx();
SerialPort* CurrentPort();  // nullptr while closed

// A time limit the line can keep: max(the protocol's limit, the time the line
// needs for the bytes we may still be sending plus those we await, plus a
// margin). At 115200 the protocol's own limits already cover the line time;
// at 9600 with parity a 1 KiB frame alone takes 1.18 s.
uint32_t LineLimit(uint32_t protocolMs, size_t bytesAwaited, size_t bytesInFlight = 0);

// Trace of every byte crossing the line, for --trace. dir is '>' (to the box)
// or '<' (from the box). Called on the job thread.
using TraceSink = std::function<void(char dir, const uint8_t* bytes, size_t n)>;
void SetTraceSink(TraceSink sink);

}  // namespace upg
