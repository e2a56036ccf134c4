#pragma once
// The one interface between the library and a serial device: termios in
// serial_port_posix.cpp, Win32 communications in serial_port_win32.cpp, the
// build picks one. Nothing above link/ includes a platform header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace upg {

enum class Parity : int { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };  // Windows codes

struct LineSettings {
  int baud = 115200;
  int parity = 2;      // Windows parity code 0..4
  int stopSel = 1;     // 1: one stop bit, anything else: two
  // Start bit + 8 data bits + parity bit + stop bits.
  int bitsPerChar() const { return 1 + 8 + (parity != 0 ? 1 : 0) + (stopSel == 1 ? 1 : 2); }
  // Microseconds one character occupies on the line.
  double charTimeUs() const { return baud > 0 ? bitsPerChar() * 1e6 / baud : 0.0; }
};

// Why an open failed, in terms every platform can fill: the POSIX port from
// errno and the exclusive lock, a Win32 port from GetLastError
// (ERROR_ACCESS_DENIED is what Windows reports for a port in use, so it maps
// to InUse there; ERROR_FILE_NOT_FOUND to NoSuchDevice).
enum class OpenFailure {
  None,              // the last open succeeded (or none was tried)
  PermissionDenied,  // the user may not open the device
  InUse,             // another program holds the device
  NoSuchDevice,      // nothing by that name
  Other,
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens the device exclusively with the given line settings. false on any
  // failure, with the reason in openFailure().
  virtual bool open(const std::string& device, const LineSettings& line) = 0;
  OpenFailure openFailure() const { return openFailure_; }
  virtual bool close() = 0;                 // always true
  virtual bool isOpen() const = 0;
  // Writes all n bytes, waiting at most limitMs for the driver to take them.
  // Returns the count written (fewer than n on failure or time-out).
  virtual size_t write(const uint8_t* bytes, size_t n, uint32_t limitMs) = 0;
  virtual size_t queuedCount() = 0;         // received bytes waiting
  virtual size_t read(uint8_t* buf, size_t n) = 0;  // no waiting, only what is queued
  // Waits until n bytes are queued (or limitMs passes), then takes all n.
  // Consumes nothing unless all n arrived. n = 0 succeeds at once. A limit
  // of 0 does not wait but still takes n bytes that are already queued.
  // Fails at once when the device hangs up.
  virtual bool readExact(uint8_t* buf, size_t n, uint32_t limitMs) = 0;
  // Waits until at least one byte is queued or limitMs passes; true if one is.
  // Returns false at once when the device hangs up (an unplugged adapter, a
  // closed pty), so a caller that sees it fail before its limit knows that no
  // byte will come.
  virtual bool waitReadable(uint32_t limitMs) = 0;
  virtual bool purgeTx() = 0;
  virtual bool purgeRx() = 0;
  bool purge() { return purgeRx() || purgeTx(); }
  virtual const LineSettings& line() const = 0;
  virtual std::string deviceName() const = 0;

 protected:
  OpenFailure openFailure_ = OpenFailure::None;  // set by open()
};

std::unique_ptr<SerialPort> MakePlatformSerialPort();
// The device COMn opens when the settings name none: /dev/ttyS<n-1> on
// Linux, \\.\COMn on Windows (the form that also reaches COM10 and above).
std::string PlatformPortDevice(int portNumber);

}  // namespace upg
