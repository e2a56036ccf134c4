#pragma once
// upgrade --loop: a line that keeps flashing the boxes plugged into it, one
// after another. Between boxes it waits until the finished box has gone
// (silent for 2 s in a row: unplugged, or booted into its own software) and
// the next one answers, which is then flashed on the connection that found
// it. A box that keeps answering after its restart is never flashed twice.
#include <functional>

#include "cli/console.h"
#include "cli/options.h"

namespace upg::cli {

// oneBox: the single-box command, run once per box. Returns the worst exit
// status of the boxes, or 130 when Ctrl-C ended the loop without a failure.
int RunBoxLoop(const Options& options, Console& console, const std::function<int()>& oneBox);

}  // namespace upg::cli
