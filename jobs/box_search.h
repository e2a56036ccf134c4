#pragma once
// Looking for the box: the line sync tried in turn on each device it may be
// plugged into, stopping at the first that answers. The wizard's Find button
// and `upgrade-cli --port auto` both run it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/platform.h"
#include "link/result_codes.h"

namespace upg {

// Where a box may be: every USB or ACM serial device listed, then every
// device the [Ports] map names, each once, in that order. A PC's own UARTs
// are left out unless mapped: a modem or a console there would be sent the
// sync text.
std::vector<std::string> BoxSearchCandidates(const std::vector<SerialDeviceInfo>& listed,
                                             const std::map<int, std::string>& portMap);

struct DeviceProbe {
  std::string device;
  // "answered", "no answer", or why it could not be opened ("in use by
  // another program", "permission denied", "no such device", "cannot be opened").
  std::string outcome;
};

struct BoxSearchResult {
  ResultCode result = rc::kTargetNotConnected;  // 0 found, 6 cancelled, 7 nothing answered
  std::string device;                           // where the box answered
  std::vector<DeviceProbe> tried;               // in the order tried
};

// Runs on the calling thread: a step and a progress report per device go to
// the job sink, the cancel request (cancelRequested) is looked at before each
// device and between sync attempts. The port is closed when it returns.
BoxSearchResult SearchForBox(const std::vector<std::string>& candidates, int baud, int parity);

// The search as a job on the worker thread, holding jobState at
// kJobConnecting so no other job uses the port meanwhile. Its end is a
// SearchDone event; LastBoxSearch() holds the result once that has come.
int StartBoxSearchJob(std::vector<std::string> candidates, int baud, int parity);
BoxSearchResult LastBoxSearch();

// "/dev/ttyUSB0 (no answer), /dev/pts/4 (in use by another program)".
std::string TriedText(const std::vector<DeviceProbe>& tried);

}  // namespace upg
