/*
 * Maps table chunks to file entries, checks that an entry fits its chunk, and builds the exact
 * bytes written into that chunk. EntryFitsChunk is the one size rule, used before a plan and again
 * inside BuildChunk. BuildChunk fills a buffer of the chunk's span with 0xFF, then reads
 * dataLength bytes from fileOffset into it, behind a header built from the box's chunk when the
 * data is plain.
 */
#include "jobs/chunk_builder.h"

#include <cstdio>
#include <fstream>
#include <new>

#include "jobs/session.h"
#include "link/byte_order.h"
#include "link/crc32.h"

namespace upg {

namespace {

// Header bytes the CRC and the length field leave out: id, length,
// nextOffset and crc themselves.
constexpr uint32_t kUncheckedHeaderBytes = 16;
// The length field counts the data plus the 112 header bytes that follow byte 16.
constexpr uint32_t kHeaderLengthExtra = kChunkHeaderSize - kUncheckedHeaderBytes;  // 112

uint64_t RoomNeeded(const FileEntry& entry) {
  // Plain data needs the header put in front, so 0x1000 bytes need 0x1080 of room; an image
  // chunk's dataLength already includes its own header.
  return uint64_t(entry.dataLength) + (entry.fromImage != 0 ? 0 : kChunkHeaderSize);
}

}  // namespace

FileEntry* EntryForChunk(uint32_t i) {
  UpgradeContext* context = UpgradeContext::Instance();
  // Chunk i uses slot i + 2, so the last chunk with an entry is kFileEntryCount - 3.
  if (context == nullptr || i + 2 >= uint32_t(kFileEntryCount)) return nullptr;
  return &context->fileEntries[i + 2];
}

bool ChunkHasFile(uint32_t i) {
  const FileEntry* entry = EntryForChunk(i);
  return entry != nullptr && !entry->path.empty();
}

bool EntryFitsChunk(const ChunkInfo& chunk, const FileEntry& entry, std::string* why) {
  const uint32_t span = ChunkSpan(chunk);
  char text[160];
  if (span < kChunkHeaderSize) {
    std::snprintf(text, sizeof text, "chunk room 0x%08X is smaller than a chunk header", span);
  } else if (entry.fromImage != 0 && entry.dataLength < kChunkHeaderSize) {
    // An image entry is read to the buffer's start, so fewer than a header's bytes would leave its
    // header incomplete.
    std::snprintf(text, sizeof text, "image chunk of %u bytes has no whole header", entry.dataLength);
  } else if (RoomNeeded(entry) > span) {
    std::snprintf(text, sizeof text, "%llu bytes do not fit the chunk room 0x%08X",
                  static_cast<unsigned long long>(RoomNeeded(entry)), span);
  } else {
    return true;
  }
  if (why != nullptr) *why = text;
  return false;
}

ResultCode BuildChunk(const ChunkInfo& chunk, const FileEntry& entry, std::vector<uint8_t>& out) {
  out.clear();
  // Checked here as well as before the plan starts: nothing may be written
  // past the buffer, whoever calls.
  if (!EntryFitsChunk(chunk, entry, nullptr)) return kEntryDoesNotFit;
  const uint32_t size = ChunkSpan(chunk);
  try {
    out.assign(size, 0xFF);
  } catch (const std::bad_alloc&) {
    return rc::kMallocError;
  }
  std::ifstream file(entry.path, std::ios::binary);
  if (!file) {
    out.clear();
    return rc::kFileNotOpen;
  }
  const bool plain = entry.fromImage == 0;
  const bool fillCrc = plain && chunk.crc != kNoCrcMarker;
  uint8_t* data = out.data() + (plain ? kChunkHeaderSize : 0);
  if (plain) MakeChunkHeader(chunk, out.data());
  file.seekg(static_cast<std::streamoff>(entry.fileOffset));
  file.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(entry.dataLength));
  if (!file || file.gcount() != static_cast<std::streamsize>(entry.dataLength)) {
    out.clear();
    return rc::kReadFileError;
  }
  // The box places chunks by its own table, whatever the image was built for.
  if (!plain) PutBe32(out.data() + 8, chunk.nextOffset);
  if (fillCrc) {
    // 0x1000 data bytes give length 0x1070, and the CRC runs over 0x1070 bytes from byte 16, which
    // ends exactly at the data's end (128 + 0x1000).
    const uint32_t length = entry.dataLength + kHeaderLengthExtra;
    PutBe32(out.data() + 4, length);
    InitCrcTable();
    PutBe32(out.data() + 12, Crc32Update(kCrcStart, out.data() + kUncheckedHeaderBytes, length));
  }
  return rc::kSuccess;
}

uint32_t MoveSecondNumber(const ChunkInfo& chunk) {
  return chunk.id == kUserDbChunkId ? 0 : chunk.nextOffset;
}

}  // namespace upg
