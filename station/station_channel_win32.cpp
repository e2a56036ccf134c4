// No station starts lines on Windows (station_win32.cpp), so a line never
// has a parent to talk to: every box may go, and only typed-ahead ids end
// a loop.
#include "station/station_channel.h"

namespace upg::cli {

void OpenStationChannel(int) {}
bool HasStation() { return false; }
bool StationGone() { return false; }
void ReportToStation(const nlohmann::json&) {}
bool StationGrantsBox() { return true; }
const std::string& GrantedBoxId() {
  static const std::string none;
  return none;
}
bool StationEnded() { return LocalBoxIdsEnded(); }

}  // namespace upg::cli
