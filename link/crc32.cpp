#include "link/crc32.h"

#include <array>
#include <mutex>

namespace upg {

namespace {
constexpr uint32_t kPoly = 0x04C11DB7u;

std::array<uint32_t, 256> BuildTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t b = static_cast<uint8_t>(i);
    t[i] = Crc32Bitwise(0, &b, 1);
  }
  return t;
}

// Built once; InitCrcTable stays for callers that expect to prime it, and a
// rebuild would write identical values anyway.
const std::array<uint32_t, 256>& Table() {
  static const std::array<uint32_t, 256> table = BuildTable();
  return table;
}
}  // namespace

uint32_t Crc32Bitwise(uint32_t reg, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    reg ^= uint32_t(bytes[i]) << 24;
    for (int k = 0; k < 8; ++k) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPoly : reg << 1;
  }
  return reg;
}

void InitCrcTable() { (void)Table(); }

uint32_t Crc32Update(uint32_t reg, const uint8_t* bytes, long long count) {
  const auto& t = Table();
  for (long long i = 0; i < count; ++i) reg = (reg << 8) ^ t[((reg >> 24) ^ bytes[i]) & 0xFF];
  return reg;
}

}  // namespace upg
