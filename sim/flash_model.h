#pragma once
// The box's flash as the box itself sees it: a byte array holding a chain of
// chunks, plus the staging image that an upgrade session builds up (address,
// move, downloads) and that "burn" commits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/wire_bytes.h"

namespace upg::sim {

constexpr uint32_t kChunkHeaderSize = 128;
constexpr uint32_t kNoCrc = 0x4E435243;  // "NCRC"

// Box failure numbers reported in protocol-3 status packets.
enum BoxError : uint32_t {
  kErrParameter = 0x10000,
  kErrAddressOverflow = 0x10001,
  kErrAddressNotSet = 0x10002,
  kErrChunkNotFound = 0x10003,
  kErrNothingToBurn = 0x10004,
  kErrNoRoom = 0x10005,
};

struct ChunkPlace {
  uint32_t offset = 0;
  uint32_t id = 0;
  uint32_t length = 0;
  uint32_t nextOffset = 0;
  uint32_t span = 0;  // room in flash: nextOffset, or length + 16 for the last
};

// Flash size in bytes for a flash size code (0 for codes the box never uses).
uint32_t FlashSizeForCode(uint8_t code);

// Walks a chunk chain from offset 0; stops at the last chunk or at the first
// header that does not fit, loops back or runs past `image`.
std::vector<ChunkPlace> WalkChain(std::span<const uint8_t> image);

class FlashModel {
 public:
  FlashModel(uint8_t sizeCode, uint8_t typeByte, Bytes contents);

  // A flash file as our tools write it (padded to the flash size or just the
  // chain); the size code follows from its length. nullopt with a reason.
  static std::optional<FlashModel> FromFile(const Bytes& file, std::string& error);

  const Bytes& Contents() const { return flash_; }
  uint32_t Size() const { return static_cast<uint32_t>(flash_.size()); }
  std::vector<ChunkPlace> Chunks() const { return WalkChain(flash_); }
  // Flash size code, type byte and one 128-byte header per chunk (at most
  // `maxChunks`), the answer to a chunk-list query.
  Bytes ChunkTable(size_t maxChunks = 15) const;

  // Upgrade session; each returns 0 or a BoxError.
  uint32_t SetAddress(uint32_t address);
  uint32_t Move(uint32_t id);
  uint32_t CheckRoom(uint64_t bytes) const;
  void Append(std::span<const uint8_t> bytes);  // after CheckRoom
  bool HasStaged() const { return staged_; }
  uint32_t StagedEnd() const { return stagedEnd_; }
  void Burn();            // staging becomes the flash (rest erased)
  void ResetSession();    // forget staging and write pointer

 private:
  uint8_t sizeCode_;
  uint8_t typeByte_;
  Bytes flash_;
  Bytes staging_;
  std::optional<uint32_t> pointer_;
  bool staged_ = false;
  uint32_t stagedEnd_ = 0;
};

}  // namespace upg::sim
