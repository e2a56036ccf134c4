#pragma once
// --json: one result object per command on stdout.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "link/result_codes.h"

namespace upg::cli {

// The fields every result object carries.
nlohmann::json ResultObject(const std::string& command, ResultCode result, int exitStatus);
// One chunk of targetChunkTable as `info` shows it.
nlohmann::json ChunkObject(uint32_t index);
void PrintJson(const nlohmann::json& object);

}  // namespace upg::cli
