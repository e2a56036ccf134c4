/*
 * Models the box's flash as a byte array read as a chain of chunk headers, plus an upgrade session
 * that builds a separate staging image. SetAddress places a write pointer, Move copies an existing
 * chunk from the live flash into staging, and Append adds downloaded bytes at the pointer. Burn
 * then makes staging the flash and resets the session. Move reads the live flash, not staging, so
 * chunks keep their old contents until Burn.
 */
#include "sim/flash_model.h"

#include <algorithm>

namespace upg::sim {
namespace {

constexpr uint8_t kErased = 0xFF;
// A chain longer than this is garbage, not a flash layout.
constexpr size_t kMaxChainLength = 64;

}  // namespace

// Codes not listed give 0.
uint32_t FlashSizeForCode(uint8_t code) {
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

std::vector<ChunkPlace> WalkChain(std::span<const uint8_t> image) {
  std::vector<ChunkPlace> chain;
  uint64_t o = 0;
  // The offset is 64-bit, so adding a large nextOffset cannot wrap around past this bounds check.
  while (chain.size() < kMaxChainLength && o + kChunkHeaderSize <= image.size()) {
    const uint8_t* h = image.data() + o;
    ChunkPlace c;
    c.offset = static_cast<uint32_t>(o);
    c.id = ReadBe32(h);
    c.length = ReadBe32(h + 4);
    c.nextOffset = ReadBe32(h + 8);
    if (c.id == 0xFFFFFFFFu) break;  // erased: no chunk here
    // Without a next offset the chunk is the last, and its span is length plus 16; for example,
    // length 0x1F0 gives 0x200. The span is at least one header and is clipped to the image end.
    uint64_t span = c.nextOffset ? c.nextOffset : uint64_t{c.length} + 16;
    if (span < kChunkHeaderSize) span = kChunkHeaderSize;
    c.span = static_cast<uint32_t>(std::min<uint64_t>(span, image.size() - o));
    chain.push_back(c);
    // A next offset smaller than a header would land inside the current header, so the walk ends
    // there.
    if (c.nextOffset == 0 || c.nextOffset < kChunkHeaderSize) break;
    o += c.nextOffset;
  }
  return chain;
}

FlashModel::FlashModel(uint8_t sizeCode, uint8_t typeByte, Bytes contents)
    : sizeCode_(sizeCode), typeByte_(typeByte), flash_(std::move(contents)) {
  // Shorter contents are padded with erased bytes, and longer ones are cut to the flash size.
  flash_.resize(FlashSizeForCode(sizeCode), kErased);
  ResetSession();
}

std::optional<FlashModel> FlashModel::FromFile(const Bytes& file, std::string& error) {
  // The smallest size that holds the file wins; for example, a 0x90000-byte file becomes code 3 (1
  // MiB).
  for (uint8_t code : {uint8_t{1}, uint8_t{3}, uint8_t{5}}) {
    if (file.size() <= FlashSizeForCode(code)) {
      if (WalkChain(file).empty()) {
        error = "no chunk chain at the start of the flash file";
        return std::nullopt;
      }
      return FlashModel(code, 1, file);
    }
  }
  error = "flash file larger than 2 MiB";
  return std::nullopt;
}

Bytes FlashModel::ChunkTable(size_t maxChunks) const {
  Bytes t{sizeCode_, typeByte_};
  for (const auto& c : Chunks()) {
    // The post-decrement lets exactly maxChunks headers through; 0 gives just the two leading
    // bytes.
    if (maxChunks-- == 0) break;
    t.insert(t.end(), flash_.begin() + c.offset, flash_.begin() + c.offset + kChunkHeaderSize);
  }
  return t;
}

void FlashModel::ResetSession() {
  // Staging starts fully erased, so whatever a session neither moves nor appends is erased by
  // Burn.
  staging_.assign(flash_.size(), kErased);
  pointer_.reset();
  staged_ = false;
  stagedEnd_ = 0;
}

uint32_t FlashModel::SetAddress(uint32_t address) {
  if (address >= flash_.size()) return kErrAddressOverflow;
  pointer_ = address;
  return 0;
}

uint32_t FlashModel::CheckRoom(uint64_t bytes) const {
  if (!pointer_) return kErrAddressNotSet;
  // The sum is 64-bit, so a huge byte count cannot wrap around past the check.
  if (*pointer_ + bytes > staging_.size()) return kErrNoRoom;
  return 0;
}

void FlashModel::Append(std::span<const uint8_t> bytes) {
  if (!pointer_ || CheckRoom(bytes.size()) != 0) return;
  std::copy(bytes.begin(), bytes.end(), staging_.begin() + *pointer_);
  *pointer_ += static_cast<uint32_t>(bytes.size());
  staged_ = true;
  // This keeps the highest end written, even after SetAddress moves the pointer back.
  stagedEnd_ = std::max(stagedEnd_, *pointer_);
}

uint32_t FlashModel::Move(uint32_t id) {
  if (!pointer_) return kErrAddressNotSet;
  for (const auto& c : Chunks()) {
    if (c.id != id) continue;
    if (uint32_t r = CheckRoom(c.span)) return r;
    // The whole span is copied, including the header and 0xFF padding.
    Append({flash_.data() + c.offset, c.span});
    return 0;
  }
  return kErrChunkNotFound;
}

void FlashModel::Burn() {
  flash_ = staging_;
  ResetSession();
}

}  // namespace upg::sim
