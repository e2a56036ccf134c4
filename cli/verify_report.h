#pragma once
// Showing what a verification found, for `upgrade --verify` and `verify`.
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/plan_support.h"

namespace upg::cli {

// One line per chunk; the exit status (1 when any chunk differs).
int ReportVerify(const std::vector<ChunkVerify>& results, Console& console);
nlohmann::json VerifyJson(const std::vector<ChunkVerify>& results);

}  // namespace upg::cli
