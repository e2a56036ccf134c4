#pragma once
// The 128-byte chunk header, a chunk's descriptor and the box's chunk table.
#include <array>
#include <cstdint>
#include <string>

namespace upg {

constexpr uint32_t kChunkHeaderSize = 128;
constexpr uint32_t kNoCrcMarker = 0x4E435243;  // "NCRC"
constexpr uint32_t kBootChunkId = 0xE3000010;
constexpr uint32_t kUserDbChunkId = 0x04FB0100;
constexpr uint32_t kCasKeyChunkId = 0x08F70100;
constexpr uint32_t kMaxNextOffset = 0x200000;
constexpr int kMaxChunks = 16;

// Offsets inside the 128-byte header; the three texts are 16 bytes each.
constexpr uint32_t kIdAt = 0;
constexpr uint32_t kLengthAt = 4;
constexpr uint32_t kNextOffsetAt = 8;
constexpr uint32_t kCrcAt = 12;
constexpr uint32_t kNameAt = 16;
constexpr uint32_t kVersionAt = 32;
constexpr uint32_t kExtraTextAt = 48;
constexpr uint32_t kFieldSize = 16;

enum class ChunkType : int { None = 0, Boot = 1, Logo = 2, DefaultDb = 3, UserDb = 4, Software = 5 };

struct ChunkInfo {
  uint32_t id = 0;
  uint32_t length = 0;
  uint32_t nextOffset = 0;
  uint32_t crc = 0;
  char name[16] = {};
  char version[16] = {};
  char extraText[16] = {};
  uint32_t downloadFlag = 0;
  uint32_t hidden = 0;
};

struct TargetChunkTable {
  uint32_t flashSize = 0;
  uint32_t flashTypeByte = 0;
  uint32_t chunkCount = 0;
  std::array<ChunkInfo, kMaxChunks> chunks{};
};

// The box's chunks as last reported; filled by the chunk-list query.
extern TargetChunkTable targetChunkTable;

// The table's chunks that may be used: its count, held to the room it has.
inline uint32_t TableChunkCount(const TargetChunkTable& table = targetChunkTable) {
  return table.chunkCount < uint32_t(kMaxChunks) ? table.chunkCount : uint32_t(kMaxChunks);
}

ChunkType ChunkTypeOf(uint32_t id);
uint32_t ChunkSpan(const ChunkInfo& chunk);  // nextOffset, or length + 16 for the last
// Text of a 16-byte field, cut at its terminator or at 16 bytes; the second
// form reads the field straight from a header.
std::string FieldText(const char (&field)[16]);
std::string FieldText(const uint8_t* field);
int ParseChunkList(const uint8_t* payload, uint32_t length, TargetChunkTable& table);
void MakeChunkHeader(const ChunkInfo& chunk, uint8_t* out /* 128 bytes */);
bool ChunkFlashSpan(const TargetChunkTable& table, uint32_t k, uint32_t* offset, uint32_t* size);

}  // namespace upg
