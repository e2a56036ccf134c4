// The box's chunk table: parsing the chunk-list reply, chunk types, spans and
// the headers we build for plain data.
#include "image/chunk_table.h"

#include <algorithm>
#include <cstring>

#include "link/byte_order.h"

namespace upg {

TargetChunkTable targetChunkTable;

namespace {

struct TypeByPrefix {
  uint16_t upper;
  ChunkType type;
};
constexpr TypeByPrefix kTypeTable[] = {
    {0xE300, ChunkType::Boot},      {0x02FD, ChunkType::Logo},
    {0x03FC, ChunkType::DefaultDb}, {0x04FB, ChunkType::UserDb},
    {0x01FE, ChunkType::Software},
};

// Reply layout: flash size code, flash type byte, then one header per chunk.
constexpr uint32_t kReplyPrefix = 2;

uint32_t FlashSizeOfCode(uint8_t code) {
  switch (code) {
    case 1: case 2: case 7: case 10:
      return 0x80000;
    case 3: case 4: case 8: case 9: case 11: case 13:
      return 0x100000;
    case 5: case 6: case 12: case 14: case 15: case 16:
      return 0x200000;
    default:
      return 0;
  }
}

// Copies a text up to and including its terminator; the bytes after it keep
// what the field held (0xFF). A text without terminator fills the field and
// goes no further, so a damaged record never spills into the next field.
void CopyFieldText(const uint8_t* src, char (&field)[16]) {
  for (uint32_t i = 0; i < kFieldSize; ++i) {
    field[i] = static_cast<char>(src[i]);
    if (src[i] == 0) break;
  }
}

}  // namespace

ChunkType ChunkTypeOf(uint32_t id) {
  const auto upper = static_cast<uint16_t>(id >> 16);
  for (const auto& entry : kTypeTable) {
    if (entry.upper == upper) return entry.type;
  }
  return ChunkType::None;
}

// A last chunk whose length is near 4 GiB wraps to a tiny span here. That only
// ever makes the room look smaller (files are then refused), never larger;
// ChunkFlashSpan, which places chunks, does its sums in 64-bit and refuses.
uint32_t ChunkSpan(const ChunkInfo& chunk) {
  return chunk.nextOffset != 0 ? chunk.nextOffset : chunk.length + 16;
}

std::string FieldText(const char (&field)[16]) {
  return FieldText(reinterpret_cast<const uint8_t*>(field));
}

std::string FieldText(const uint8_t* field) {
  const uint8_t* end = std::find(field, field + kFieldSize, uint8_t{0});
  return std::string(field, end);
}

int ParseChunkList(const uint8_t* payload, uint32_t length, TargetChunkTable& table) {
  if (payload == nullptr || length < kReplyPrefix) {
    table.chunkCount = 0;
    return 0;
  }
  table.flashSize = FlashSizeOfCode(payload[0]);
  table.flashTypeByte = payload[1];
  uint32_t count = length < kReplyPrefix + kChunkHeaderSize
                       ? 0
                       : (length - kReplyPrefix) / kChunkHeaderSize;
  // The table has room for 16 chunks and every later step (file entries, the
  // plans) relies on that. A reply announcing more is kept to its first 16;
  // the rest are ignored rather than written past the table.
  count = std::min<uint32_t>(count, kMaxChunks);
  table.chunkCount = count;

  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* r = payload + kReplyPrefix + kChunkHeaderSize * k;
    ChunkInfo& c = table.chunks[k];
    // Every byte of the entry starts as 0xFF, as erased flash would read.
    c.id = c.length = c.nextOffset = c.crc = 0xFFFFFFFFu;
    std::memset(c.name, 0xFF, sizeof c.name);
    std::memset(c.version, 0xFF, sizeof c.version);
    std::memset(c.extraText, 0xFF, sizeof c.extraText);

    c.id = GetBe32(r + kIdAt);
    c.length = GetBe32(r + kLengthAt);
    c.nextOffset = GetBe32(r + kNextOffsetAt);
    c.crc = GetBe32(r + kCrcAt);
    CopyFieldText(r + kNameAt, c.name);
    CopyFieldText(r + kVersionAt, c.version);
    CopyFieldText(r + kExtraTextAt, c.extraText);

    // The boot code and the user database change on the box by themselves
    // (the box rewrites its settings), so their reported CRC means nothing.
    const ChunkType type = ChunkTypeOf(c.id);
    if (type == ChunkType::Boot || type == ChunkType::UserDb) c.crc = kNoCrcMarker;
    c.downloadFlag = 0;
    c.hidden = 0;
  }
  return 0;
}

void MakeChunkHeader(const ChunkInfo& chunk, uint8_t* out) {
  std::memset(out, 0xFF, kChunkHeaderSize);
  PutBe32(out + kIdAt, chunk.id);
  PutBe32(out + kLengthAt, chunk.length);
  PutBe32(out + kNextOffsetAt, chunk.nextOffset);
  PutBe32(out + kCrcAt, chunk.crc);
  std::memcpy(out + kNameAt, chunk.name, kFieldSize);
  std::memcpy(out + kVersionAt, chunk.version, kFieldSize);
  std::memcpy(out + kExtraTextAt, chunk.extraText, kFieldSize);
}

bool ChunkFlashSpan(const TargetChunkTable& table, uint32_t k, uint32_t* offset, uint32_t* size) {
  if (k >= table.chunkCount || k >= static_cast<uint32_t>(kMaxChunks)) return false;
  auto wideSpan = [](const ChunkInfo& c) -> uint64_t {
    return c.nextOffset != 0 ? uint64_t{c.nextOffset} : uint64_t{c.length} + 16;
  };
  uint64_t start = 0;
  for (uint32_t j = 0; j < k; ++j) start += wideSpan(table.chunks[j]);
  const uint64_t span = wideSpan(table.chunks[k]);
  // A box reporting nonsense must not make us dump or move a wrapped range:
  // a chunk that cannot hold its own header, or that ends beyond what a
  // 32-bit flash address can name, has no flash span.
  if (span < kChunkHeaderSize) return false;
  if (start + span > 0xFFFFFFFFull) return false;
  if (offset) *offset = static_cast<uint32_t>(start + kChunkHeaderSize);
  if (size) *size = static_cast<uint32_t>(span - kChunkHeaderSize);
  return true;
}

}  // namespace upg
