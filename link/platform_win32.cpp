// The COM ports Windows knows, with their adapters, and console interrupts
// (Ctrl-C, Ctrl-Break, the console window closing) turned into a plain
// callback.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "link/interrupt_delivery.h"
#include "link/platform.h"

namespace upg {
namespace {

// "COM7" → 7; anything else → 0.
int ComNumberOf(const std::string& name) {
  if (name.size() < 4 || name.size() > 7) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Every COM port the serial drivers announce, whatever their kind.
std::map<int, SerialDeviceInfo> PortsFromDeviceMap() {
  std::map<int, SerialDeviceInfo> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD nameLength = sizeof name;
    char value[64];
    DWORD valueLength = sizeof value - 1;
    DWORD type = 0;
    const LONG r = ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &valueLength);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    value[valueLength] = '\0';
    const std::string port(value);
    const int n = ComNumberOf(port);
    if (n > 0) ports[n] = SerialDeviceInfo{port, n, {}, {}, {}, {}};
  }
  ::RegCloseKey(key);
  return ports;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char text[512] = {};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - 1, nullptr)) {
    return {};
  }
  return text;
}

// "VID_0403" in "USB\VID_0403&PID_6001\A50285BI" → "0403".
std::string IdAfter(const std::string& instance, const char* tag) {
  const size_t at = instance.find(tag);
  if (at == std::string::npos) return {};
  std::string id = instance.substr(at + std::char_traits<char>::length(tag), 4);
  std::transform(id.begin(), id.end(), id.begin(), [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
  return id;
}

// The adapter behind each port of the "Ports" device class: its description
// and, for a USB adapter, vendor and product ids and its serial number.
void AddAdapterDetails(std::map<int, SerialDeviceInfo>& ports) {
  HDEVINFO set = ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    char portName[64] = {};
    DWORD length = sizeof portName - 1;
    DWORD type = 0;
    const bool named = ::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName),
                                          &length) == ERROR_SUCCESS && type == REG_SZ;
    ::RegCloseKey(key);
    const int n = named ? ComNumberOf(portName) : 0;
    if (n == 0) continue;
    SerialDeviceInfo& info = ports[n];
    info.path = portName;
    info.comNumber = n;
    info.description = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
    if (info.description.empty()) info.description = DeviceProperty(set, device, SPDRP_DEVICEDESC);
    char instance[512] = {};
    if (::SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr)) {
      const std::string id(instance);
      info.vendorId = IdAfter(id, "VID_");
      info.productId = IdAfter(id, "PID_");
      // A USB device with a serial number is named by it; Windows makes up
      // an instance with '&' in it for one without.
      const size_t last = id.rfind('\\');
      if (!info.vendorId.empty() && id.rfind("USB\\", 0) == 0 && last != std::string::npos &&
          id.find('&', last) == std::string::npos) {
        info.serial = id.substr(last + 1);
      }
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

// --- interrupts ---

std::mutex g_installMutex;
bool g_installed = false;

// Windows calls this on a thread of its own, not in signal context.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      DeliverInterrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process as soon as this returns: stay here so the
      // job can tell the box and finish (or, while held, end the burn) until
      // main returns or Windows' own close limit runs out.
      DeliverInterrupt();
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices() {
  std::map<int, SerialDeviceInfo> ports = PortsFromDeviceMap();
  AddAdapterDetails(ports);
  std::vector<SerialDeviceInfo> devices;
  for (auto& [n, info] : ports) devices.push_back(std::move(info));
  return devices;  // in COM number order
}

void InstallInterruptHandler(std::function<void()> onInterrupt) {
  SetInterruptCallback(std::move(onInterrupt));
  std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_installed) return;
  g_installed = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

// Windows has no device groups: a COM port refused is one in use.
std::string DeviceAccessHint(const std::string&) { return {}; }

bool StderrIsTerminal() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return false;
  // The progress bar redraws its line with escape sequences; a console that
  // cannot take them gets the plain progress lines instead.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace upg
