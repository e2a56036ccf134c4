#pragma once
// --retries: one box's job run again from the line sync after a failure that
// left the box as it was (see WhyNotAgain). The command hands the loop one
// try as a function; the loop decides whether another follows, pauses for
// the line to fall quiet in between, says "try 2 of 3" and keeps every try
// for the summary line and --json. The wizard does not use it: there the
// user decides.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/job_runner.h"
#include "station/line_output.h"

namespace upg::cli {

// How one try ended: the job's outcome and the exit status the command
// would end with if this were the last try.
struct TryEnd {
  JobOutcome outcome;
  int exitStatus = 0;
};

struct TryRecord {
  std::string step;  // "upgrade", "dump", "verify", "backup"
  int number = 0;    // 1-based
  int of = 0;        // tries allowed
  TryEnd end;
  std::string notAgain;  // why a failed try was the last one (empty: tried again or succeeded)
};

// One try of a job: runs it through the runner and takes its exit status.
TryEnd RunJobTry(JobRunner& runner, const std::function<int()>& start, JobEventKind doneKind);

class RetryLoop;

// ConnectBox through the loop: the connect job with its tries. 0 when
// connected, else the exit status (reported); result receives the last try's code.
int ConnectBoxWithRetries(RetryLoop& retry, JobRunner& runner, LineOutput& output, ResultCode* result);

class RetryLoop {
 public:
  RetryLoop(LineOutput& output, int retries) : console_(output), retries_(retries < 0 ? 0 : retries) {}

  // Runs `once` until it succeeds, fails in a way that must not be tried
  // again, or the tries are used up; returns the last try's end.
  TryEnd run(const std::string& step, const std::function<TryEnd()>& once);

  // What runs between two tries. By default it waits for the line to fall
  // quiet (a box still sending the tail of a broken answer) before the next
  // try syncs again.
  std::function<void()> betweenTries = &WaitForQuietLine;
  // Also what runs before the first try when the line is held open from the
  // job before it (LineHeld).
  static void WaitForQuietLine();

  const std::vector<TryRecord>& tries() const { return tries_; }
  // The tries of `step` ("Tries: 2 of 3"), for its summary line.
  std::string triesText(const std::string& step) const;
  // Every try so far, for --json.
  nlohmann::json json() const;

 private:
  LineOutput& console_;
  int retries_;
  std::vector<TryRecord> tries_;
};

}  // namespace upg::cli
