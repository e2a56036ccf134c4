#pragma once
// An in-memory serial line for protocol tests. The host side is the ordinary
// SerialPort interface; the box side is a script: onHostWrite sees each block
// the host writes and answers with reply(). Waiting advances the installed
// clock (a FakeClock in tests) instead of blocking, so a time-out costs
// virtual time only.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "tests/support/fake_clock.h"

namespace upg::test {

// A frame as it crossed the line, decoded without judging it.
struct LineFrame {
  uint8_t type = 0;
  uint8_t blankFlag = 0;
  uint32_t tag = 0;
  uint8_t sequenceByte = 0;
  uint32_t length = 0;              // as declared in the header
  std::vector<uint8_t> payload;     // the bytes that travelled
  bool headerCrcOk = false;
  bool payloadCrcOk = false;
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

// Box-side frame builders (what a box would send).
std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t tag, std::span<const uint8_t> payload, uint8_t sequenceByte = 0,
                                 uint8_t blankFlag = 0, uint32_t declaredLength = UINT32_MAX);
std::vector<uint8_t> StatusFrame(uint32_t tag, uint8_t code, uint32_t number = 0);
std::vector<uint8_t> DataFrame(uint32_t tag, uint32_t number, std::span<const uint8_t> data);
// A blank data packet: only the number travels, declaring 4 + dataLength.
std::vector<uint8_t> BlankDataFrame(uint32_t tag, uint32_t number, uint32_t dataLength);

// Decodes every complete frame in bytes, skipping anything before each magic.
// Stops at the first incomplete frame.
std::vector<LineFrame> DecodeFrames(std::span<const uint8_t> bytes);

class FakePort : public SerialPort {
 public:
  // --- box side ---
  std::function<void(FakePort&, std::span<const uint8_t>)> onHostWrite;
  // Called for each complete frame the host has written (the host writes a
  // frame in several blocks; this sees it whole). Runs after onHostWrite.
  std::function<void(FakePort&, const LineFrame&)> onHostFrame;
  void reply(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0) { reply(std::span<const uint8_t>(bytes), delayMs); }
  // The bytes become readable by the host at now + delayMs (virtual time).
  void reply(std::span<const uint8_t> bytes, uint32_t delayMs = 0);
  void reply(const std::string& text, uint32_t delayMs = 0);
  std::vector<uint8_t> hostWritten;  // everything the host wrote, in order
  void clearHostWritten() { hostWritten.clear(); }
  std::string hostWrittenText() const { return std::string(hostWritten.begin(), hostWritten.end()); }
  size_t pendingReplyCount() const { return rx_.size(); }  // queued or still in flight

  bool failOpen = false;    // open() refuses
  OpenFailure failOpenReason = OpenFailure::Other;  // and says why
  bool failWrites = false;  // write() takes nothing (returns 0)
  int openCount = 0;
  int purgeRxCount = 0;
  std::string openedDevice;

  // --- host side (SerialPort) ---
  bool open(const std::string& device, const LineSettings& line) override;
  bool close() override;
  bool isOpen() const override { return open_; }
  size_t write(const uint8_t* bytes, size_t n, uint32_t limitMs) override;
  size_t queuedCount() override;
  size_t read(uint8_t* buf, size_t n) override;
  bool readExact(uint8_t* buf, size_t n, uint32_t limitMs) override;
  bool waitReadable(uint32_t limitMs) override;
  bool purgeTx() override { return true; }
  // Drops what has arrived by now; bytes still in flight arrive later.
  bool purgeRx() override;
  const LineSettings& line() const override { return line_; }
  std::string deviceName() const override { return openedDevice; }

 private:
  struct TimedByte {
    uint64_t at;
    uint8_t value;
  };
  // Waits (in clock time) until n bytes are readable or limitMs passes.
  bool waitFor(size_t n, uint32_t limitMs);
  void feedFrames(std::span<const uint8_t> bytes);
  std::vector<uint8_t> frameBuffer_;  // host bytes not yet part of a complete frame
  std::deque<TimedByte> rx_;  // kept in arrival order
  LineSettings line_;
  bool open_ = false;
};

// Makes PortOpen/PortOpenDevice create a proxy to `port` (nullptr restores the
// platform port). The FakePort must outlive the proxy's use.
void InstallFakePort(FakePort* port);

// Installs the clock and the port for one test and puts everything back
// (closes the process-wide port, restores factory and real clock) at scope end.
class FakeLinkGuard {
 public:
  FakeLinkGuard(FakeClock& clock, FakePort& port);
  ~FakeLinkGuard();
  FakeLinkGuard(const FakeLinkGuard&) = delete;
  FakeLinkGuard& operator=(const FakeLinkGuard&) = delete;
};

}  // namespace upg::test
