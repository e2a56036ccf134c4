#pragma once
// The box's own big-endian helpers. The simulator deliberately does not use
// the tool's helpers, so that a misreading of the byte order cannot hide on
// both ends of the line.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace upg::sim {

using Bytes = std::vector<uint8_t>;

inline uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void AppendBe32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  WriteBe32(b, v);
  out.insert(out.end(), b, b + 4);
}
inline void AppendBe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void AppendText(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The one checksum of the line and of chunk headers (shared with the tool).
uint32_t BoxCrc(std::span<const uint8_t> data);

}  // namespace upg::sim
