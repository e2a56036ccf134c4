#pragma once
// The exit statuses (kept by the engine's station and the line processes it
// starts) and how upgrade-cli's --help explains them.
#include "station/exit_status.h"

namespace upg::cli {

constexpr const char kExitStatusHelp[] =
    "Exit status:\n"
    "  0    success\n"
    "  1    the box or the line failed (result code and message on stderr)\n"
    "  2    usage error; for records, a file or database that is not a record store\n"
    "  3    a file was refused; for records import, lines that could not be read\n"
    "  130  cancelled by the user (Ctrl-C; during the burn a second Ctrl-C within 10 s\n"
    "       stops waiting and sends the box nothing more)\n"
    "With several lines: 0 when every line succeeded, else the worst of theirs (1, then 3, 2, 130).\n";

}  // namespace upg::cli
