#pragma once
// One line of a station: a device path, or a COM number.
#include <string>

namespace upg::cli {

struct LineName {
  std::string device;
  int port = 0;
  std::string text() const { return device.empty() ? "COM" + std::to_string(port) : device; }
};

}  // namespace upg::cli
