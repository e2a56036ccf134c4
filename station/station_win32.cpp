// Several lines at once start one upgrade-cli process per line and talk to
// them over inherited descriptors, which is built on Linux only. On Windows
// one upgrade-cli runs per COM port, and nothing talks to a parent.
#include <cstdio>

#include "cli/exit_status.h"
#include "cli/station.h"
#include "cli/station_channel.h"

namespace upg::cli {

int RunStation(const Options&, const std::vector<LineName>& lines, const std::vector<std::string>&) {
  std::fprintf(stderr,
               "upgrade-cli: %zu lines at once are not available on Windows; start one upgrade-cli per COM port\n",
               lines.size());
  return kExitUsage;
}

void OpenStationChannel(int) {}
bool HasStation() { return false; }
void ReportToStation(const nlohmann::json&) {}
bool StationGrantsBox() { return true; }
const std::string& GrantedBoxId() {
  static const std::string none;
  return none;
}
bool StationEnded() { return LocalBoxIdsEnded(); }

}  // namespace upg::cli
