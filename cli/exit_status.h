#pragma once
// The exit statuses every command keeps, so scripts can tell a box that
// failed from a file that was refused.
namespace upg::cli {

constexpr int kExitOk = 0;
constexpr int kExitBoxFailed = 1;    // the box or the line failed (code and text on stderr)
constexpr int kExitUsage = 2;        // the command line was wrong
constexpr int kExitFileRefused = 3;  // a file was refused
constexpr int kExitCancelled = 130;  // the user pressed Ctrl-C (128 + SIGINT, as shells do)

constexpr const char kExitStatusHelp[] =
    "Exit status:\n"
    "  0    success\n"
    "  1    the box or the line failed (result code and message on stderr)\n"
    "  2    usage error\n"
    "  3    a file was refused\n"
    "  130  cancelled by the user (Ctrl-C; during the burn a second Ctrl-C within 10 s\n"
    "       stops waiting and sends the box nothing more)\n"
    "With several lines: 0 when every line succeeded, else the worst of theirs (1, then 3, 2, 130).\n";

}  // namespace upg::cli
