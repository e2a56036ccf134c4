#pragma once
// upgrade-cli with several lines (--device more than once, --port as a list
// or range): the station engine (station/station.h) runs the lines, each in
// an upgrade-cli process of its own; this shows them (the table, or each
// line's output with the line in front), then the summary and the results.
#include <string>
#include <vector>

#include "cli/options.h"

namespace upg::cli {

// args: the whole command line (program first). Returns the exit status: 0
// when every line succeeded, else the worst of the lines' statuses.
int RunStation(const Options& options, const std::vector<LineName>& lines, const std::vector<std::string>& args);

}  // namespace upg::cli
