#pragma once
// CRC-32/MPEG-2: polynomial 0x04C11DB7, MSB first, start 0xFFFFFFFF, no final
// inversion. Check value of "123456789" is 0x0376E6E7. The box uses it for
// frames, raw transfers and chunk headers alike.
#include <cstddef>
#include <cstdint>
#include <span>

namespace upg {

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

uint32_t Crc32Bitwise(uint32_t start, const uint8_t* bytes, size_t count);
void InitCrcTable();  // safe to call from any thread, any number of times
uint32_t Crc32Update(uint32_t start, const uint8_t* bytes, long long count);
inline uint32_t Crc32(std::span<const uint8_t> data) {
  return Crc32Update(kCrcStart, data.data(), static_cast<long long>(data.size()));
}

}  // namespace upg
