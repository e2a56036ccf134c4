#pragma once
// A chunk of the box's table as JSON: what `info --json` shows and what a
// box's record keeps.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace upg::cli {

// One chunk of targetChunkTable.
nlohmann::json ChunkObject(uint32_t index);

}  // namespace upg::cli
