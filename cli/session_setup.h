#pragma once
// Puts the engine's session in the state a command needs: settings read
// (never written), connection overrides applied, the log threshold and the
// trace installed; and the connect step every box command starts with.
#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "link/result_codes.h"
#include "station/job_outcome.h"
#include "station/job_runner.h"

namespace upg::cli {

// 0, or the exit status of a setup failure (already reported).
int SetupSession(const Options& options, Console& console);

// Keeps the line open and synced across the jobs of one command (connect,
// backup, the plan, verify): one sync per box instead of one per job. Closes
// the line when the command ends, however it ends.
class LineHold {
 public:
  LineHold();
  ~LineHold();
  LineHold(const LineHold&) = delete;
  LineHold& operator=(const LineHold&) = delete;
};

// Runs the connect job. 0 when connected, else the exit status (the failure
// has been reported on stderr). result, when given, receives the job's code.
int ConnectBox(JobRunner& runner, Console& console, ResultCode* result = nullptr);

// "YB Upgrade Tool Version:2.0.0e. 2008-09-16 Protocol version: 3.0".
std::string CaptionLine(uint32_t protocolVersion);

}  // namespace upg::cli
