#pragma once
#include <cstdint>
#include <string>

namespace upg {

// What to write into (Upgrade) or where to dump (Data dump) one chunk.
struct FileEntry {
  std::string path;         // empty: nothing chosen
  uint32_t fileOffset = 0;  // where the data starts in the file
  uint32_t dataLength = 0;  // how many bytes to take
  uint8_t fromImage = 0;    // 1: data starts with its own 128-byte chunk header
};

}  // namespace upg
