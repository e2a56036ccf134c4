#pragma once
// The flash layouts the box starts with when it is given no flash file, and
// the content generators behind them and behind the sample update files.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/wire_bytes.h"

namespace upg::sim {

constexpr uint32_t kBootId = 0xE3000010;
constexpr uint32_t kLogoId = 0x02FD0200;
constexpr uint32_t kDefaultDbId = 0x03FC0100;
constexpr uint32_t kUserDbId = 0x04FB0100;
constexpr uint32_t kSoftwareId = 0x01FE0000;
constexpr uint32_t kCasKeyId = 0x08F70100;

constexpr const char* kDefaultBootVersion = "BL-2.10";

enum class Content { Code, Table, Picture, Keys };

struct ChunkPlan {
  uint32_t id;
  std::string name;
  std::string version;
  uint32_t span;         // room in flash (the last chunk: its exact size)
  uint32_t payload;      // payload bytes after the 128-byte header
  Content content;
  bool withCrc;
};

struct FlashPlan {
  uint8_t sizeCode;
  std::vector<ChunkPlan> chunks;
};

FlashPlan DefaultPlan(const std::string& bootVersion);
FlashPlan SmallPlan(const std::string& bootVersion);
FlashPlan LargePlan(const std::string& bootVersion);

// The chunks laid out as a chain, padded with 0xFF to the flash size.
Bytes BuildFlash(const FlashPlan& plan);

// One 128-byte chunk header followed by `payload`; `room` (0: exact) pads
// the chunk with 0xFF and sets nextOffset (0 for the last chunk).
Bytes BuildChunk(uint32_t id, const std::string& name, const std::string& version, const Bytes& payload,
                 uint32_t nextOffset, bool withCrc, uint32_t room = 0);

// Deterministic sample contents. Code looks like firmware (repeated
// instruction-like patterns, tables and strings, with erased runs), so that
// LZMA packs it to roughly a third to a half.
Bytes MakeContent(Content kind, uint32_t size, uint32_t seed);

}  // namespace upg::sim
