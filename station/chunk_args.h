#pragma once
// --chunk LABEL_OR_ID=FILE: which of the box's chunks a file is meant for,
// and the names the tool gives chunks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/chunk_table.h"

namespace upg::cli {

struct ChunkArg {
  std::string key;   // "Software", "Channel List", "Cas-Key" or a hex id
  std::string path;
};

// Splits at the first '='; nullopt when there is none or a side is empty.
std::optional<ChunkArg> SplitChunkArg(const std::string& text);

// The select page's label for a chunk, or empty when it offers none.
std::string OfferedLabel(const ChunkInfo& chunk);
const char* ChunkTypeName(uint32_t id);

struct ChunkChoice {
  int exitStatus = 0;     // 0 when found
  std::string message;    // why not
  uint32_t index = 0;
};

// Finds the chunk a key names in targetChunkTable. For writing only offered,
// non-hidden chunks qualify unless force is set (any id may be named then).
ChunkChoice ResolveChunk(const std::string& key, bool forWriting, bool force);

// The table indexes that have a file, in table order.
std::vector<uint32_t> ChunksWithFiles();

// "00-e3000010-Boot.bin": a dump file name that sorts in flash order.
std::string DumpFileName(uint32_t index, const ChunkInfo& chunk);

}  // namespace upg::cli
