#pragma once
// The options of a box command that feed its recorder (station/box_recorder.h).
#include "station/box_recorder.h"

namespace CLI {
class App;
}

namespace upg::cli {

// --record and --box-id; --per-box too when withPools (upgrade).
void AddRecordOptions(CLI::App& command, RecordArgs& args, bool withPools);

}  // namespace upg::cli
