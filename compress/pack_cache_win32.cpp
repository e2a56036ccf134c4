// On Windows every download packs afresh: the shared pack folder needs a
// SHA-256 and file locks that are built on Linux only. PackCacheDir() stays
// empty, so nothing claims a cache that is not there.
#include <atomic>

#include "compress/pack.h"
#include "compress/pack_cache.h"

namespace upg {

namespace {

std::atomic<uint32_t> packedCount{0};

}  // namespace

void SetPackCacheDir(const std::string&) {}

std::string PackCacheDir() { return {}; }

PackCacheCounts PackCacheUse() { return {packedCount.load(), 0}; }

ResultCode PackThroughCache(const uint8_t* data, uint32_t n, std::vector<uint8_t>& out, int (*cancel)()) {
  out.clear();
  const ResultCode r = PackForTransfer(data, n, out, cancel);
  if (r != rc::kUserCancelled) packedCount.fetch_add(1);
  return r;
}

}  // namespace upg
