// The box's chunk-list reply, taken as it comes: the table never holds more
// than its 16 entries, and the steps that read it afterwards (span, flash
// placement, field texts) stay inside it whatever the numbers say.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "image/chunk_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upg;
  // A reply is at most one packet payload; the reader hands over no more.
  if (size > 4096) return 0;
  TargetChunkTable table;
  ParseChunkList(data, static_cast<uint32_t>(size), table);
  FUZZ_CHECK(table.chunkCount <= static_cast<uint32_t>(kMaxChunks));
  for (uint32_t k = 0; k <= table.chunkCount && k < static_cast<uint32_t>(kMaxChunks); ++k) {
    const ChunkInfo& c = table.chunks[k];
    FUZZ_CHECK(FieldText(c.name).size() <= 16);
    FUZZ_CHECK(FieldText(c.version).size() <= 16);
    (void)ChunkSpan(c);
    (void)ChunkTypeOf(c.id);
    // What a dump reads: the chunk's span after its header, which must lie
    // inside what a 32-bit flash address can name.
    uint32_t offset = 0, length = 0;
    if (ChunkFlashSpan(table, k, &offset, &length)) {
      FUZZ_CHECK(k < table.chunkCount);
      FUZZ_CHECK(offset >= kChunkHeaderSize);
      FUZZ_CHECK(uint64_t{offset} + length <= 0xFFFFFFFFull);
    }
  }
  return 0;
}
