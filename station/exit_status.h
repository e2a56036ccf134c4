#pragma once
// The exit statuses every command keeps, so scripts can tell a box that
// failed from a file that was refused. A line's process ends with one, and a
// station ends with the worst of its lines'.
namespace upg::cli {

constexpr int kExitOk = 0;
constexpr int kExitBoxFailed = 1;    // the box or the line failed (code and text on stderr)
constexpr int kExitUsage = 2;        // the command line was wrong
constexpr int kExitFileRefused = 3;  // a file was refused
constexpr int kExitCancelled = 130;  // the user pressed Ctrl-C (128 + SIGINT, as shells do)

// The worse of two exit statuses: a failed box or line, then a refused
// file, a usage error, a cancel, success.
int WorseStatus(int a, int b);

}  // namespace upg::cli
