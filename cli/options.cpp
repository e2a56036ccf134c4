/*
 * Maps parity names to codes and back, registers the global, connection and station options, and
 * turns --device and --port into the list of lines. CLI11 writes the parsed values into Options.
 * ResolveLines runs after parsing and writes into the same struct: it expands port lists and
 * ranges, rejects duplicates, sets portAuto, and copies a single line into device and port for the
 * commands that read those fields.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "link/serial_port.h"
#include "records/box_id.h"

namespace upg::cli {

namespace {

struct ParityRow {
  const char* name;
  int code;
};
// The codes run 0 to 4 in table order; ParityName returns "?" for any code not listed.
constexpr ParityRow kParities[] = {{"none", 0}, {"odd", 1}, {"even", 2}, {"mark", 3}, {"space", 4}};

}  // namespace

std::optional<int> ParityCodeFromName(const std::string& name) {
  std::string lower = name;
  // Lowercasing through unsigned char avoids passing negative values to tolower; "EVEN" gives 2.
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
  // Giving -q together with -v is a parse error, which main turns into the usage status.
  app.add_flag("-q,--quiet", o.quiet, "Show only errors: no steps, no progress")->excludes("-v");
  app.add_option("--log", o.logFile, "Append a copy of the log to FILE");
  app.add_flag("--trace", o.trace, "Show every byte exchange with the box (time, direction, hex dump)");
  app.add_flag("--json", o.json, "Print one JSON result object on stdout");
  app.add_option("--config", o.config, "Settings file to read defaults from (never written)");
  auto* device = app.add_option("--device", o.deviceArgs,
                                "Serial device path (a USB adapter, box-sim's pty); more than once: one box per line")
                     ->group("Connection");
  app.add_option("--port", o.portArgs,
                 "COM port number N (mapped by the [Ports] settings, else COM1 opens " + PlatformPortDevice(1) +
                     "); a list or range (3,5 or 3-10): one box per line; auto: the first USB serial device "
                     "or [Ports] device on which the box answers the sync")
      ->excludes(device)
      ->group("Connection");
  app.add_option("--baud", o.baud, "Bit rate")->check(CLI::PositiveNumber)->group("Connection");
  app.add_option("--parity", o.parity, "Parity: none, odd, even, mark or space")
      ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}, CLI::ignore_case))
      ->group("Connection");
  app.add_option("--pack-cache", o.packCache,
                 "Keep packed data in DIR for the next box and the next run (default: ~/.cache/upgrade-tool/packed; "
                 "\"\" packs every time)")
      ->type_name("DIR")
      ->group("Station");
  auto* loop = app.add_flag("--loop", o.loop,
                            "Keep going: after each box wait until it is replaced, then flash the next one (Ctrl-C ends)")
                   ->group("Station");
  app.add_option("--count", o.count, "With --loop: stop after N boxes")
      ->check(CLI::PositiveNumber)
      ->needs(loop)
      ->group("Station");
  app.add_flag("--ask-id", o.askId,
               "With --loop: read each box's id from standard input, one line per box (a barcode scanner)")
      ->needs(loop)
      ->group("Station");
  // How a station's parent hears from the process it started for a line.
  app.add_option("--station-fd", o.stationFd)->group("");
}

void CheckBoxIdOption(CLI::App& command) {
  // An empty string accepts the id, and any other string is the reason CLI11 reports. get_option
  // throws unless the command already has --box-id.
  command.get_option("--box-id")->check([](const std::string& id) {
    std::string why;
    return records::ValidBoxId(id, &why) ? std::string() : why;
  });
}

std::optional<std::vector<LineName>> ResolveLines(Options& o, std::string& error) {
  std::vector<LineName> lines;
  for (const std::string& d : o.deviceArgs) lines.push_back({d, 0});
  for (const std::string& arg : o.portArgs) {
    if (arg == "auto") {
      // "auto" must be the only --port value. It sets portAuto and adds no line, so without
      // --device the list comes back empty.
      if (o.portArgs.size() > 1) {
        error = "--port auto finds one box; it takes no other port";
        return std::nullopt;
      }
      o.portAuto = true;
      continue;
    }
    std::stringstream items(arg);
    std::string item;
    // Each comma-separated item is a number or a range N-M: "3,5-7" gives ports 3, 5, 6 and 7.
    while (std::getline(items, item, ',')) {
      int first = 0, last = 0;
      char dash = 0, extra = 0;
      std::istringstream in(item);
      if (!(in >> first)) {
        error = "--port: " + item + " is not a COM number or range";
        return std::nullopt;
      }
      last = first;
      // After the first number, any further character must be '-' followed by a number, so "3x"
      // and "3-" fail.
      if (in >> dash && (dash != '-' || !(in >> last))) {
        error = "--port: " + item + " is not a COM number or range";
        return std::nullopt;
      }
      // Trailing text such as "3-5x" fails. So do 0, anything above 255, and a downward range like
      // "7-3".
      if (in >> extra || first < 1 || last > 255 || last < first) {
        error = "--port: " + item + " is not within 1-255 (a range runs upwards)";
        return std::nullopt;
      }
      for (int n = first; n <= last; ++n) lines.push_back({"", n});
    }
  }
  // Each line's text is compared with every earlier one, so "3,3-4" fails on 3.
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (lines[k].text() == lines[i].text()) {
        error = "line " + lines[i].text() + " is given twice";
        return std::nullopt;
      }
    }
  }
  // Only a single line sets device and port; otherwise they keep their parsed values.
  if (lines.size() == 1) {
    o.device = lines[0].device;
    o.port = lines[0].port;
  }
  return lines;
}

std::string DefaultPackCacheDir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // Only absolute paths count: a relative or empty XDG_CACHE_HOME falls back to HOME. With
  // neither, the empty result means everything is packed each time.
  if (cache != nullptr && *cache == '/') return std::string(cache) + "/upgrade-tool/packed";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.cache/upgrade-tool/packed";
  return {};
}

}  // namespace upg::cli
