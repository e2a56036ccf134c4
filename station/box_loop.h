#pragma once
// upgrade --loop: a line that keeps flashing the boxes plugged into it, one
// after another. Between boxes it waits until the finished box has gone
// (silent for 2 s in a row: unplugged, or booted into its own software) and
// the next one answers, which is then flashed on the connection that found
// it. A box that keeps answering after its restart is never flashed twice.
#include <functional>

#include "station/line_output.h"

namespace upg::cli {

// Where per-box work hooks in (a record of each box, its id). start runs
// when a box answers, before anything is sent to it: false ends the loop
// without touching the box. end runs once the box's command has ended, with
// its exit status.
struct BoxHooks {
  std::function<bool(int boxNumber)> start;
  std::function<void(int boxNumber, int status)> end;
};

// oneBox: the single-box command, run once per box, the session set up
// before. count, when not 0, ends the loop after that many boxes. Returns the
// worst exit status of the boxes, or 130 when Ctrl-C ended the loop without
// a failure. A station (when there is one) is asked for each box before the
// start hook and told how each ended before the end hook.
int RunBoxLoop(int count, LineOutput& output, const std::function<int()>& oneBox, BoxHooks hooks = {});

}  // namespace upg::cli
