/*
 * Prepares the engine's session for one CLI command. It opens the log, picks the settings path,
 * starts the session and applies the port, rate, parity and device overrides. It then sets the
 * warning threshold and trace sink, and runs the auto port search last so that the search uses
 * those overrides. `LineHold` keeps the line held across a command's jobs and releases it on scope
 * exit. `ConnectBox` runs the connect job.
 */
#include "cli/session_setup.h"

#include <cstdio>

#include "compress/pack_cache.h"
#include "config/settings.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "cli/exit_status.h"
#include "cli/port_auto.h"
#include "link/port_ops.h"

namespace upg::cli {

namespace {

constexpr char kBanner[] = "YB Upgrade Tool Version:2.0.0e. 2008-09-16";
// -v shows every library line; -q keeps only link errors (level 0, which no
// threshold hides) and result texts.
constexpr uint32_t kVerboseLevel = 0;
constexpr uint32_t kQuietLevel = 3;

}  // namespace

std::string CaptionLine(uint32_t v) {
  // For other values the high nibble is the major number and the low nibble the minor, so 0x30
  // gives "Protocol version: 3.0".
  if (v == 0) return kBanner;
  char text[96];
  std::snprintf(text, sizeof text, "%s Protocol version: %d.%d", kBanner, int(v >> 4), int(v & 15));
  return text;
}

int SetupSession(const Options& o, Console& console) {
  if (!o.logFile.empty() && !console.openLog(o.logFile)) {
    console.error("upgrade-cli: cannot open the log file " + o.logFile);
    return kExitUsage;
  }
  // An empty --config means the default settings path.
  settingsPath = o.config.empty() ? DefaultSettingsPath() : o.config;
  UpgradeContext* context = UpgradeContext::Instance();
  if (context == nullptr) {
    console.error("upgrade-cli: out of memory");
    return kExitBoxFailed;
  }
  context->StartSession();
  // Only options that were given (nonzero or non-empty) replace the values from settings.
  if (o.port != 0) portNumber = o.port;
  if (o.baud != 0) baudRate = o.baud;
  // The parity name must be one `ParityCodeFromName` accepts, since its result is dereferenced.
  if (!o.parity.empty()) parityCode = *ParityCodeFromName(o.parity);
  SetExplicitDevice(o.device);
  SetPackCacheDir(o.packCache);
  if (o.verbose > 0) context->warningLevel = kVerboseLevel;
  // Runs after the verbose setting, so -q wins when both are given.
  if (o.quiet) context->warningLevel = kQuietLevel;
  if (o.trace) {
    // The sink keeps a reference to `console`, which must outlive its use.
    SetTraceSink([&console](char dir, const uint8_t* bytes, size_t n) { console.trace(dir, bytes, n); });
  }
  // Its exit status becomes the setup result.
  if (o.portAuto) return FindBoxForCommand(console);
  return kExitOk;
}

LineHold::LineHold() { HoldLineBetweenJobs(true); }

LineHold::~LineHold() {
  // The line is released before holding is switched off.
  ReleaseLine();
  HoldLineBetweenJobs(false);
}

int ConnectBox(JobRunner& runner, Console& console, ResultCode* result) {
  const JobOutcome outcome = runner.run(&StartConnectJob, JobEventKind::ConnectDone);
  // The job's code is stored even when the outcome maps to a failure status.
  if (result != nullptr) *result = outcome.result;
  return ExitForOutcome(outcome, console, "connect");
}

}  // namespace upg::cli
