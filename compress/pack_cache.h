#pragma once
// Packed streams kept in a folder, keyed by a SHA-256 of the encoder settings
// and the data. The packed form of a chunk is the same for every box, so a
// station flashing many boxes (side by side or one after another) packs each
// chunk once, and a second run of the same files packs nothing. Processes
// share the folder: one packs while the others wait for its result.
#include <cstdint>
#include <string>
#include <vector>

#include "link/result_codes.h"

namespace upg {

// The folder for this process; empty (the default) packs every time.
void SetPackCacheDir(const std::string& dir);
std::string PackCacheDir();

// As PackForTransfer, through the cache when one is set. A stream read from
// the cache is unpacked and compared with the data before it is used, so a
// damaged or foreign file can only cost a packing, never send wrong data.
ResultCode PackThroughCache(const uint8_t* data, uint32_t n, std::vector<uint8_t>& out,
                            int (*cancel)() = nullptr);

// What this process did so far: packings run, and results taken from the cache.
struct PackCacheCounts {
  uint32_t packed = 0;
  uint32_t reused = 0;
};
PackCacheCounts PackCacheUse();

}  // namespace upg
