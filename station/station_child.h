#pragma once
// The process a station starts for one line: the line program (upgrade-cli),
// with the station's arguments except for the lines (one --device or
// --port, the line's), and the descriptors the station reads and answers on.
#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "station/line_name.h"

namespace upg::cli {

// The descriptor number a line's events arrive on inside the child.
constexpr int kStationChildFd = 3;

// What the kernel sends a line when its station dies (Linux). Not SIGTERM
// itself: the kernel may send it more than once (once for each of the dying
// station's threads the line is handed to), and a second interrupt during a
// burn means "stop waiting for the box". The line turns the first into one
// interrupt, as the station's own Ctrl-C (OpenStationChannel).
constexpr int kStationGoneSignal = SIGUSR1;

// args: the station's arguments (without the program). The line's own
// connection option replaces every --device and --port; everything else is
// passed unchanged.
std::vector<std::string> LineArguments(const std::vector<std::string>& args, const LineName& line);

struct ChildProcess {
  pid_t pid = -1;
  int events = -1;  // the child's --station-fd, read end
  int output = -1;  // its stdout (the --json result)
  int errors = -1;  // its stderr (steps and errors without a terminal)
  int input = -1;   // its stdin: answers to "ready"
};

// Starts the child in its own process group, so a Ctrl-C on the terminal
// reaches the station only, and the station hands it on to every line once.
// pid -1 (and errno set) when it could not be started.
ChildProcess StartLineProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace upg::cli
