#pragma once
// Command-line options shared by every command.
#include <optional>
#include <string>
#include <vector>

#include "station/line_name.h"

namespace CLI {
class App;
}

namespace upg::cli {

struct Options {
  // Global.
  int verbose = 0;           // -v: every library log line
  bool quiet = false;        // -q: only errors
  std::string logFile;       // --log: a copy of everything shown
  bool trace = false;        // --trace: every byte on the line
  bool json = false;         // --json: one result object on stdout
  std::string config;        // --config: settings file to read (never written)
  // Connection; unset values come from the settings file.
  std::string device;
  int port = 0;
  int baud = 0;
  std::string parity;
  // upgrade, dump, verify: how many more times a job that failed before the
  // burn runs again from the line sync (--retries).
  int retries = 2;
  // Every line given: --device more than once, --port as a list or range
  // ("3-10", "3,5,7"). ResolveLines fills device or port from a single one.
  std::vector<std::string> deviceArgs;
  std::vector<std::string> portArgs;
  // --port auto: the box is looked for on every USB serial device and every
  // device of the [Ports] map before the command starts (FindBoxForCommand).
  bool portAuto = false;
  // Packed streams are kept here for the next box and the next run; empty:
  // pack every time.
  std::string packCache;
  bool packCacheGiven = false;
  // A station line: keep flashing the boxes that are plugged in, one after
  // another; count, when not 0, ends it after that many boxes.
  bool loop = false;
  int count = 0;
  // With loop: each box's id is read from standard input (a barcode
  // scanner), one line per box, the oldest unused id first.
  bool askId = false;
  // A line started by a station: where its events go (-1: not a station line).
  int stationFd = -1;
};

void AddGlobalOptions(CLI::App& app, Options& options);

// The command's --box-id takes only what records::ValidBoxId allows: a wrong
// id is a usage error before anything starts.
void CheckBoxIdOption(CLI::App& command);

// Expands --device and --port into the lines; sets device or port when there
// is one line. nullopt with `error` set on a bad list or range.
std::optional<std::vector<LineName>> ResolveLines(Options& options, std::string& error);

// Where packed streams are kept unless --pack-cache says otherwise:
// $XDG_CACHE_HOME/upgrade-tool/packed, else ~/.cache/upgrade-tool/packed.
std::string DefaultPackCacheDir();

// Windows parity code for "none", "odd", "even", "mark", "space".
std::optional<int> ParityCodeFromName(const std::string& name);
const char* ParityName(int code);

}  // namespace upg::cli
