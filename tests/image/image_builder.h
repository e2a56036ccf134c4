#pragma once
// Builds small chunked images for the tests, and a temporary directory to
// write them to.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/chunk_table.h"
#include "link/byte_order.h"
#include "link/crc32.h"
#include "tests/support/temp_dir.h"

namespace upg::test {

class ImageBuilder {
 public:
  struct Chunk {
    uint32_t id = 0;
    uint32_t payload = 0;     // bytes after the 128-byte header
    uint32_t room = 0;        // nextOffset; 0 marks the last chunk
    bool noCrc = false;       // "NCRC" instead of a CRC
    std::string name = "";
    std::string version = "";
  };

  // Appends a chunk at the end of the file: header, payload, then 0xFF up to
  // the chunk's room. Returns the chunk's offset.
  size_t Add(const Chunk& c) {
    const size_t at = bytes_.size();
    ChunkInfo info;
    info.id = c.id;
    info.length = c.payload + 112;
    info.nextOffset = c.room;
    info.crc = c.noCrc ? kNoCrcMarker : 0;
    std::memset(info.name, 0, 16);
    std::memset(info.version, 0, 16);
    std::memset(info.extraText, 0, 16);
    std::memcpy(info.name, c.name.data(), std::min<size_t>(c.name.size(), 16));
    std::memcpy(info.version, c.version.data(), std::min<size_t>(c.version.size(), 16));
    bytes_.resize(at + kChunkHeaderSize);
    MakeChunkHeader(info, &bytes_[at]);
    for (uint32_t k = 0; k < c.payload; ++k) bytes_.push_back(static_cast<uint8_t>(k * 7 + c.id));
    if (c.room > 0 && bytes_.size() < at + c.room) bytes_.resize(at + c.room, 0xFF);
    if (!c.noCrc) Recrc(at);
    return at;
  }

  // Writes a header field (0 id, 4 length, 8 nextOffset, 12 crc) as it is.
  void Put(size_t chunkAt, uint32_t fieldAt, uint32_t value) { PutBe32(&bytes_[chunkAt + fieldAt], value); }
  void PutBytes(size_t at, const void* data, size_t n) { std::memcpy(&bytes_[at], data, n); }
  // Recomputes the CRC of the chunk at chunkAt over its length bytes.
  void Recrc(size_t chunkAt) {
    InitCrcTable();
    const uint32_t length = GetBe32(&bytes_[chunkAt + 4]);
    PutBe32(&bytes_[chunkAt + 12], Crc32Update(kCrcStart, &bytes_[chunkAt + 16], length));
  }
  void Truncate(size_t n) { bytes_.resize(n); }

  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace upg::test
