#include "sim/wire_bytes.h"

#include "link/crc32.h"

namespace upg::sim {

uint32_t BoxCrc(std::span<const uint8_t> data) {
  InitCrcTable();  // cheap after the first call; keeps every caller safe
  return Crc32Update(kCrcStart, data.data(), static_cast<long long>(data.size()));
}

}  // namespace upg::sim
