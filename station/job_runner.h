#pragma once
// Runs a job on the engine's worker thread and shows what it reports. The
// jobs' events arrive on the worker thread and are queued; the line's main
// thread takes them off the queue and hands them to the line's output (and
// to the station the line belongs to, when there is one), as the wizard's
// window thread does with its queued events.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "jobs/job_events.h"
#include "jobs/plans.h"
#include "link/result_codes.h"
#include "station/line_output.h"

namespace upg::cli {

struct JobOutcome {
  bool started = false;
  ResultCode result = 0;
  bool cancelled = false;  // the job stopped on the user's request
  bool burnStarted = false;  // the job asked the box to burn (its BurnStart event came)
  bool mayStillBurn = false;  // the burn's wait ended on our side: the box was sent nothing more
};

class JobRunner {
 public:
  explicit JobRunner(LineOutput& output);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // start: StartConnectJob, StartOperateJob or a lambda around
  // StartOperateJobWith. Blocks until the job's done event.
  JobOutcome run(const std::function<int()>& start, JobEventKind doneKind);

  // The size of what a step moves, for the progress display (0: unknown).
  std::function<uint64_t(const std::string& step)> stepBytes;

  // Every download and dump report of the jobs run so far.
  const std::vector<TransferReport>& transfers() const { return transfers_; }

  // A job run so far began burning the flash (the box's flash is no longer
  // what it was), and that job's result once it ended.
  bool burnStarted() const { return burnStarted_; }
  // A connect job of this runner reached the box (its table and versions in
  // the session are this box's, not an earlier one's).
  bool connected() const { return connected_; }
  ResultCode burnJobResult() const { return burnJobResult_; }

  // Ctrl-C (or SIGTERM/SIGHUP) arrived: the job was asked to stop.
  static bool Interrupted();
  // The last job ended while the box was burning, with a failure: the box
  // may still be writing its flash, so nothing more may be sent to it.
  static bool BurnLeftUnfinished();
  // Installs the process's interrupt handler (once, from main).
  static void InstallInterruptHandling();

 private:
  struct InterruptNotice {};
  using Item = std::variant<JobEvent, TransferReport, InterruptNotice>;
  void push(Item item);
  void show(const TransferReport& report);

  LineOutput& console_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  std::vector<TransferReport> transfers_;
  bool burnStarted_ = false;
  bool connected_ = false;
  ResultCode burnJobResult_ = 0;
};

}  // namespace upg::cli
