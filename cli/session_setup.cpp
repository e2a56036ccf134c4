#include "cli/session_setup.h"

#include <cstdio>

#include "compress/pack_cache.h"
#include "config/settings.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "cli/exit_status.h"
#include "cli/port_auto.h"
#include "link/open_failure_text.h"
#include "link/port_ops.h"

namespace upg::cli {

namespace {

constexpr char kBanner[] = "YB Upgrade Tool Version:2.0.0e. 2008-09-16";
// -v shows every library line; -q keeps only link errors (level 0, which no
// threshold hides) and result texts.
constexpr uint32_t kVerboseLevel = 0;
constexpr uint32_t kQuietLevel = 3;

// Why the port did not open, when the port said: " (/dev/ttyUSB0:
// permission denied; ...)".
std::string OpenFailureDetail() {
  const std::string text = OpenFailureText(LastOpenFailure());
  return text.empty() ? text : " (" + text + ")";
}

}  // namespace

std::string CaptionLine(uint32_t v) {
  if (v == 0) return kBanner;
  char text[96];
  std::snprintf(text, sizeof text, "%s Protocol version: %d.%d", kBanner, int(v >> 4), int(v & 15));
  return text;
}

std::string ResultText(ResultCode code) {
  const auto text = MessageText(code);
  return text ? *text : "(no message for this code)";
}

int SetupSession(const Options& o, Console& console) {
  if (!o.logFile.empty() && !console.openLog(o.logFile)) {
    console.error("upgrade-cli: cannot open the log file " + o.logFile);
    return kExitUsage;
  }
  settingsPath = o.config.empty() ? DefaultSettingsPath() : o.config;
  UpgradeContext* context = UpgradeContext::Instance();
  if (context == nullptr) {
    console.error("upgrade-cli: out of memory");
    return kExitBoxFailed;
  }
  context->StartSession();
  if (o.port != 0) portNumber = o.port;
  if (o.baud != 0) baudRate = o.baud;
  if (!o.parity.empty()) parityCode = *ParityCodeFromName(o.parity);
  SetExplicitDevice(o.device);
  SetPackCacheDir(o.packCache);
  if (o.verbose > 0) context->warningLevel = kVerboseLevel;
  if (o.quiet) context->warningLevel = kQuietLevel;
  if (o.trace) {
    SetTraceSink([&console](char dir, const uint8_t* bytes, size_t n) { console.trace(dir, bytes, n); });
  }
  if (o.portAuto) return FindBoxForCommand(console);
  return kExitOk;
}

LineHold::LineHold() { HoldLineBetweenJobs(true); }

LineHold::~LineHold() {
  ReleaseLine();
  HoldLineBetweenJobs(false);
}

int ExitStatusFor(const JobOutcome& outcome) {
  if (!outcome.started && !outcome.cancelled) return kExitBoxFailed;
  if (outcome.cancelled || outcome.result == rc::kUserCancelled) return kExitCancelled;
  return outcome.result == rc::kSuccess ? kExitOk : kExitBoxFailed;
}

int ExitForOutcome(const JobOutcome& outcome, Console& console, const char* what) {
  const int status = ExitStatusFor(outcome);
  if (!outcome.started && !outcome.cancelled) {
    console.error(std::string("upgrade-cli: ") + what + ": a job is already running");
  } else if (status == kExitCancelled) {
    console.error(std::string("upgrade-cli: ") + what + ": cancelled");
  } else if (status != kExitOk) {
    char text[64];
    std::snprintf(text, sizeof text, ": failed with result %d: ", outcome.result);
    console.error(std::string("upgrade-cli: ") + what + text + ResultText(outcome.result) +
                  (outcome.result == rc::kCannotConnect ? OpenFailureDetail() : std::string()));
  }
  return status;
}

int ConnectBox(JobRunner& runner, Console& console, ResultCode* result) {
  const JobOutcome outcome = runner.run(&StartConnectJob, JobEventKind::ConnectDone);
  if (result != nullptr) *result = outcome.result;
  return ExitForOutcome(outcome, console, "connect");
}

}  // namespace upg::cli
