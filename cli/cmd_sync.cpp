// upgrade-cli sync: open the line, catch the box's boot code, tell its
// protocol generation.
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_out.h"
#include "cli/session_setup.h"
#include "jobs/job_events.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/crc32.h"
#include "link/port_ops.h"

namespace upg::cli {

int CmdSync(const Options& options, Console& console) {
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  // Nothing else runs: the sync can post straight to the console.
  SetJobSink([&console](const JobEvent& event) {
    if (event.kind == JobEventKind::Step) console.step(event.text, 0);
    if (event.kind == JobEventKind::Log) console.log(event.text);
  });
  UpgradeContext& context = *UpgradeContext::Instance();
  context.protocolVersion = 0;
  cancelRequested.store(0);
  InitCrcTable();
  const ResultCode r = OpenAndSync();
  PortClose();
  SetJobSink(nullptr);
  JobOutcome outcome;
  outcome.started = true;
  outcome.result = r;
  outcome.cancelled = r == rc::kUserCancelled;
  const int status = ExitForOutcome(outcome, console, "sync");
  const uint32_t v = context.protocolVersion;
  char generation[16];
  std::snprintf(generation, sizeof generation, "%u.%u", v >> 4, v & 15);
  if (options.json) {
    nlohmann::json out = ResultObject("sync", r, status);
    if (r == rc::kSuccess) {
      out["protocolVersion"] = v;
      out["generation"] = generation;
      if (options.portAuto) out["device"] = ExplicitDevice();
    }
    PrintJson(out);
  } else if (r == rc::kSuccess && options.portAuto) {
    // The device the search found, for the commands that follow.
    std::printf("%s %s\n", generation, ExplicitDevice().c_str());
  } else if (r == rc::kSuccess) {
    std::printf("%s\n", generation);
  }
  return status;
}

}  // namespace upg::cli
