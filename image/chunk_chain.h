#pragma once
// The walk along the chunk chain of an image file, shared by the image checks.
// Internal to image/: callers use image_file.h.
#include <cstdint>
#include <functional>
#include <string>

#include "image/chunk_table.h"

namespace upg {

struct ChainChunk {
  uint64_t offset = 0;  // start of the chunk's header in the file
  uint32_t id = 0, length = 0, nextOffset = 0, crc = 0;
  uint8_t header[kChunkHeaderSize] = {};
  bool hasCrc = false;      // crc is not the "NCRC" marker
  bool dataInside = false;  // the length bytes after the first 16 lie in the file
  bool crcGood = false;     // hasCrc, data inside and the CRC matches
};

enum class CrcPolicy {
  Require,  // a chunk whose CRC fails ends the walk as a failure
  Report,   // CRCs are computed and reported; only the structure can fail
};

struct ChainWalk {
  bool opened = false;    // the file could be opened and is a regular file
  std::string error;      // why not (system reason)
  uint64_t fileLength = 0;
  bool complete = false;  // reached a chunk with nextOffset 0 and nothing failed
  uint32_t chunks = 0;    // chunks that passed
};

// Calls onChunk for every chunk that passed, in chain order, before the next
// one is read. Never reads outside the file.
ChainWalk WalkChunkChain(const std::string& path, CrcPolicy policy,
                         const std::function<void(const ChainChunk&)>& onChunk);

}  // namespace upg
