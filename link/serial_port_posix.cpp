// The termios port. It uses the kernel's termios2 directly (through
// <asm/termbits.h>, which cannot live beside <termios.h>) because only BOTHER
// reaches the bit rates without a Bxxx constant (14400, 56000).
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "link/serial_port_posix.h"

namespace upg {
namespace {

// How much we pull from the driver in one read call.
constexpr size_t kReadChunk = 4096;
// Ceiling for our own receive buffer; beyond it bytes stay in the driver.
constexpr size_t kMaxBuffered = 1 << 20;

using SteadyClock = std::chrono::steady_clock;

int RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The device answers "this ioctl is not mine" (a pty, a driver without modem
// lines): a missing feature, not a failure.
bool NotSupported(int err) { return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP; }

tcflag_t ParityFlags(int parity) {
  switch (static_cast<Parity>(parity)) {
    case Parity::Odd: return PARENB | PARODD;
    case Parity::Even: return PARENB;
    case Parity::Mark: return PARENB | CMSPAR | PARODD;
    case Parity::Space: return PARENB | CMSPAR;
    case Parity::None: break;
  }
  return 0;
}

OpenFailure FailureFor(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return OpenFailure::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK: return OpenFailure::InUse;  // TIOCEXCL held, or our lock
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenFailure::NoSuchDevice;
    default: return OpenFailure::Other;
  }
}

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(ModemLineCall modemLines) : modemLines_(std::move(modemLines)) {}
  ~PosixSerialPort() override { close(); }

  bool open(const std::string& device, const LineSettings& line) override {
    close();
    openFailure_ = OpenFailure::None;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      openFailure_ = FailureFor(errno);
      return false;
    }
    // TIOCEXCL stops other openers (root excepted); the advisory lock also
    // stops a second instance of this tool when it runs as root. The lock
    // comes first: a device another program holds is left exactly as it
    // was, not switched to exclusive mode under that program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(fd);
    if (::ioctl(fd, TIOCEXCL) != 0 && !NotSupported(errno)) return Fail(fd);
    struct termios2 original {};
    if (::ioctl(fd, TCGETS2, &original) != 0) return Fail(fd);  // not a terminal at all

    struct termios2 tio {};
    tio.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT) | ParityFlags(line.parity);
    if (line.stopSel != 1) tio.c_cflag |= CSTOPB;
    tio.c_ispeed = static_cast<speed_t>(line.baud);
    tio.c_ospeed = static_cast<speed_t>(line.baud);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (line.baud <= 0 || ::ioctl(fd, TCSETS2, &tio) != 0) return Fail(fd, &original);

    fd_ = fd;
    original_ = original;
    line_ = line;
    device_ = device;
    SetModemLinesOff();
    SetLowLatency();
    ::ioctl(fd_, TCFLSH, TCIOFLUSH);
    rx_.clear();
    return true;
  }

  bool close() override {
    if (fd_ < 0) return true;
    // Leave the device as we found it, like a terminal program does, except
    // for DTR and RTS: the kernel raised both when it opened the device, and
    // putting them back would pulse a reset wired to either before the
    // hang-up drops them again. They stay off.
    if (haveSerialInfo_) ::ioctl(fd_, TIOCSSERIAL, &originalSerial_);
    ::ioctl(fd_, TCSETS2, &original_);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also drops the flock
    fd_ = -1;
    haveSerialInfo_ = false;
    rx_.clear();
    return true;
  }

  bool isOpen() const override { return fd_ >= 0; }

  size_t write(const uint8_t* bytes, size_t n, uint32_t limitMs) override {
    if (fd_ < 0) return 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, bytes + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN) break;
      // The driver's queue is full: wait for room until the limit.
      const int left = RemainingMs(deadline);
      if (left == 0) break;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, left) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    }
    return done;
  }

  size_t queuedCount() override {
    if (fd_ < 0) return 0;
    Fill();
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) != 0 || pending < 0) pending = 0;
    return rx_.size() + static_cast<size_t>(pending);
  }

  size_t read(uint8_t* buf, size_t n) override {
    if (fd_ < 0) return 0;
    Fill();
    return Take(buf, std::min(n, rx_.size()));
  }

  bool readExact(uint8_t* buf, size_t n, uint32_t limitMs) override {
    if (n == 0) return true;
    if (!WaitFor(n, limitMs)) return false;
    return Take(buf, n) == n;
  }

  bool waitReadable(uint32_t limitMs) override { return WaitFor(1, limitMs); }

  bool purgeTx() override { return fd_ >= 0 && ::ioctl(fd_, TCFLSH, TCOFLUSH) == 0; }

  bool purgeRx() override {
    if (fd_ < 0) return false;
    rx_.clear();
    return ::ioctl(fd_, TCFLSH, TCIFLUSH) == 0;
  }

  const LineSettings& line() const override { return line_; }
  std::string deviceName() const override { return device_; }

 private:
  bool Fail(int fd, const struct termios2* restore = nullptr) {
    openFailure_ = FailureFor(errno);
    if (restore != nullptr) ::ioctl(fd, TCSETS2, restore);
    ::close(fd);
    return false;
  }

  // The box's boot code needs neither line; some adapters wire RTS or DTR to
  // a reset circuit, so both stay off while we talk and after we close.
  // (A device without modem lines, a pty, refuses the call.)
  void SetModemLinesOff() {
    int off = TIOCM_DTR | TIOCM_RTS;
    modemLines_(fd_, TIOCMBIC, &off);
  }

  // FTDI and similar adapters otherwise hold a small reply back for up to
  // 16 ms, about 15 % of the line at 115200. Not every driver allows it.
  void SetLowLatency() {
    struct serial_struct info {};
    if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) return;
    originalSerial_ = info;
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd_, TIOCSSERIAL, &info) == 0) haveSerialInfo_ = true;
  }

  // Pulls whatever the driver holds into our buffer.
  void Fill() {
    uint8_t chunk[kReadChunk];
    while (rx_.size() < kMaxBuffered) {
      const ssize_t r = ::read(fd_, chunk, sizeof chunk);
      if (r > 0) {
        rx_.insert(rx_.end(), chunk, chunk + r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      break;  // EAGAIN (nothing more), EOF or an error
    }
  }

  size_t Take(uint8_t* buf, size_t n) {
    std::copy_n(rx_.begin(), n, buf);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // Waits until n bytes are buffered or the limit passes; consumes nothing.
  bool WaitFor(size_t n, uint32_t limitMs) {
    if (fd_ < 0) return false;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      Fill();
      if (rx_.size() >= n) return true;
      const int left = RemainingMs(deadline);
      if (left == 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, left);
      if (ready < 0 && errno != EINTR) return false;
      // The device went away (adapter unplugged, pty master closed): no byte
      // will come beyond what Fill takes now, and polling again would spin
      // (a hung-up pty reports POLLIN as well, with nothing to read).
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        Fill();
        return rx_.size() >= n;
      }
    }
  }

  int fd_ = -1;
  struct termios2 original_ {};
  struct serial_struct originalSerial_ {};
  bool haveSerialInfo_ = false;
  ModemLineCall modemLines_;
  LineSettings line_;
  std::string device_;
  std::vector<uint8_t> rx_;
};

}  // namespace

std::string PlatformPortDevice(int portNumber) { return "/dev/ttyS" + std::to_string(portNumber - 1); }

std::unique_ptr<SerialPort> MakePosixSerialPort(ModemLineCall modemLines) {
  return std::make_unique<PosixSerialPort>(std::move(modemLines));
}

std::unique_ptr<SerialPort> MakePlatformSerialPort() {
  return MakePosixSerialPort([](int fd, unsigned long request, int* lines) { return ::ioctl(fd, request, lines); });
}

}  // namespace upg
