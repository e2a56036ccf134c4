// The protocol-2 "version -r" reply: its lengths come from the line and must
// be checked before a byte is stored; a table that passes its CRC still fits
// the 16 entries.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_line.h"
#include "image/chunk_table.h"
#include "link/library.h"
#include "ops/target_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upg;
  SetProtocolVersion(0x20);
  fuzz::FuzzBox box(std::span<const uint8_t>(data, size), true);
  TargetChunkTable table;
  uint32_t version = 0;
  const ResultCode r = QueryTargetP2(&version, table);
  if (r == rc::kSuccess) {
    FUZZ_CHECK(table.chunkCount <= static_cast<uint32_t>(kMaxChunks));
    FUZZ_CHECK(version <= 0xFFFF);
  }
  return 0;
}
