#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "config/settings.h"

namespace upg {

std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  std::string dir = exe.parent_path().string();
  if (dir.empty()) return {};
  if (dir.back() != '/') dir += '/';
  return dir;
}

bool IsSystemProgramDirectory(const std::string& dir) {
  // Everything under /usr is the packaging system's and read-only for users;
  // /bin and /sbin are /usr's on merged systems or hold system programs.
  const std::string_view d(dir);
  return d.starts_with("/usr/") || d.starts_with("/bin/") || d.starts_with("/sbin/");
}

std::string UserSettingsDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/upgrade-tool/";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/upgrade-tool/";
  return {};
}

}  // namespace upg
