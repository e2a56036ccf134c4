// Serial device discovery through sysfs, and console interrupts turned into
// a plain callback on a normal thread.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "link/interrupt_delivery.h"
#include "link/platform.h"
#include "link/platform_posix.h"
#include "link/port_ops.h"

namespace upg {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSysTty = "/sys/class/tty";
// COM numbers we look up when matching a device to its COMn.
constexpr int kHighestComNumber = 256;

// Returns the file's first line with trailing spaces trimmed; a missing file gives an empty
// string.
std::string ReadSysText(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool IsSerialName(const std::string& name) {
  return name.rfind("ttyS", 0) == 0 || name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
}

// A PC's BIOS announces ttyS0..ttyS31 whether or not a UART sits behind them;
// the serial core marks the empty ones with port type 0 (unknown).
bool IsPhantomUart(const fs::path& ttyDir) {
  const std::string type = ReadSysText(ttyDir / "type");
  return !type.empty() && type == "0";
}

// The USB device directory is the nearest ancestor that carries idVendor.
void FillUsbDetails(const fs::path& ttyDir, SerialDeviceInfo& info) {
  std::error_code ec;
  // canonical follows the device link to its real sysfs directory. Up to four levels from there
  // upward are searched, stopping at the root.
  fs::path dir = fs::canonical(ttyDir / "device", ec);
  if (ec) return;
  for (int depth = 0; depth < 4 && !dir.empty() && dir != dir.root_path(); ++depth, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    info.vendorId = ReadSysText(dir / "idVendor");
    info.productId = ReadSysText(dir / "idProduct");
    info.serial = ReadSysText(dir / "serial");
    const std::string maker = ReadSysText(dir / "manufacturer");
    const std::string product = ReadSysText(dir / "product");
    // With maker "M" and product "P" this gives "M P"; either one alone is used as it is, and
    // neither gives an empty description.
    info.description = maker.empty() ? product : (product.empty() ? maker : maker + " " + product);
    return;
  }
}

// Scans COM1 to COM256 through DeviceForPort and returns the first number that maps to path, or 0
// when none does.
int ComNumberFor(const std::string& path) {
  for (int n = 1; n <= kHighestComNumber; ++n) {
    if (DeviceForPort(n) == path) return n;
  }
  return 0;
}

// --- interrupts ---

int g_pipe[2] = {-1, -1};
// Guards creating the pipe, so concurrent installs make only one pipe and one thread.
std::mutex g_installMutex;

void OnSignal(int) {
  // errno is saved and restored because write may change it underneath the interrupted code.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(g_pipe[1], &byte, 1);  // the only safe thing to do here
  errno = saved;
}

void InterruptThread() {
  for (;;) {
    char byte = 0;
    const ssize_t r = ::read(g_pipe[0], &byte, 1);
    // Each byte stands for one interrupt. EINTR is retried, and any other read error ends the
    // thread.
    if (r == 1) {
      DeliverInterrupt();
    } else if (r < 0 && errno != EINTR) {
      return;
    }
  }
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices() { return ListSerialDevicesIn(kSysTty); }

std::vector<SerialDeviceInfo> ListSerialDevicesIn(const std::string& ttyClassDir) {
  std::vector<SerialDeviceInfo> devices;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ttyClassDir, ec)) {
    const std::string name = entry.path().filename().string();
    // Entries without a device link are skipped, as are names other than ttyS, ttyUSB and ttyACM.
    if (!IsSerialName(name) || !fs::exists(entry.path() / "device", ec)) continue;
    if (name.rfind("ttyS", 0) == 0 && IsPhantomUart(entry.path())) continue;
    SerialDeviceInfo info;
    info.path = "/dev/" + name;
    info.comNumber = ComNumberFor(info.path);
    // Only ttyUSB and ttyACM ports get vendor details; ttyS ports keep them empty.
    if (name.rfind("ttyS", 0) != 0) FillUsbDetails(entry.path(), info);
    devices.push_back(std::move(info));
  }
  // Sorted by plain string order, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
  std::sort(devices.begin(), devices.end(),
            [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return a.path < b.path; });
  return devices;
}

std::string DeviceAccessHint(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return {};
  const struct group* owner = ::getgrgid(info.st_gid);
  // A device owned by group 0 gets no hint, and neither does one whose group has no name.
  if (owner == nullptr || owner->gr_name == nullptr || info.st_gid == 0) return {};
  const std::string name = owner->gr_name;
  return device + " belongs to group " + name + ": join it with `sudo usermod -aG " + name +
         " $USER`, then log in again";
}

void InstallInterruptHandler(std::function<void()> onInterrupt) {
  SetInterruptCallback(std::move(onInterrupt));
  {
    std::lock_guard<std::mutex> lock(g_installMutex);
    // A later call only replaces the callback; the pipe, the thread and the handlers are set up
    // once.
    if (g_pipe[0] >= 0) return;  // signals and thread already in place
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  }
  // The reader thread starts before the handlers are installed, so the bytes a signal writes get
  // drained.
  std::thread(InterruptThread).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace upg
