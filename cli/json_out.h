#pragma once
// --json: one result object per command on stdout.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "link/result_codes.h"
#include "station/chunk_json.h"

namespace upg::cli {

// The fields every result object carries.
nlohmann::json ResultObject(const std::string& command, ResultCode result, int exitStatus);
void PrintJson(const nlohmann::json& object);

}  // namespace upg::cli
