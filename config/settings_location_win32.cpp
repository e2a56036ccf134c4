#include <windows.h>

#include <cstdlib>
#include <vector>

#include "config/settings.h"

namespace upg {

std::string ProgramDirectory() {
  // Searched for its last backslash in UTF-16, where no byte of a
  // double-byte character of the ANSI code page can pass for one; the
  // engine's paths are ANSI text, as argv gives them.
  std::vector<wchar_t> path(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) break;
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const std::wstring full(path.data(), n);
  const size_t sep = full.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return {};
  const std::wstring dir = full.substr(0, sep + 1);
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, dir.data(), static_cast<int>(dir.size()), nullptr, 0, nullptr,
                                          nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, dir.data(), static_cast<int>(dir.size()), text.data(), bytes, nullptr, nullptr);
  return text;
}

// The zip is a portable install wherever it is unpacked.
bool IsSystemProgramDirectory(const std::string&) { return false; }

std::string UserSettingsDirectory() {
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || appData[0] == '\0') return {};
  std::string dir = appData;
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "upgrade-tool\\";
}

}  // namespace upg
