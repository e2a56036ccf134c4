/*
 * Builds the JSON object for one entry of targetChunkTable by combining the table's raw fields
 * with the names from chunk_args. The id appears both as a number and as 0x-prefixed eight-digit
 * text. offered is null rather than an empty string when the select page gives the chunk no label.
 */
#include "station/chunk_json.h"

#include <cstdio>
#include <string>

#include "image/chunk_table.h"
#include "station/chunk_args.h"

namespace upg::cli {

namespace {

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

nlohmann::json ChunkObject(uint32_t i) {
  const ChunkInfo& c = targetChunkTable.chunks[i];
  const std::string label = OfferedLabel(c);
  return {{"index", i},
          {"id", c.id},
          {"idHex", Hex(c.id)},
          {"type", ChunkTypeName(c.id)},
          {"name", FieldText(c.name)},
          {"version", FieldText(c.version)},
          {"length", c.length},
          {"nextOffset", c.nextOffset},
          {"span", ChunkSpan(c)},
          {"hidden", c.hidden != 0},
          {"offered", label.empty() ? nlohmann::json(nullptr) : nlohmann::json(label)}};
}

}  // namespace upg::cli
