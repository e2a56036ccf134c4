#include "cli/json_out.h"

#include <cstdio>

#include "cli/chunk_args.h"
#include "image/chunk_table.h"

namespace upg::cli {

namespace {

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

nlohmann::json ResultObject(const std::string& command, ResultCode result, int exitStatus) {
  const auto text = MessageText(result);
  return {{"command", command},
          {"result", result},
          {"text", text ? *text : ""},
          {"exitStatus", exitStatus}};
}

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

void PrintJson(const nlohmann::json& object) {
  // Texts from the box or from files may hold bytes that are not UTF-8;
  // they are replaced rather than ending the output with an exception.
  const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace upg::cli
