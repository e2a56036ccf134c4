// upgrade-cli ports: the serial devices present and the COM numbers that open them.
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_out.h"
#include "cli/session_setup.h"
#include "link/platform.h"

namespace upg::cli {

int CmdPorts(const Options& options, Console& console) {
  // The settings' [Ports] map decides which COM number names which device.
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  // Devices are shown in the order ListSerialDevices returns them; nothing here sorts them.
  const std::vector<SerialDeviceInfo> devices = ListSerialDevices();
  if (options.json) {
    // The JSON form always exits 0, with an empty ports array when no device is found.
    nlohmann::json out = ResultObject("ports", 0, kExitOk);
    out["ports"] = nlohmann::json::array();
    for (const auto& d : devices) {
      out["ports"].push_back({{"path", d.path},
                              {"com", d.comNumber},
                              {"vendorId", d.vendorId},
                              {"productId", d.productId},
                              {"serial", d.serial},
                              {"description", d.description}});
    }
    PrintJson(out);
    return kExitOk;
  }
  // In text mode an empty list is a note, not an error, and still exits 0.
  if (devices.empty()) {
    console.note("no serial devices found");
    return kExitOk;
  }
  std::printf("%-24s %-6s %-10s %-16s %s\n", "Device", "COM", "USB id", "Serial", "Description");
  for (const auto& d : devices) {
    // A comNumber of 0 or below prints as -; 3 prints COM3.
    const std::string com = d.comNumber > 0 ? "COM" + std::to_string(d.comNumber) : "-";
    // Only vendorId is checked: when it is present, the USB id is vendorId:productId even if
    // productId is empty.
    const std::string usb = d.vendorId.empty() ? "-" : d.vendorId + ":" + d.productId;
    std::printf("%-24s %-6s %-10s %-16s %s\n", d.path.c_str(), com.c_str(), usb.c_str(),
                d.serial.empty() ? "-" : d.serial.c_str(), d.description.empty() ? "-" : d.description.c_str());
  }
  return kExitOk;
}

}  // namespace upg::cli
