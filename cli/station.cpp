#include "cli/station.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli/json_out.h"
#include "cli/station_view.h"
#include "link/platform.h"
#include "station/station.h"

namespace upg::cli {

namespace {

// The line prints one JSON document per box, each ending its line at the
// top level: split where a line closes the outermost object.
std::vector<std::string> SplitObjects(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = text.substr(start, nl - start);
    current += line + "\n";
    if (line == "}") {
      out.push_back(current);
      current.clear();
    }
  }
  return out;
}

// What the lines printed as their results (a dry run's plan), each line of
// it with the line in front.
void PrintResults(const std::vector<LineState>& lines) {
  for (const LineState& s : lines) {
    size_t start = 0;
    for (size_t nl; (nl = s.results.find('\n', start)) != std::string::npos; start = nl + 1)
      std::printf("[%s] %s\n", s.name.c_str(), s.results.substr(start, nl - start).c_str());
  }
  std::fflush(stdout);
}

void PrintJsonResults(const std::vector<LineState>& lines, int worst) {
  nlohmann::json out = {{"command", "station"}, {"exitStatus", worst}};
  nlohmann::json entries = nlohmann::json::array();
  int ok = 0, failed = 0;
  for (const LineState& s : lines) {
    ok += s.boxesOk;
    failed += int(s.boxFailures.size());
    nlohmann::json entry = {{"line", s.name},
                            {"exitStatus", s.status},
                            {"boxesSucceeded", s.boxesOk},
                            {"failures", s.boxFailures},
                            {"packed", s.packed},
                            {"reusedPacked", s.reused}};
    if (!s.lastError.empty()) entry["error"] = s.lastError;
    // The line's own --json objects, one per box.
    nlohmann::json results = nlohmann::json::array();
    for (const std::string& text : SplitObjects(s.results)) {
      nlohmann::json one = nlohmann::json::parse(text, nullptr, false);
      if (!one.is_discarded()) results.push_back(one);
    }
    entry["results"] = results;
    entries.push_back(entry);
  }
  out["succeeded"] = ok;
  out["failed"] = failed;
  out["lines"] = entries;
  PrintJson(out);
}

}  // namespace

int RunStation(const Options& options, const std::vector<LineName>& lines, const std::vector<std::string>& args) {
  if (!StationAvailable()) {
    std::fprintf(stderr,
                 "upgrade-cli: %zu lines at once are not available on Windows; start one upgrade-cli per COM port\n",
                 lines.size());
    return kExitUsage;
  }
  StationSettings settings;
  // Every line runs this program again, with the same options and its line.
  settings.lineProgram = OwnProgramPath();
  if (!args.empty()) settings.lineArguments.assign(args.begin() + 1, args.end());
  settings.lines = lines;
  settings.count = options.count;
  settings.askId = options.askId;
  StationView view(lines, StderrIsTerminal(), options.quiet);
  const int worst = RunStation(settings, view);
  view.close();
  for (const std::string& line : SummaryLines(view.lines())) std::fprintf(stderr, "%s\n", line.c_str());
  if (options.json)
    PrintJsonResults(view.lines(), worst);
  else
    PrintResults(view.lines());
  return worst;
}

}  // namespace upg::cli
