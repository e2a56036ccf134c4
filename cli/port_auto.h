#pragma once
// --port auto: finds the line the box is on before a command starts.
#include "cli/console.h"

namespace upg::cli {

// Runs the box search on the worker thread over the USB serial devices and
// the [Ports] devices, at the session's bit rate and parity, and makes the
// device that answered the session's explicit device. 0, or the exit status
// (1 nothing answered, 130 cancelled) with the devices tried on stderr.
int FindBoxForCommand(Console& console);

}  // namespace upg::cli
