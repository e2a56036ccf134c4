#pragma once
// Command-line options shared by every command.
#include <optional>
#include <string>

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
};

void AddGlobalOptions(CLI::App& app, Options& options);

// Windows parity code for "none", "odd", "even", "mark", "space".
std::optional<int> ParityCodeFromName(const std::string& name);
const char* ParityName(int code);

}  // namespace upg::cli
