// "Upgrade.ini": the serial settings kept between runs and the values a
// technician tunes by hand.
#include "config/settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config/ini_file.h"

namespace upg {

namespace {

constexpr const char* kSection = "Config";
constexpr const char* kPortsSection = "Ports";
constexpr const char* kFileName = "Upgrade.ini";
// The mask is read into a 256-byte buffer on the original platform.
constexpr size_t kChunkMaskMaxChars = 255;
// A device path; longer ones are not paths anybody typed or a system made.
constexpr size_t kDeviceMaxChars = 1024;

// "COM3" → 3; anything else → 0.
int ComNumber(const std::string& key) {
  if (key.size() < 4) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(key[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (size_t i = 3; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return 0;
    n = n * 10 + (key[i] - '0');
    if (n > 9999) return 0;
  }
  return n;
}

}  // namespace

SettingsValues ReadSettings(const std::string& path, const SettingsValues& defaults) {
  const IniFile ini = IniFile::Load(path);
  SettingsValues v = defaults;
  v.port = ini.getInt(kSection, "Port", defaults.port);
  v.baud = ini.getInt(kSection, "Baud", defaults.baud);
  v.parity = ini.getInt(kSection, "Parity", defaults.parity);
  v.warningLevel = static_cast<uint32_t>(
      ini.getInt(kSection, "WarningLevel", static_cast<int>(defaults.warningLevel)));
  v.transferFormat2 = ini.getInt(kSection, "TransferFormat2", defaults.transferFormat2);
  // A missing key is the empty mask: nothing hidden. A present one replaces
  // whatever the defaults held.
  if (ini.get(kSection, "ChunkMask")) {
    ParseChunkMask(ini.getString(kSection, "ChunkMask", "", kChunkMaskMaxChars), v.hiddenChunkIds,
                   &v.hiddenChunkCount);
  }
  v.device = ini.getString(kSection, "Device", defaults.device, kDeviceMaxChars);
  for (const auto& [key, device] : ini.entries(kPortsSection)) {
    const int n = ComNumber(key);
    if (n > 0 && !device.empty()) v.portDevices[n] = device;
  }
  return v;
}

bool WriteSerialSettings(const std::string& path, int port, int baud, int parity,
                         const std::string& device) {
  // A file that is there but cannot be read must not be replaced by one
  // holding only our three keys.
  std::optional<IniFile> loaded = IniFile::TryLoad(path);
  if (!loaded) return false;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
  }
  IniFile& ini = *loaded;
  ini.set(kSection, "Port", std::to_string(port));
  ini.set(kSection, "Baud", std::to_string(baud));
  ini.set(kSection, "Parity", std::to_string(parity));
  if (!device.empty() || ini.get(kSection, "Device")) ini.set(kSection, "Device", device);
  return ini.save(path);
}

void ParseChunkMask(const std::string& text, uint32_t ids[kMaxHiddenChunkIds], uint32_t* count) {
  *count = 0;
  size_t entryStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') continue;
    const std::string entry = text.substr(entryStart, i - entryStart);
    entryStart = i + 1;
    // Further entries than there is room for are ignored.
    if (*count >= kMaxHiddenChunkIds) continue;
    // strtoul reads as much of a hex number as there is, "" and "xyz" give 0.
    // Its result is held to 32 bits, as ids are.
    errno = 0;
    const unsigned long value = std::strtoul(entry.c_str(), nullptr, 16);
    ids[(*count)++] = value > 0xFFFFFFFFul || errno == ERANGE ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  }
  // Text after the last comma is not an id: each id ends with its comma.
}

std::string DefaultSettingsPath() {
  // A portable install keeps its file beside the program. An installed one
  // (the Debian package puts the programs in /usr/bin) never does: the wizard
  // writes its settings back at close, and a file there would be shared by
  // every user and written by whoever runs it as root.
  const std::string dir = ProgramDirectory();
  std::error_code ec;
  if (!dir.empty() && !IsSystemProgramDirectory(dir) && std::filesystem::exists(dir + kFileName, ec)) {
    return dir + kFileName;
  }
  const std::string userDir = UserSettingsDirectory();
  return userDir.empty() ? kFileName : userDir + kFileName;
}

}  // namespace upg
