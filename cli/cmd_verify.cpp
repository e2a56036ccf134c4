// upgrade-cli verify: does the box hold what an upgrade with these files
// would have written?
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_assignment.h"
#include "cli/json_out.h"
#include "cli/plan_support.h"
#include "cli/session_setup.h"
#include "cli/verify_report.h"
#include "jobs/jobs.h"
#include "station/retry_loop.h"

namespace upg::cli {

// Runs the same chain as dump: record, connect with retries, match the files, then read back. Each
// step runs only while status is kExitOk.
int CmdVerify(const Options& options, Console& console, const VerifyArgs& args) {
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  const LineHold line;
  JobRunner runner(console);
  runner.stepBytes = &StepBytes;
  nlohmann::json out = ResultObject("verify", 0, kExitOk);
  BoxRecorder recorder("verify", args.record, console);
  // Verify takes no per-box file pools, so begin gets an empty list.
  std::vector<std::string> noPools;
  RetryLoop retry(console, options.retries);
  ResultCode result = 0;
  int status = recorder.begin(noPools);
  if (status == kExitOk) status = ConnectBoxWithRetries(retry, runner, console, &result);
  std::vector<ChunkVerify> results;
  if (status == kExitOk) {
    nlohmann::json files;
    AssignRequest request;
    request.chunkArgs = args.chunks;
    request.force = args.force;
    status = AssignFiles(request, console, files);
    out["files"] = files;
  }
  if (status == kExitOk) {
    // Reading changes nothing in the box: a failed read is tried again whole.
    const JobOutcome verify = retry.run("verify", [&] {
      // Cleared on every try, so a retried read never adds to the entries of a failed one.
      results.clear();
      return RunJobTry(runner, [&] { return StartOperateJobWith([&results] { return VerifyPlan(results); }); },
                       JobEventKind::OperateDone);
    }).outcome;
    result = verify.result;
    status = ExitForOutcome(verify, console, "verify");
    // ReportVerify runs only after a successful read, and its status replaces the status of the
    // read.
    if (status == kExitOk) {
      console.note("Verify read done. " + retry.triesText("verify"));
      status = ReportVerify(results, console);
    }
    // The chunks are written even when the read failed, holding what the last try gathered.
    out["chunks"] = VerifyJson(results);
    for (const ChunkVerify& r : results) {
      // Each chunk is recorded as failed when its read failed, as matches when both header and
      // data match, and otherwise as differs.
      recorder.setChunkOutcome(r.index, r.result != rc::kSuccess                  ? "failed"
                                        : r.headerMatches && r.dataMatches ? "matches"
                                                                            : "differs");
    }
  }
  out["tries"] = retry.json();
  recorder.end(status, result, runner, out);
  if (options.json) {
    // The final result and status overwrite the head that was made before connecting.
    out.update(ResultObject("verify", result, status));
    PrintJson(out);
  }
  return status;
}

}  // namespace upg::cli
