/*
 * Finds the box for --port auto. It runs the box-search job over the listed serial devices
 * together with the port device map, and waits through `JobRunner` for `SearchDone`. It then maps
 * `LastBoxSearch` to an exit status, and on success makes the answering device the session's
 * explicit device.
 */
#include "cli/port_auto.h"

#include "cli/exit_status.h"
#include "jobs/box_search.h"
#include "jobs/session.h"
#include "link/platform.h"
#include "link/port_ops.h"
#include "station/job_runner.h"

namespace upg::cli {

int FindBoxForCommand(Console& console) {
  const std::vector<std::string> candidates = BoxSearchCandidates(ListSerialDevices(), PortDeviceMap());
  // The bit rate and parity are copied before the job starts, so the job sees the values as they
  // were at this point.
  const int baud = baudRate;
  const int parity = parityCode;
  JobRunner runner(console);
  const JobOutcome outcome =
      runner.run([&] { return StartBoxSearchJob(candidates, baud, parity); }, JobEventKind::SearchDone);
  // A run that neither started nor was cancelled is reported as another job already running.
  if (!outcome.started && !outcome.cancelled) {
    console.error("upgrade-cli: --port auto: a job is already running");
    return kExitBoxFailed;
  }
  const BoxSearchResult found = LastBoxSearch();
  const std::string tried = "tried: " + TriedText(found.tried);
  // A cancel counts whether the runner saw it or the search itself returned `kUserCancelled`.
  if (outcome.cancelled || found.result == rc::kUserCancelled) {
    console.error("upgrade-cli: --port auto: cancelled; " + tried);
    return kExitCancelled;
  }
  if (found.result != rc::kSuccess) {
    console.error("upgrade-cli: --port auto: no box answered; " + tried);
    return kExitBoxFailed;
  }
  console.note("box found on " + found.device + " (" + tried + ")");
  SetExplicitDevice(found.device);
  return kExitOk;
}

}  // namespace upg::cli
