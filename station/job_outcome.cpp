/*
 * Maps a JobOutcome to an exit status and, through ExitForOutcome, to one error line on the line's
 * output. Both functions test the same cases in the same order, so the message always agrees with
 * the status that is returned.
 */
#include "station/job_outcome.h"

#include <cstdio>

#include "link/open_failure_text.h"
#include "link/port_ops.h"
#include "station/exit_status.h"

namespace upg::cli {

namespace {

// Why the port did not open, when the port said: " (/dev/ttyUSB0:
// permission denied; ...)".
std::string OpenFailureDetail() {
  const std::string text = OpenFailureText(LastOpenFailure());
  return text.empty() ? text : " (" + text + ")";
}

}  // namespace

std::string ResultText(ResultCode code) {
  const auto text = MessageText(code);
  return text ? *text : "(no message for this code)";
}

int ExitStatusFor(const JobOutcome& outcome) {
  // A job that neither started nor was cancelled never ran, as when start() returned 0.
  if (!outcome.started && !outcome.cancelled) return kExitBoxFailed;
  // A cancel wins over any result, and kUserCancelled counts as a cancel even without the flag.
  if (outcome.cancelled || outcome.result == rc::kUserCancelled) return kExitCancelled;
  return outcome.result == rc::kSuccess ? kExitOk : kExitBoxFailed;
}

int ExitForOutcome(const JobOutcome& outcome, LineOutput& output, const char* what) {
  const int status = ExitStatusFor(outcome);
  if (!outcome.started && !outcome.cancelled) {
    output.error(std::string("upgrade-cli: ") + what + ": a job is already running");
  } else if (status == kExitCancelled) {
    output.error(std::string("upgrade-cli: ") + what + ": cancelled");
  } else if (status != kExitOk) {
    char text[64];
    std::snprintf(text, sizeof text, ": failed with result %d: ", outcome.result);
    output.error(std::string("upgrade-cli: ") + what + text + ResultText(outcome.result) +
                 (outcome.result == rc::kCannotConnect ? OpenFailureDetail() : std::string()));
  }
  return status;
}

}  // namespace upg::cli
