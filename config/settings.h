#pragma once
// "Upgrade.ini": section [Config] with Port, Baud, Parity, Device (written
// back at close), WarningLevel, TransferFormat2, ChunkMask (hand-edited, only read);
// section [Ports] maps COM numbers to device paths (COM3=/dev/ttyUSB0).
#include <cstdint>
#include <map>
#include <string>

namespace upg {

// How many chunk ids "ChunkMask" may hide; further ones are ignored.
constexpr uint32_t kMaxHiddenChunkIds = 16;

struct SettingsValues {
  int port = 1;
  int baud = 115200;
  int parity = 2;
  uint32_t warningLevel = 0;
  int transferFormat2 = 1;
  uint32_t hiddenChunkIds[kMaxHiddenChunkIds] = {};
  uint32_t hiddenChunkCount = 0;
  std::map<int, std::string> portDevices;
  // The device the wizard last connected on when it was picked by its path
  // (a USB adapter's row, a --device row); empty when it was a COM number.
  std::string device;
};

// Reads the file; every value missing keeps what `defaults` holds.
SettingsValues ReadSettings(const std::string& path, const SettingsValues& defaults);
// Writes Port, Baud and Parity, keeping every other line. false on failure.
// Device is written when given and not empty, or emptied when the file
// holds one: a file that never named a device does not gain an empty key.
bool WriteSerialSettings(const std::string& path, int port, int baud, int parity,
                         const std::string& device = {});
// Hex ids each followed by a comma; at most kMaxHiddenChunkIds are kept,
// further ones ignored.
void ParseChunkMask(const std::string& text, uint32_t ids[kMaxHiddenChunkIds], uint32_t* count);

// "Upgrade.ini" beside the program when it is there (a portable install),
// otherwise in UserSettingsDirectory(). A program in a system directory
// always takes the per-user file.
std::string DefaultSettingsPath();
// Platform pieces (settings_location_posix.cpp, settings_location_win32.cpp).
// true for a directory (with its trailing separator) the packaging system
// owns: /usr/..., /bin/, /sbin/ on Linux. Settings are never read from or
// written there. On Windows none is: a file beside the program is used when
// it is there.
bool IsSystemProgramDirectory(const std::string& dir);
std::string ProgramDirectory();  // with its trailing separator, or empty
// The user's own folder for the file, with its trailing separator, or empty:
// $XDG_CONFIG_HOME/upgrade-tool/ (~/.config/upgrade-tool/) on Linux,
// %APPDATA%\upgrade-tool\ on Windows, so that an install under Program
// Files keeps its settings.
std::string UserSettingsDirectory();

}  // namespace upg
