#include "tests/support/fake_port.h"

#include <algorithm>

#include "link/clock.h"
#include "link/port_ops.h"

namespace upg::test {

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
  if (failOpen) return false;
  openedDevice = device;
  line_ = line;
  open_ = true;
  ++openCount;
  return true;
}

bool FakePort::close() {
  open_ = false;
  return true;
}

size_t FakePort::write(const uint8_t* bytes, size_t n, uint32_t /*limitMs*/) {
  if (!open_ || failWrites) return 0;
  hostWritten.insert(hostWritten.end(), bytes, bytes + n);
  if (onHostWrite) onHostWrite(*this, std::span<const uint8_t>(bytes, n));
  return n;
}

size_t FakePort::queuedCount() {
  const uint64_t now = GetClock().nowMs();
  size_t count = 0;
  while (count < rx_.size() && rx_[count].at <= now) ++count;
  return count;
}

size_t FakePort::read(uint8_t* buf, size_t n) {
  if (!open_) return 0;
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
  while (clock.nowMs() < deadline) {
    if (queuedCount() >= n) return true;
    // Jump to the next arrival (or the deadline): nothing changes in between.
    uint64_t next = deadline;
    if (rx_.size() > queuedCount()) next = std::min(next, rx_[queuedCount()].at);
    const uint64_t now = clock.nowMs();
    clock.sleepMs(static_cast<uint32_t>(std::max<uint64_t>(next - now, 1)));
  }
  return false;
}

bool FakePort::readExact(uint8_t* buf, size_t n, uint32_t limitMs) {
  if (n == 0) return true;
  if (!open_ || !waitFor(n, limitMs)) return false;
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
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(arrived));
  return true;
}

namespace {

// What PortOpen owns: forwards everything to the test's FakePort, so the test
// keeps its port (and its script) across opens and closes.
class FakePortProxy : public SerialPort {
 public:
  explicit FakePortProxy(FakePort* port) : port_(port) {}
  bool open(const std::string& d, const LineSettings& l) override { return port_->open(d, l); }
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
  SetPortFactory([port]() -> std::unique_ptr<SerialPort> { return std::make_unique<FakePortProxy>(port); });
}

FakeLinkGuard::FakeLinkGuard(FakeClock& clock, FakePort& port) {
  SetClock(&clock);
  InstallFakePort(&port);
}

FakeLinkGuard::~FakeLinkGuard() {
  PortClose();
  SetPortFactory(nullptr);
  SetClock(nullptr);
}

}  // namespace upg::test
