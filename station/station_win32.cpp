// Several lines at once start one upgrade-cli process per line and talk to
// them over inherited descriptors, which is built on Linux only. On Windows
// one upgrade-cli runs per COM port.
#include "station/exit_status.h"
#include "station/station.h"

namespace upg::cli {

bool StationAvailable() { return false; }

int RunStation(const StationSettings&, StationObserver&) { return kExitUsage; }

void StopStation() {}

std::string OwnProgramPath() { return {}; }

}  // namespace upg::cli
