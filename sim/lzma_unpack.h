#pragma once
// The box's unpacker for "transfer -z": one LZMA stream in the stand-alone
// layout (properties byte, 4-byte dictionary size, 8-byte unpacked size, all
// little-endian, then the packed data). The box is strict, so that a packer
// that cuts corners is caught here and not on a real box.
#include <cstdint>
#include <span>
#include <string>

#include "sim/wire_bytes.h"

namespace upg::sim {

// Unpacks `stream` into exactly `expectedSize` bytes. Refused: properties
// other than lc=0, lp=2; a size field that is not exactly `expectedSize`
// (including "unknown", all 0xFF); an end marker or any byte after the data;
// output shorter than announced; a dictionary beyond the box's memory.
bool UnpackStrict(std::span<const uint8_t> stream, uint32_t expectedSize, Bytes& out, std::string& why);

}  // namespace upg::sim
