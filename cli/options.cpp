#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>

namespace upg::cli {

namespace {

struct ParityRow {
  const char* name;
  int code;
};
constexpr ParityRow kParities[] = {{"none", 0}, {"odd", 1}, {"even", 2}, {"mark", 3}, {"space", 4}};

}  // namespace

std::optional<int> ParityCodeFromName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const ParityRow& row : kParities) {
    if (lower == row.name) return row.code;
  }
  return std::nullopt;
}

const char* ParityName(int code) {
  for (const ParityRow& row : kParities) {
    if (row.code == code) return row.name;
  }
  return "?";
}

void AddGlobalOptions(CLI::App& app, Options& o) {
  app.add_flag("-v,--verbose", o.verbose, "Show every library log line (transfer warnings, retries)");
  app.add_flag("-q,--quiet", o.quiet, "Show only errors: no steps, no progress")->excludes("-v");
  app.add_option("--log", o.logFile, "Append a copy of the log to FILE");
  app.add_flag("--trace", o.trace, "Show every byte exchange with the box (time, direction, hex dump)");
  app.add_flag("--json", o.json, "Print one JSON result object on stdout");
  app.add_option("--config", o.config, "Settings file to read defaults from (never written)");
  auto* device = app.add_option("--device", o.device, "Serial device path (a USB adapter, box-sim's pty)")
                     ->group("Connection");
  app.add_option("--port", o.port, "COM port number N (mapped by the [Ports] settings, else /dev/ttyS<N-1>)")
      ->check(CLI::Range(1, 255))
      ->excludes(device)
      ->group("Connection");
  app.add_option("--baud", o.baud, "Bit rate")->check(CLI::PositiveNumber)->group("Connection");
  app.add_option("--parity", o.parity, "Parity: none, odd, even, mark or space")
      ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}, CLI::ignore_case))
      ->group("Connection");
}

}  // namespace upg::cli
