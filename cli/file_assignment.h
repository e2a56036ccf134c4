#pragma once
// Assigning files to the box's chunks from --chunk and --image, through the
// same matching rules as the wizard's select page.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "station/chunk_args.h"

namespace upg::cli {

struct AssignRequest {
  std::vector<std::string> chunkArgs;  // LABEL_OR_ID=FILE
  std::string image;                   // --image: fill every offered chunk it holds
  uint32_t operateMode = 0;            // 0 write, 1 dump
  bool force = false;
};

// Resets the session's entries, then fills them. Every outcome goes to
// `report` (one object per file) and, when refused, to the console. Returns
// 0 or the exit status (2 usage, 3 refused).
int AssignFiles(const AssignRequest& request, Console& console, nlohmann::json& report);

}  // namespace upg::cli
