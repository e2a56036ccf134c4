/*
 * Simulates a serial line in memory for host-side protocol tests. Host writes are recorded and
 * shown raw to onHostWrite; they are also put back together into whole frames in frameBuffer_,
 * which lasts across writes, and handed to onHostFrame. Box replies go into rx_ as bytes stamped
 * with an arrival time, and reads see only bytes whose time the installed clock has reached, while
 * waits move the clock forward instead of blocking. The frame codec uses a 19-byte header (magic,
 * type, blank flag, tag, sequence byte, declared length, header CRC), then the payload that is
 * sent and its CRC. InstallFakePort and FakeLinkGuard send the process-wide port factory and clock
 * to one test's FakePort and FakeClock, then put them back.
 */
#include "tests/support/fake_port.h"

#include <algorithm>

#include "link/byte_order.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/port_ops.h"

namespace upg::test {

namespace {
// Header layout: magic at 0-3, type at 4, blank flag at 5, tag at 6-9, sequence byte at 10,
// declared length at 11-14 and the header CRC at 15-18; the multi-byte fields are big-endian.
constexpr size_t kHeader = 19;
constexpr uint8_t kMagic[4] = {'H', 'E', 'A', 'D'};

uint32_t Crc(const uint8_t* p, size_t n) { return Crc32Bitwise(kCrcStart, p, n); }

// Bytes of payload that travel for a header: all of them, except for a blank
// data packet, where only the number does.
size_t TravellingLength(uint8_t type, uint8_t blank, uint32_t length) {
  return (type == 1 && blank != 0) ? 4 : length;
}

// Length of the complete frame at p, 0 if not complete yet, SIZE_MAX if the
// header cannot be a frame the tool would send.
size_t FrameSizeAt(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeader) return 0;
  const size_t travelling = TravellingLength(bytes[4], bytes[5], GetBe32(&bytes[11]));
  // A claimed payload over 1 MiB is treated as not a frame, so noise that looks like a magic is
  // skipped instead of stalling the reader while it waits for more bytes.
  if (travelling > (1u << 20)) return SIZE_MAX;
  // Header, sent payload and 4-byte payload CRC; for example, a status frame with a 5-byte payload
  // takes 19 + 5 + 4 = 28 bytes.
  const size_t total = kHeader + travelling + 4;
  return bytes.size() >= total ? total : 0;
}

size_t FindMagic(std::span<const uint8_t> bytes, size_t from) {
  for (size_t i = from; i + 4 <= bytes.size(); ++i) {
    if (std::equal(kMagic, kMagic + 4, bytes.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  }
  return SIZE_MAX;
}

// Expects f to hold one complete frame as measured by FrameSizeAt; CRC mismatches are recorded in
// the flags, not rejected.
LineFrame DecodeAt(std::span<const uint8_t> f) {
  LineFrame frame;
  frame.type = f[4];
  frame.blankFlag = f[5];
  frame.tag = GetBe32(&f[6]);
  frame.sequenceByte = f[10];
  frame.length = GetBe32(&f[11]);
  // The header CRC covers the 11 bytes from type through declared length, not the magic.
  frame.headerCrcOk = Crc(&f[4], 11) == GetBe32(&f[15]);
  const size_t travelling = TravellingLength(frame.type, frame.blankFlag, frame.length);
  frame.payload.assign(f.begin() + kHeader, f.begin() + static_cast<std::ptrdiff_t>(kHeader + travelling));
  frame.payloadCrcOk = Crc(frame.payload.data(), travelling) == GetBe32(&f[kHeader + travelling]);
  return frame;
}
}  // namespace

// A declaredLength of UINT32_MAX means the payload's own size; any other value is written as
// given, while the payload CRC always covers the bytes actually sent.
std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t tag, std::span<const uint8_t> payload, uint8_t sequenceByte,
                                 uint8_t blankFlag, uint32_t declaredLength) {
  std::vector<uint8_t> f(kHeader);
  std::copy(kMagic, kMagic + 4, f.begin());
  f[4] = type;
  f[5] = blankFlag;
  PutBe32(&f[6], tag);
  f[10] = sequenceByte;
  PutBe32(&f[11], declaredLength == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : declaredLength);
  PutBe32(&f[15], Crc(&f[4], 11));
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t crc[4];
  PutBe32(crc, Crc(payload.data(), payload.size()));
  f.insert(f.end(), crc, crc + 4);
  return f;
}

std::vector<uint8_t> StatusFrame(uint32_t tag, uint8_t code, uint32_t number) {
  // A status payload is 5 bytes: the code, then the number as big-endian.
  uint8_t payload[5] = {code};
  PutBe32(payload + 1, number);
  return EncodeFrame(3, tag, payload);
}

std::vector<uint8_t> DataFrame(uint32_t tag, uint32_t number, std::span<const uint8_t> data) {
  std::vector<uint8_t> payload(4);
  PutBe32(payload.data(), number);
  payload.insert(payload.end(), data.begin(), data.end());
  return EncodeFrame(1, tag, payload);
}

std::vector<uint8_t> BlankDataFrame(uint32_t tag, uint32_t number, uint32_t dataLength) {
  uint8_t payload[4];
  PutBe32(payload, number);
  // Only the 4-byte number is sent, with the blank flag set; for dataLength 1024 the header
  // declares 1028, and TravellingLength lets a decoder read just 4 bytes.
  return EncodeFrame(1, tag, payload, 0, 1, dataLength + 4);
}

std::vector<LineFrame> DecodeFrames(std::span<const uint8_t> bytes) {
  std::vector<LineFrame> frames;
  size_t pos = 0;
  for (;;) {
    const size_t at = FindMagic(bytes, pos);
    if (at == SIZE_MAX) break;
    const size_t size = FrameSizeAt(bytes.subspan(at));
    // An implausible length skips one byte past this magic and searches again; a frame that is not
    // yet complete ends decoding.
    if (size == SIZE_MAX) {
      pos = at + 1;
      continue;
    }
    if (size == 0) break;
    frames.push_back(DecodeAt(bytes.subspan(at, size)));
    pos = at + size;
  }
  return frames;
}

void FakePort::feedFrames(std::span<const uint8_t> bytes) {
  frameBuffer_.insert(frameBuffer_.end(), bytes.begin(), bytes.end());
  for (;;) {
    const size_t at = FindMagic(frameBuffer_, 0);
    if (at == SIZE_MAX) {
      // Keep a possible start of a magic split across writes.
      const size_t keep = std::min<size_t>(frameBuffer_.size(), 3);
      frameBuffer_.erase(frameBuffer_.begin(), frameBuffer_.end() - static_cast<std::ptrdiff_t>(keep));
      return;
    }
    frameBuffer_.erase(frameBuffer_.begin(), frameBuffer_.begin() + static_cast<std::ptrdiff_t>(at));
    const size_t size = FrameSizeAt(frameBuffer_);
    // An incomplete frame stays in the buffer, starting at its magic, until later writes complete
    // it.
    if (size == 0) return;
    if (size == SIZE_MAX) {
      // Dropping the first byte of the false magic lets the next search move past it.
      frameBuffer_.erase(frameBuffer_.begin());
      continue;
    }
    const LineFrame frame = DecodeAt(std::span<const uint8_t>(frameBuffer_).first(size));
    // The frame is decoded into its own object and removed from the buffer before the script runs,
    // so the loop goes on with whatever follows it.
    frameBuffer_.erase(frameBuffer_.begin(), frameBuffer_.begin() + static_cast<std::ptrdiff_t>(size));
    onHostFrame(*this, frame);
  }
}

void FakePort::reply(std::span<const uint8_t> bytes, uint32_t delayMs) {
  const uint64_t at = GetClock().nowMs() + delayMs;
  // Keep arrival order even when a later reply has a shorter delay: a line
  // delivers bytes in sequence.
  const uint64_t earliest = rx_.empty() ? at : std::max(at, rx_.back().at);
  for (uint8_t b : bytes) rx_.push_back({earliest, b});
}

void FakePort::reply(const std::string& text, uint32_t delayMs) {
  reply(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), delayMs);
}

bool FakePort::open(const std::string& device, const LineSettings& line) {
  // The failure reason is reset on every open, to None when the open succeeds.
  openFailure_ = failOpen ? failOpenReason : OpenFailure::None;
  if (failOpen) return false;
  openedDevice = device;
  line_ = line;
  open_ = true;
  // openCount counts successful opens only.
  ++openCount;
  return true;
}

bool FakePort::close() {
  // Closing keeps queued replies and partial frames; read returns nothing until the port is open
  // again.
  open_ = false;
  return true;
}

size_t FakePort::write(const uint8_t* bytes, size_t n, uint32_t /*limitMs*/) {
  // A closed port or failWrites records nothing, calls no script and reports 0 bytes taken.
  if (!open_ || failWrites) return 0;
  hostWritten.insert(hostWritten.end(), bytes, bytes + n);
  if (onHostWrite) onHostWrite(*this, std::span<const uint8_t>(bytes, n));
  // Frame reassembly runs only when a frame script is set, so frameBuffer_ stays empty otherwise.
  if (onHostFrame) feedFrames(std::span<const uint8_t>(bytes, n));
  return n;
}

size_t FakePort::queuedCount() {
  // Arrival times never decrease along the queue (see reply()).
  const uint64_t now = GetClock().nowMs();
  // upper_bound finds the first byte due after now; the bytes before it, all due at or before now,
  // are the readable ones.
  const auto firstLater =
      std::upper_bound(rx_.begin(), rx_.end(), now, [](uint64_t t, const TimedByte& b) { return t < b.at; });
  return static_cast<size_t>(firstLater - rx_.begin());
}

size_t FakePort::read(uint8_t* buf, size_t n) {
  if (!open_) return 0;
  // Only bytes that have already arrived are taken; read never moves the clock.
  const size_t take = std::min(n, queuedCount());
  for (size_t i = 0; i < take; ++i) {
    buf[i] = rx_.front().value;
    rx_.pop_front();
  }
  return take;
}

bool FakePort::waitFor(size_t n, uint32_t limitMs) {
  Clock& clock = GetClock();
  const uint64_t start = clock.nowMs();
  const uint64_t deadline = start + limitMs;
  // What has already arrived is taken even with a limit of 0, as on the real port.
  if (queuedCount() >= n) return true;
  while (clock.nowMs() < deadline) {
    if (queuedCount() >= n) return true;
    // Jump to the next arrival (or the deadline): nothing changes in between.
    uint64_t next = deadline;
    // rx_[queuedCount()] is the earliest byte still in flight, so the clock jumps straight to its
    // arrival or to the deadline, whichever is sooner.
    if (rx_.size() > queuedCount()) next = std::min(next, rx_[queuedCount()].at);
    const uint64_t now = clock.nowMs();
    // Sleeping at least 1 ms means every pass moves the clock forward.
    clock.sleepMs(static_cast<uint32_t>(std::max<uint64_t>(next - now, 1)));
  }
  return false;
}

bool FakePort::readExact(uint8_t* buf, size_t n, uint32_t limitMs) {
  // A zero-length read succeeds even on a closed port.
  if (n == 0) return true;
  if (!open_ || !waitFor(n, limitMs)) return false;
  // waitFor has already made n bytes readable, so read takes all of them.
  return read(buf, n) == n;
}

bool FakePort::waitReadable(uint32_t limitMs) {
  if (!open_) return false;
  if (queuedCount() > 0) return true;
  return waitFor(1, limitMs);
}

bool FakePort::purgeRx() {
  ++purgeRxCount;
  const size_t arrived = queuedCount();
  // Because rx_ is sorted by arrival time, the arrived bytes are a prefix of it; bytes still in
  // flight stay queued.
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(arrived));
  return true;
}

namespace {

// What PortOpen owns: forwards everything to the test's FakePort, so the test
// keeps its port (and its script) across opens and closes.
class FakePortProxy : public SerialPort {
 public:
  explicit FakePortProxy(FakePort* port) : port_(port) {}
  bool open(const std::string& d, const LineSettings& l) override {
    const bool ok = port_->open(d, l);
    // The FakePort's failure reason is copied so callers that hold only the proxy can see why the
    // open failed.
    openFailure_ = port_->openFailure();
    return ok;
  }
  bool close() override { return port_->close(); }
  bool isOpen() const override { return port_->isOpen(); }
  size_t write(const uint8_t* b, size_t n, uint32_t ms) override { return port_->write(b, n, ms); }
  size_t queuedCount() override { return port_->queuedCount(); }
  size_t read(uint8_t* b, size_t n) override { return port_->read(b, n); }
  bool readExact(uint8_t* b, size_t n, uint32_t ms) override { return port_->readExact(b, n, ms); }
  bool waitReadable(uint32_t ms) override { return port_->waitReadable(ms); }
  bool purgeTx() override { return port_->purgeTx(); }
  bool purgeRx() override { return port_->purgeRx(); }
  const LineSettings& line() const override { return port_->line(); }
  std::string deviceName() const override { return port_->deviceName(); }

 private:
  FakePort* port_;
};

}  // namespace

void InstallFakePort(FakePort* port) {
  if (port == nullptr) {
    SetPortFactory(nullptr);
    return;
  }
  // Each port the factory creates is a new proxy that holds the same raw pointer, so every open
  // and close in the code under test reaches this one FakePort.
  SetPortFactory([port]() -> std::unique_ptr<SerialPort> { return std::make_unique<FakePortProxy>(port); });
}

FakeLinkGuard::FakeLinkGuard(FakeClock& clock, FakePort& port) {
  SetClock(&clock);
  InstallFakePort(&port);
}

FakeLinkGuard::~FakeLinkGuard() {
  // The process-wide port is closed while the factory and the FakePort behind it are still in
  // place, and the clock is restored last.
  PortClose();
  SetPortFactory(nullptr);
  SetClock(nullptr);
}

}  // namespace upg::test
