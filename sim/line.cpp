#include "sim/line.h"

#include <thread>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

namespace upg::sim {
namespace {

volatile std::sig_atomic_t gStop = 0;

// While the host has closed the slave, the master keeps reporting a hang-up;
// this is how often we look whether someone opened it again.
constexpr auto kReopenPoll = std::chrono::milliseconds(5);
// Rate assumed before the host has configured the line at all.
constexpr uint32_t kDefaultRate = 115200;

timespec ToTimespec(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

void Line::RequestStop() { gStop = 1; }

Line::Line(LineSettings settings) : settings_(settings) {}

Line::~Line() {
  if (master_ >= 0) close(master_);
}

std::string Line::Open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::system_error(errno, std::generic_category(), "grantpt/unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0)
    throw std::system_error(errno, std::generic_category(), "ptsname");
  return name;
}

void Line::CheckStop() const {
  if (gStop) throw StopRequested();
}

uint32_t Line::HostRate() const {
  // Termios requests on a pty master act on the slave, i.e. on what the host
  // configured; TCGETS2 also carries rates without a Bxxx constant.
  struct termios2 t {};
  if (ioctl(master_, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

bool Line::RateMatches() const {
  return settings_.fixedBaud == 0 || HostRate() == settings_.fixedBaud;
}

Clock::duration Line::CharTime() const {
  uint32_t rate = HostRate();
  if (rate == 0) rate = settings_.fixedBaud ? settings_.fixedBaud : kDefaultRate;
  struct termios2 t {};
  int stopBits = 1;
  if (ioctl(master_, TCGETS2, &t) == 0 && (t.c_cflag & CSTOPB)) stopBits = 2;
  // A pty forgets PARENB, so the parity we were told decides the frame size.
  int bits = 1 + 8 + (settings_.parity == Parity::None ? 0 : 1) + stopBits;
  return std::chrono::nanoseconds(static_cast<int64_t>(bits) * 1000000000LL / rate);
}

void Line::Stamp(const uint8_t* data, size_t n, TimePoint readAt) {
  if (!RateMatches()) {
    // The host talks at a rate we are not listening at: all we hear is noise.
    if (onNote) onNote("ignored " + std::to_string(n) + " bytes at host rate " + std::to_string(HostRate()));
    return;
  }
  if (onHeard) onHeard({data, n});
  if (!settings_.pacing) {
    for (size_t i = 0; i < n; ++i) rx_.push_back({data[i], readAt, false});
    return;
  }
  auto ct = CharTime();
  for (size_t i = 0; i < n; ++i) {
    rxFree_ = std::max(rxFree_, readAt) + ct;
    rx_.push_back({data[i], rxFree_, false});
  }
}

void Line::Pump(TimePoint until) {
  CheckStop();
  pollfd p{master_, POLLIN, 0};
  timespec ts = ToTimespec(until - Clock::now());
  sigset_t none;
  sigemptyset(&none);
  int n = ppoll(&p, 1, &ts, &none);
  if (n < 0) {
    if (errno == EINTR) {
      CheckStop();
      return;
    }
    throw std::system_error(errno, std::generic_category(), "ppoll");
  }
  if (n == 0) return;
  if (p.revents & POLLIN) {
    uint8_t buf[4096];
    ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
      Stamp(buf, static_cast<size_t>(got), Clock::now());
      return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    throw HostClosed();
  }
  if (p.revents & (POLLHUP | POLLERR)) throw HostClosed();
}

void Line::WaitForHost() {
  rx_.clear();
  while (true) {
    CheckStop();
    pollfd p{master_, POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n >= 0 && !(p.revents & (POLLHUP | POLLERR))) return;
    timespec ts = ToTimespec(kReopenPoll);
    sigset_t none;
    sigemptyset(&none);
    ppoll(nullptr, 0, &ts, &none);
  }
}

bool Line::Sift(size_t n) {
  bool kept = true;
  for (size_t i = 0; i < n && i < rx_.size();) {
    if (rx_[i].sifted || !loseIncoming || !loseIncoming(rx_[i].byte)) {
      rx_[i++].sifted = true;
      continue;
    }
    rx_.erase(rx_.begin() + static_cast<std::ptrdiff_t>(i));
    kept = false;
  }
  return kept;
}

std::optional<uint8_t> Line::ReadByte(TimePoint deadline) {
  while (true) {
    if (!rx_.empty()) {
      auto now = Clock::now();
      if (rx_.front().arrival <= now) {
        if (!Sift(1)) continue;
        uint8_t b = rx_.front().byte;
        lastTaken_ = rx_.front().arrival;
        rx_.pop_front();
        return b;
      }
      if (deadline <= now) return std::nullopt;
      Pump(std::min(rx_.front().arrival, deadline));
      continue;
    }
    if (deadline <= Clock::now()) return std::nullopt;
    Pump(deadline);
  }
}

bool Line::ReadExact(uint8_t* dst, size_t n, TimePoint deadline) {
  if (n == 0) return true;
  // Wait once, for the arrival of the last byte, rather than once per byte:
  // fewer wake-ups, and less exposure to a busy machine's scheduling delays.
  // A byte lost on the way means waiting again for one more.
  while (true) {
    while (rx_.size() < n) {
      if (Clock::now() >= deadline) break;
      Pump(deadline);
    }
    if (rx_.size() < n || rx_[n - 1].arrival > deadline) break;
    TimePoint last = rx_[n - 1].arrival;
    while (Clock::now() < last) Pump(last);
    if (!Sift(n)) continue;
    for (size_t i = 0; i < n; ++i) {
      dst[i] = rx_.front().byte;
      rx_.pop_front();
    }
    lastTaken_ = last;
    return true;
  }
  // Not all there in time: take what has arrived, as a real line would.
  while (!rx_.empty() && rx_.front().arrival <= Clock::now())
    if (Sift(1)) rx_.pop_front();
  return false;
}

std::vector<uint8_t> Line::Queued() const {
  std::vector<uint8_t> out;
  for (const auto& r : rx_) out.push_back(r.byte);
  return out;
}

void Line::DiscardInput() {
  // Take in whatever the pty holds right now, then forget all of it.
  Pump(Clock::now());
  rx_.clear();
}

void Line::Sleep(std::chrono::milliseconds ms) {
  auto until = Clock::now() + ms;
  while (Clock::now() < until) Pump(until);
}

void Line::SleepAlone(std::chrono::milliseconds ms) {
  const auto until = Clock::now() + ms;
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
    CheckStop();
  }
}

void Line::Write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!RateMatches()) return;
  std::vector<TimePoint> due(bytes.size());
  auto now = Clock::now();
  if (settings_.pacing) {
    // Each byte is handed over when its last bit would have reached the host.
    auto ct = CharTime();
    auto t = std::max(txFree_, now);
    for (auto& d : due) d = (t += ct);
    txFree_ = t;
  } else {
    std::fill(due.begin(), due.end(), now);
  }
  size_t i = 0;
  while (i < bytes.size()) {
    now = Clock::now();
    size_t end = i;
    while (end < bytes.size() && due[end] <= now) ++end;
    if (end == i) {
      Pump(due[i]);
      continue;
    }
    ssize_t w = write(master_, bytes.data() + i, end - i);
    if (w > 0) {
      i += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // The host is not reading; wait for room while still receiving.
      pollfd p{master_, POLLOUT | POLLIN, 0};
      timespec ts = ToTimespec(std::chrono::milliseconds(10));
      sigset_t none;
      sigemptyset(&none);
      int n = ppoll(&p, 1, &ts, &none);
      CheckStop();
      if (n > 0 && (p.revents & POLLIN)) Pump(Clock::now());
      if (n > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) throw HostClosed();
      continue;
    }
    throw HostClosed();
  }
}

}  // namespace upg::sim
