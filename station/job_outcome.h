#pragma once
// What a job's outcome means for the command that ran it: its exit status,
// and the failure said in words.
#include <string>

#include "link/result_codes.h"
#include "station/job_runner.h"
#include "station/line_output.h"

namespace upg::cli {

// The exit status for a job's outcome, and the same with a failure reported
// on the line's output.
int ExitStatusFor(const JobOutcome& outcome);
int ExitForOutcome(const JobOutcome& outcome, LineOutput& output, const char* what);

// "<code>: <text>" for a result code, for messages and JSON.
std::string ResultText(ResultCode code);

}  // namespace upg::cli
