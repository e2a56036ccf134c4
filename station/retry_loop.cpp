#include "station/retry_loop.h"

#include "jobs/jobs.h"
#include "jobs/retry_policy.h"
#include "jobs/session.h"
#include "link/clock.h"
#include "link/port_ops.h"
#include "ops/transfer_util.h"
#include "station/exit_status.h"
#include "station/job_outcome.h"

namespace upg::cli {

namespace {

// The line counts as quiet after this long without a byte (longer at low bit
// rates); a box that keeps talking is given at most kQuietMaxMs, after which
// the sync's own attempts take over.
constexpr uint32_t kQuietMs = 300;
constexpr uint32_t kQuietMaxMs = 10000;
// When the port cannot be opened to listen, a plain pause instead.
constexpr uint32_t kPauseMs = 1000;

}  // namespace

TryEnd RunJobTry(JobRunner& runner, const std::function<int()>& start, JobEventKind doneKind) {
  TryEnd end;
  end.outcome = runner.run(start, doneKind);
  end.exitStatus = ExitStatusFor(end.outcome);
  return end;
}

int ConnectBoxWithRetries(RetryLoop& retry, JobRunner& runner, LineOutput& output, ResultCode* result) {
  const TryEnd connect =
      retry.run("connect", [&] { return RunJobTry(runner, &StartConnectJob, JobEventKind::ConnectDone); });
  if (result != nullptr) *result = connect.outcome.result;
  return ExitForOutcome(connect.outcome, output, "connect");
}

void RetryLoop::WaitForQuietLine() {
  // No job runs now, so the port is ours to listen on until the box has
  // finished the tail of whatever it was sending (a dump packet, a doubled
  // answer). A failed job has closed the line and the next try syncs afresh;
  // a line held open between jobs stays open.
  const bool wasOpen = CurrentPort() != nullptr;
  if (!wasOpen && PortOpen(portNumber, baudRate, parityCode, 1) != rc::kSuccess) {
    GetClock().sleepMs(kPauseMs);
    return;
  }
  DrainUntilQuiet(LineLimit(kQuietMs, 0), kQuietMaxMs);
  if (!wasOpen) PortClose();
}

TryEnd RetryLoop::run(const std::string& step, const std::function<TryEnd()>& once) {
  const int of = retries_ + 1;
  TryEnd end;
  for (int number = 1; number <= of; ++number) {
    if (number > 1) {
      if (betweenTries) betweenTries();
      console_.note(step + ": try " + std::to_string(number) + " of " + std::to_string(of));
    } else if (LineHeld()) {
      // The job before this one left the line open and synced, so no sync
      // will absorb what the box may still be sending after that job's last
      // answer (an answer it sent twice): the first command would meet it
      // instead of its echo.
      WaitForQuietLine();
    }
    end = once();
    TryRecord record{step, number, of, end, {}};
    if (end.exitStatus == kExitOk) {
      tries_.push_back(record);
      break;
    }
    std::string why;
    if (end.exitStatus != kExitBoxFailed) {
      // A refused file, a usage error or a cancel: the user must act.
      why = end.exitStatus == kExitCancelled ? "it was cancelled" : "the command or a file was refused";
    } else if (!end.outcome.started && !end.outcome.cancelled) {
      why = "the job could not start";
    } else if (JobRunner::Interrupted()) {
      why = "it was cancelled";
    } else if (auto reason = WhyNotAgain({end.outcome.result, end.outcome.burnStarted, end.outcome.cancelled})) {
      why = *reason;
    }
    if (why.empty() && number == of) why = "all " + std::to_string(of) + " tries failed";
    record.notAgain = why;
    tries_.push_back(record);
    if (!why.empty()) {
      // Only worth saying when another try could have followed; the failure
      // itself is the command's to report.
      if (of > 1) {
        console_.error("upgrade-cli: " + step + ": not tried again after try " + std::to_string(number) + " of " +
                       std::to_string(of) + ": " + why);
      }
      break;
    }
    console_.note("upgrade-cli: " + step + ": try " + std::to_string(number) + " of " + std::to_string(of) +
                  " failed with result " + std::to_string(end.outcome.result) + ": " +
                  ResultText(end.outcome.result) + "; trying again from the line sync");
  }
  return end;
}

std::string RetryLoop::triesText(const std::string& step) const {
  for (auto it = tries_.rbegin(); it != tries_.rend(); ++it) {
    if (it->step == step) return "Tries: " + std::to_string(it->number) + " of " + std::to_string(it->of) + ".";
  }
  return "Tries: 0.";
}

nlohmann::json RetryLoop::json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const TryRecord& t : tries_) {
    nlohmann::json item = {{"step", t.step},
                           {"try", t.number},
                           {"of", t.of},
                           {"result", t.end.outcome.result},
                           {"text", t.end.outcome.result == 0 ? "" : ResultText(t.end.outcome.result)},
                           {"exitStatus", t.end.exitStatus},
                           {"burnStarted", t.end.outcome.burnStarted}};
    if (!t.notAgain.empty()) item["notTriedAgain"] = t.notAgain;
    list.push_back(item);
  }
  return list;
}

}  // namespace upg::cli
