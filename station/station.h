#pragma once
// A flashing station: upgrade, dump or verify on several lines at once. Each
// line runs in a process of its own (the line program, upgrade-cli, started
// with the station's arguments and that one line), so a crash, a fault or a
// cancel on one line never touches another. The station reads what every
// line reports and tells its observer (station_events.h), hands an
// interrupt on to every line once (burning lines finish their burn), shares
// the box count among --loop lines and hands out the scanned box ids.
#include <string>
#include <vector>

#include "station/line_name.h"
#include "station/station_events.h"

namespace upg::cli {

struct StationSettings {
  // The program every line runs: upgrade-cli (a front end finds it beside
  // itself).
  std::string lineProgram;
  // Its arguments, the same for every line (the program's name not among
  // them); each line's own --device or --port replaces any given here.
  std::vector<std::string> lineArguments;
  std::vector<LineName> lines;
  // Boxes handed out to the --loop lines in all (0: no limit).
  int count = 0;
  // Each box takes the oldest unused id read from boxIdInput (a barcode
  // scanner typing into standard input), one line per box.
  bool askId = false;
  int boxIdInput = 0;
  // Ctrl-C, SIGTERM and SIGHUP of this process are handed on to the lines.
  // A window that stops the station with StopStation leaves them alone.
  bool handOnSignals = true;
};

// Whether lines run side by side on this platform (not on Windows, where one
// upgrade-cli runs per COM port).
bool StationAvailable();

// Runs every line until each has ended. Returns the exit status: 0 when every
// line succeeded, else the worst of the lines' statuses.
int RunStation(const StationSettings& settings, StationObserver& observer);

// Asks a running station to stop, from any thread: as a Ctrl-C, handed on
// to every line once.
void StopStation();

// This program's own path (a line program that starts its own lines).
std::string OwnProgramPath();

}  // namespace upg::cli
