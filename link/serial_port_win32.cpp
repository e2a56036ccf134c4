// The Win32 port: a COM device opened for overlapped I/O, with read time-outs
// that make the driver return at once with what it holds, so waiting is
// done by watching the driver's receive count.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "link/serial_port.h"

namespace upg {
namespace {

// Driver queue sizes asked for at open.
constexpr DWORD kDriverQueueBytes = 10000;
// A write may take this long inside the driver before WriteFile gives up.
constexpr DWORD kWriteTotalTimeoutMs = 5000;
// A read of bytes the driver reported as queued cannot really pend; if a
// driver makes it pend anyway, it gets this long.
constexpr DWORD kPendingReadMs = 2000;
// Ceiling for our own receive buffer; beyond it bytes stay in the driver.
constexpr size_t kMaxBuffered = 1 << 20;

using SteadyClock = std::chrono::steady_clock;

uint32_t ElapsedMs(SteadyClock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// "COM12", "com3" or "\\.\COM12": the name CreateFileA needs. The device
// namespace prefix is what reaches COM10 and above.
std::string DeviceNamespaceName(const std::string& device) {
  if (device.size() > 3 && std::toupper(static_cast<unsigned char>(device[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(device[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(device[2])) == 'M' &&
      std::all_of(device.begin() + 3, device.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "\\\\.\\" + device;
  }
  return device;
}

// A COM port opens for one program at a time: Windows answers a second
// open with ERROR_ACCESS_DENIED, which means "in use", not a missing right.
OpenFailure FailureFor(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return OpenFailure::InUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::NoSuchDevice;
    default: return OpenFailure::Other;
  }
}

class Win32SerialPort : public SerialPort {
 public:
  ~Win32SerialPort() override { close(); }

  bool open(const std::string& device, const LineSettings& line) override {
    close();
    openFailure_ = OpenFailure::Other;
    if (line.baud <= 0) return false;
    const std::string name = DeviceNamespaceName(device);
    HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      openFailure_ = FailureFor(::GetLastError());
      return false;
    }

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once
    timeouts.WriteTotalTimeoutConstant = kWriteTotalTimeoutMs;
    ::SetCommTimeouts(handle, &timeouts);

    readOv_ = OVERLAPPED{};
    writeOv_ = OVERLAPPED{};
    readOv_.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeOv_.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);

    const bool stateOk = WriteLineSettings(handle, line);
    const bool queuesOk = ::SetupComm(handle, kDriverQueueBytes, kDriverQueueBytes) != 0;
    if (!stateOk || !queuesOk || readOv_.hEvent == nullptr || writeOv_.hEvent == nullptr) {
      CloseEvents();
      ::CloseHandle(handle);
      return false;
    }
    handle_ = handle;
    line_ = line;
    device_ = device;
    ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    rx_.clear();
    openFailure_ = OpenFailure::None;
    return true;
  }

  bool close() override {
    if (handle_ == nullptr) return true;
    CloseEvents();
    // The error word also carries line-error flags (CE_RXOVER | CE_RXPARITY
    // is 5), so it cannot tell whether the handle is still ours: only a
    // query refused for an invalid handle means there is nothing to close.
    DWORD errors = 0xFFFFFFFF;
    COMSTAT status{};
    const bool gone = ::ClearCommError(handle_, &errors, &status) == 0 && ::GetLastError() == ERROR_INVALID_HANDLE;
    if (!gone) ::CloseHandle(handle_);
    handle_ = nullptr;
    rx_.clear();
    return true;
  }

  bool isOpen() const override { return handle_ != nullptr; }

  size_t write(const uint8_t* bytes, size_t n, uint32_t limitMs) override {
    if (handle_ == nullptr || n == 0) return 0;
    const DWORD count = static_cast<DWORD>(std::min<size_t>(n, MAXDWORD));
    ::ResetEvent(writeOv_.hEvent);
    DWORD written = 0;
    if (::WriteFile(handle_, bytes, count, &written, &writeOv_)) return written;
    if (::GetLastError() != ERROR_IO_PENDING) return 0;
    if (::WaitForSingleObject(writeOv_.hEvent, limitMs) != WAIT_OBJECT_0) {
      // Left pending, the write would still own the record that the next
      // write reuses: cancel it and wait until the driver lets it go.
      ::CancelIoEx(handle_, &writeOv_);
    }
    // A cancelled write reports what went out before the cancel.
    written = 0;
    ::GetOverlappedResult(handle_, &writeOv_, &written, TRUE);
    return written;
  }

  size_t queuedCount() override {
    if (handle_ == nullptr) return 0;
    Fill();
    return rx_.size() + DriverQueued();
  }

  size_t read(uint8_t* buf, size_t n) override {
    if (handle_ == nullptr) return 0;
    Fill();
    return Take(buf, std::min(n, rx_.size()));
  }

  bool readExact(uint8_t* buf, size_t n, uint32_t limitMs) override {
    if (n == 0) return true;
    if (!WaitFor(n, limitMs)) return false;
    return Take(buf, n) == n;
  }

  bool waitReadable(uint32_t limitMs) override { return WaitFor(1, limitMs); }

  bool purgeTx() override { return handle_ != nullptr && ::PurgeComm(handle_, PURGE_TXCLEAR) != 0; }

  bool purgeRx() override {
    if (handle_ == nullptr) return false;
    rx_.clear();
    return ::PurgeComm(handle_, PURGE_RXCLEAR) != 0;
  }

  const LineSettings& line() const override { return line_; }
  std::string deviceName() const override { return device_; }

 private:
  // 8 data bits, the parity asked for, one or two stop bits; no flow
  // control of any kind, and DTR and RTS off (some adapters wire them to a
  // reset circuit; the box's boot code needs neither).
  static bool WriteLineSettings(HANDLE handle, const LineSettings& line) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(line.baud);
    dcb.fBinary = 1;
    dcb.fParity = line.parity != 0 ? 1 : 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = 8;
    dcb.Parity = static_cast<BYTE>(line.parity);
    dcb.StopBits = line.stopSel == 1 ? ONESTOPBIT : TWOSTOPBITS;
    // A driver that cannot give the line this framing fails here, and the
    // open with it: a box spoken to with the wrong parity reads garbage.
    return ::SetCommState(handle, &dcb) != 0;
  }

  void CloseEvents() {
    for (OVERLAPPED* ov : {&readOv_, &writeOv_}) {
      if (ov->hEvent != nullptr) ::CloseHandle(ov->hEvent);
      ov->hEvent = nullptr;
    }
  }

  size_t DriverQueued() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) return 0;
    return status.cbInQue;
  }

  // Moves what the driver holds into our buffer.
  void Fill() {
    for (;;) {
      const size_t queued = DriverQueued();
      if (queued == 0 || rx_.size() >= kMaxBuffered) return;
      const size_t at = rx_.size();
      rx_.resize(at + queued);
      const size_t got = ReadQueued(&rx_[at], queued);
      rx_.resize(at + got);
      if (got < queued) return;
    }
  }

  size_t ReadQueued(uint8_t* into, size_t n) {
    ::ResetEvent(readOv_.hEvent);
    DWORD got = 0;
    if (::ReadFile(handle_, into, static_cast<DWORD>(n), &got, &readOv_)) return got;
    if (::GetLastError() != ERROR_IO_PENDING) return 0;
    if (::WaitForSingleObject(readOv_.hEvent, kPendingReadMs) != WAIT_OBJECT_0) ::CancelIoEx(handle_, &readOv_);
    got = 0;
    ::GetOverlappedResult(handle_, &readOv_, &got, TRUE);
    return got;
  }

  size_t Take(uint8_t* buf, size_t n) {
    std::copy_n(rx_.begin(), n, buf);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // Polls the driver's receive count every millisecond until n bytes are
  // buffered or the limit passes; consumes nothing.
  bool WaitFor(size_t n, uint32_t limitMs) {
    if (handle_ == nullptr) return false;
    const auto start = SteadyClock::now();
    for (;;) {
      Fill();
      if (rx_.size() >= n) return true;
      if (ElapsedMs(start) >= limitMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  HANDLE handle_ = nullptr;
  OVERLAPPED readOv_{};
  OVERLAPPED writeOv_{};
  LineSettings line_;
  std::string device_;
  std::vector<uint8_t> rx_;
};

}  // namespace

std::string PlatformPortDevice(int portNumber) { return "\\\\.\\COM" + std::to_string(portNumber); }

std::unique_ptr<SerialPort> MakePlatformSerialPort() { return std::make_unique<Win32SerialPort>(); }

}  // namespace upg
