// "Upgrade.ini" is edited by hand: any text parses, every getter answers, and
// a key we set is read back as set after a save-and-reload round trip.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ini_file.h"
#include "config/settings.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upg;
  const std::string text(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(text);

  for (const char* key : {"Port", "Baud", "Parity", "WarningLevel", "TransferFormat2"}) {
    (void)ini.getInt("Config", key, 7);
    (void)ini.get("Config", key);
  }
  const std::string mask = ini.getString("Config", "ChunkMask", "", 255);
  FUZZ_CHECK(mask.size() <= 255);
  uint32_t ids[16] = {};
  uint32_t count = 0;
  ParseChunkMask(mask, ids, &count);
  FUZZ_CHECK(count <= 16);
  for (const auto& [key, value] : ini.entries("Ports")) (void)value;

  ini.set("Config", "Port", "3");
  const IniFile again = IniFile::Parse(ini.text());
  FUZZ_CHECK(again.getInt("Config", "Port", -1) == 3);
  return 0;
}
