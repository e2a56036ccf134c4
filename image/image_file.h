#pragma once
// Walking the chunk chain of an image file. Every offset is checked in 64-bit
// arithmetic against the file's length before anything is read.
#include <cstdint>
#include <string>
#include <vector>

namespace upg {

bool VerifyImageFile(const std::string& path);
bool FindChunkInImage(const std::string& path, uint32_t wantedId, uint32_t* offset,
                      uint32_t* size, uint8_t bootVersion[16]);

// A structural description of a file, for `upgrade-cli image` and for telling
// a damaged image from plain data.
struct ImageChunkView {
  uint64_t offset = 0;
  uint32_t id = 0, length = 0, nextOffset = 0, crc = 0;
  std::string name, version, extraText;
  bool hasCrc = false;
  bool crcGood = false;
  bool dataInside = true;  // its length bytes lie inside the file (an NCRC chunk may reach beyond)
};
struct ImageView {
  bool readable = false;       // the file could be opened
  std::string error;           // why not
  uint64_t fileLength = 0;
  bool structureOk = false;    // ids, offsets and lengths hold (CRCs ignored)
  bool crcsOk = false;         // every CRC holds as well
  std::vector<ImageChunkView> chunks;  // the chunks walked
};
ImageView InspectImage(const std::string& path);

}  // namespace upg
