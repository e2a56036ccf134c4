// Walks the chain of chunk headers in an image file. Image files come from
// anywhere (a download, a damaged USB stick), so every offset is computed in
// 64-bit and checked against the file's length before a byte is read.
#include "image/chunk_chain.h"

#include "link/byte_order.h"
#include "link/crc32.h"
#include "link/file_access.h"

namespace upg {

namespace {

// The CRC is computed piecewise so an image of any size is checked without
// being loaded whole.
constexpr uint32_t kCrcPiece = 1024;
// Bytes at the start of a chunk that the length and the CRC do not cover.
constexpr uint32_t kUncoveredBytes = 16;

bool CrcOfRange(const InputFile& file, uint64_t offset, uint32_t length, uint32_t* crc) {
  uint8_t piece[kCrcPiece];
  uint32_t value = kCrcStart;
  while (length > 0) {
    const uint32_t n = length < kCrcPiece ? length : kCrcPiece;
    if (!file.readAt(offset, piece, n)) return false;
    value = Crc32Update(value, piece, n);
    offset += n;
    length -= n;
  }
  *crc = value;
  return true;
}

// Every chunk after the first carries an id whose second byte is the ones'
// complement of its first; the boot chunk in front is exempt.
bool IdHasComplement(uint32_t id) { return ((id >> 16) & 0xFF) + (id >> 24) == 0xFF; }

}  // namespace

ChainWalk WalkChunkChain(const std::string& path, CrcPolicy policy,
                         const std::function<void(const ChainChunk&)>& onChunk) {
  ChainWalk walk;
  // A directory, a device or a pipe has no length to check offsets against.
  const InputFile file(path);
  if (!file.isOpen()) {
    walk.error = file.error();
    return walk;
  }
  walk.opened = true;
  walk.fileLength = file.length();
  const uint64_t fileLength = walk.fileLength;
  InitCrcTable();

  ChainChunk chunk;
  uint64_t o = 0;
  for (;;) {
    // Step 1: the whole header lies inside the file.
    if (o + kChunkHeaderSize > fileLength) return walk;
    if (!file.readAt(o, chunk.header, kChunkHeaderSize)) return walk;

    // Step 2.
    chunk.offset = o;
    chunk.id = GetBe32(chunk.header + kIdAt);
    chunk.length = GetBe32(chunk.header + kLengthAt);
    chunk.nextOffset = GetBe32(chunk.header + kNextOffsetAt);
    chunk.crc = GetBe32(chunk.header + kCrcAt);

    // Step 3.
    if (walk.chunks > 0 && !IdHasComplement(chunk.id)) return walk;
    // Step 4: the box's largest chunk distance.
    if (chunk.nextOffset > kMaxNextOffset) return walk;
    // Step 5. A next chunk closer than one header would overlap this header
    // (and below 16 the length test itself would wrap); it also keeps every
    // step forward, so a chain can never loop.
    if (chunk.nextOffset != 0) {
      if (chunk.nextOffset < kChunkHeaderSize) return walk;
      if (chunk.length > chunk.nextOffset - kUncoveredBytes) return walk;
    }

    // Step 6.
    chunk.hasCrc = chunk.crc != kNoCrcMarker;
    chunk.dataInside = o + kUncoveredBytes + chunk.length <= fileLength;
    chunk.crcGood = false;
    if (chunk.hasCrc) {
      if (!chunk.dataInside) return walk;
      uint32_t crc = 0;
      if (!CrcOfRange(file, o + kUncoveredBytes, chunk.length, &crc)) return walk;
      chunk.crcGood = crc == chunk.crc;
      if (!chunk.crcGood && policy == CrcPolicy::Require) return walk;
    }

    // Step 7.
    ++walk.chunks;
    if (onChunk) onChunk(chunk);
    if (chunk.nextOffset == 0) {
      walk.complete = true;
      return walk;
    }
    o += chunk.nextOffset;
    // The offsets we hand out (FileEntry, the plans) are 32-bit.
    if (o > 0xFFFFFFFFull) return walk;
  }
}

}  // namespace upg
