#pragma once
// A flashing station: upgrade, dump or verify on several lines at once. Each
// line runs in a process of its own (upgrade-cli started again with the same
// options and that one line), so a crash, a fault or a cancel on one line
// never touches another; the station shows them together, hands a Ctrl-C on
// to every line (burning lines finish their burn), shares --count among
// --loop lines and ends with a summary.
#include <string>
#include <vector>

#include "cli/options.h"

namespace upg::cli {

// args: the whole command line (program first). Returns the exit status: 0
// when every line succeeded, else the worst of the lines' statuses.
int RunStation(const Options& options, const std::vector<LineName>& lines, const std::vector<std::string>& args);

// The worse of two exit statuses: a failed box or line, then a refused
// file, a usage error, a cancel, success.
int WorseStatus(int a, int b);

}  // namespace upg::cli
