#pragma once
// LZMA packing of download data for protocol-3 boxes, done in-process.
// The stream is the classic stand-alone layout: properties byte (lc 0, lp 2,
// pb 2), 4-byte dictionary size, 8-byte real unpacked size (little-endian),
// then the packed data without end marker.
#include <cstdint>
#include <string>
#include <vector>

#include "link/result_codes.h"

namespace upg {

// 0 packed (out holds M <= n bytes); 1 not worth it; any other code: packing
// failed. On any non-zero result out is empty and the caller sends unpacked.
// cancel, when given and returning 1, stops packing with 6.
ResultCode PackForTransfer(const uint8_t* data, uint32_t n, std::vector<uint8_t>& out,
                           int (*cancel)() = nullptr);

// Whatever the packed stream depends on besides the data (format, properties,
// preset, dictionary rule, encoder version): part of every cache key, so a
// change of any of them never reuses an older stream.
std::string PackSettingsText();

}  // namespace upg
