/*
 * Keeps a single process-wide serial port and its settings in file-level globals, so every call
 * here acts on the same open device. PortOpen chooses the device: the explicit path if one is set,
 * otherwise the [Ports] map entry, otherwise the platform default. PortOpenDevice then closes any
 * earlier port, builds a new one from the test factory or the platform, and records why an open
 * failed. The read, write and purge calls all go through OpenPort, so while the port is closed
 * they return 0, 1 or false without touching a device. Every byte they move passes to the trace
 * sink.
 */
#include "link/port_ops.h"

#include <cmath>
#include <utility>

#include "link/clock.h"
#include "link/library.h"

namespace upg {
namespace {

// Room on top of the line's own time: thread scheduling on a loaded machine
// plus a USB adapter's latency timer (16 ms by default on FTDI parts), twice.
constexpr uint32_t kLineJitterMs = 40;
// And a tenth more for adapters whose real bit rate runs a little slow.
constexpr double kLineSlack = 1.10;
// A write may take one millisecond per byte plus this before it counts as failed.
constexpr uint32_t kWriteBaseMs = 100;

// Filled by SetPortDeviceMap; DeviceForPort checks it before the platform default.
std::map<int, std::string> g_deviceMap;
std::string g_explicitDevice;
std::function<std::unique_ptr<SerialPort>()> g_portFactory;
TraceSink g_traceSink;
// Owned here; replaced by every PortOpenDevice and released by PortClose or a failed open.
std::unique_ptr<SerialPort> g_port;
// Holds the reason and device of the last failed open; it is reset to None only when an open
// succeeds.
OpenFailureInfo g_openFailure;

void Trace(char dir, const uint8_t* bytes, size_t n) {
  if (g_traceSink && n > 0) g_traceSink(dir, bytes, n);
}

// A port that exists but reports closed counts as absent, just like no port.
SerialPort* OpenPort() { return (g_port && g_port->isOpen()) ? g_port.get() : nullptr; }

}  // namespace

void SetPortDeviceMap(std::map<int, std::string> map) { g_deviceMap = std::move(map); }
std::map<int, std::string> PortDeviceMap() { return g_deviceMap; }

// A map entry wins even for numbers below 1; without one, port 0 or a negative number gives an
// empty path, which PortOpenDevice turns into code 2.
std::string DeviceForPort(int portNumber) {
  auto it = g_deviceMap.find(portNumber);
  if (it != g_deviceMap.end()) return it->second;
  if (portNumber < 1) return {};
  return PlatformPortDevice(portNumber);
}

void SetExplicitDevice(std::string device) { g_explicitDevice = std::move(device); }
std::string ExplicitDevice() { return g_explicitDevice; }

void SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory) { g_portFactory = std::move(factory); }

ResultCode PortOpen(int portNumber, int baud, int parity, int stopSel) {
  const std::string device = g_explicitDevice.empty() ? DeviceForPort(portNumber) : g_explicitDevice;
  return PortOpenDevice(device, baud, parity, stopSel);
}

ResultCode PortOpenDevice(const std::string& device, int baud, int parity, int stopSel) {
  PortClose();
  // Preset to Other so that the early returns (an empty path, a factory that returns null) still
  // report which device was tried.
  g_openFailure = OpenFailureInfo{OpenFailure::Other, device};
  if (device.empty()) return rc::kCannotConnect;
  // A fresh object per open, so a factory installed since the last open applies.
  g_port = g_portFactory ? g_portFactory() : MakePlatformSerialPort();
  if (!g_port) return rc::kCannotConnect;
  LineSettings line;
  line.baud = baud;
  line.parity = parity;
  line.stopSel = stopSel;
  if (!g_port->open(device, line)) {
    g_openFailure.reason = g_port->openFailure();
    g_port.reset();
    // Other and None have empty words, so only the three known reasons are logged.
    if (const char* words = OpenFailureWords(g_openFailure.reason); *words != '\0') {
      LibLog(0, "\r\n->Error:%s: %s\r\n", device.c_str(), words);
    }
    return rc::kCannotConnect;
  }
  g_openFailure = OpenFailureInfo{};
  return rc::kSuccess;
}

OpenFailureInfo LastOpenFailure() { return g_openFailure; }

const char* OpenFailureWords(OpenFailure reason) {
  switch (reason) {
    case OpenFailure::PermissionDenied: return "permission denied";
    case OpenFailure::InUse: return "in use by another program";
    case OpenFailure::NoSuchDevice: return "no such device";
    case OpenFailure::None:
    case OpenFailure::Other: break;
  }
  return "";
}

ResultCode PortClose() {
  if (g_port) {
    g_port->close();
    g_port.reset();
  }
  return rc::kSuccess;
}

SerialPort* CurrentPort() { return OpenPort(); }

size_t PortRead(uint8_t* buf, size_t n) {
  SerialPort* port = OpenPort();
  if (port == nullptr || n == 0) return 0;
  const size_t got = port->read(buf, n);
  Trace('<', buf, got);
  return got;
}

int PortReadExact(uint8_t* buf, size_t n, uint32_t limitMs) {
  if (n == 0) return 0;
  SerialPort* port = OpenPort();
  if (port == nullptr || !port->readExact(buf, n, limitMs)) return 1;
  Trace('<', buf, n);
  return 0;
}

bool PortWaitReadable(uint32_t limitMs) {
  SerialPort* port = OpenPort();
  return port != nullptr && port->waitReadable(limitMs);
}

size_t PortWrite(const uint8_t* bytes, size_t n) {
  SerialPort* port = OpenPort();
  if (port == nullptr || n == 0) return 0;
  // The protocol limit is 1 ms per byte plus 100 ms, stretched by LineLimit for slow lines.
  // Example: 10 bytes at 115200 with even parity give a protocol limit of 110 ms; the line needs
  // about 0.95 ms, and after slack and jitter that is 42 ms, so 110 ms stands.
  const uint32_t limit = LineLimit(static_cast<uint32_t>(n) + kWriteBaseMs, 0, n);
  const size_t written = port->write(bytes, n, limit);
  Trace('>', bytes, written);
  return written;
}

size_t PortWriteByte(uint8_t b) { return PortWrite(&b, 1); }

ResultCode PortWriteEcho(const char* text, int n, uint32_t limitMs, int* written) {
  if (written != nullptr) *written = 0;
  for (int i = 0; i < n; ++i) {
    const auto sent = static_cast<uint8_t>(text[i]);
    if (PortWriteByte(sent) != 1) return rc::kSendDataError;
    // Counted before the echo is awaited, so a missing or wrong echo still counts its byte.
    if (written != nullptr) *written = i + 1;
    uint8_t echo = 0;
    if (PortReadExact(&echo, 1, limitMs) != 0) return rc::kReadDataError;
    if (echo != sent) return rc::kEchoMismatch;
  }
  return rc::kSuccess;
}

int PortPurge() {
  SerialPort* port = OpenPort();
  return (port != nullptr && port->purge()) ? 0 : 1;
}

int PortPurgeTx() {
  SerialPort* port = OpenPort();
  return (port != nullptr && port->purgeTx()) ? 0 : 1;
}

// Example: 9600 baud, even parity, one stop bit gives 11 bits, about 1146 µs per character. 1024
// bytes take about 1173 ms; with 10 % slack that is 1291 ms, and adding 40 ms gives 1331, which
// replaces a 1000 ms protocol limit. With no open port the protocol limit is returned unchanged.
uint32_t LineLimit(uint32_t protocolMs, size_t bytesAwaited, size_t bytesInFlight) {
  SerialPort* port = OpenPort();
  if (port == nullptr) return protocolMs;
  const double lineMs = static_cast<double>(bytesAwaited + bytesInFlight) * port->line().charTimeUs() / 1000.0;
  const double needed = std::ceil(lineMs * kLineSlack) + kLineJitterMs;
  if (needed <= protocolMs) return protocolMs;
  // Capped at 4e9 so the result still fits in uint32_t.
  return needed >= 4.0e9 ? 4000000000u : static_cast<uint32_t>(needed);
}

void SetTraceSink(TraceSink sink) { g_traceSink = std::move(sink); }

}  // namespace upg
