/*
 * Polls the line with one sync attempt at a time, reopening it whenever no port is current, until
 * a box has stayed silent for a quiet period or until a box answers. Both loops check the cancel
 * callback before each attempt and share AskOnce. WaitForBoxGone leaves the line closed;
 * WaitForNextBox hands an answering line on still open.
 */
#include "jobs/box_wait.h"

#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/clock.h"
#include "link/port_ops.h"
#include "ops/line_sync.h"

namespace upg {

namespace {

// A line that cannot be opened is tried again after this pause.
constexpr uint32_t kReopenPauseMs = 500;

bool Cancelled(CancelCallback cancel) { return cancel != nullptr && cancel() == 1; }

// One sync attempt: 0 a box answered, 7 none did, 2 the line cannot be
// opened, 6 cancelled.
ResultCode AskOnce(uint32_t* version, CancelCallback cancel) {
  // The port is reopened from the session's settings only when none is current. The pause keeps a
  // line whose adapter was pulled from spinning the loop, and kCannotConnect is not kSuccess, so
  // WaitForBoxGone counts it as silence.
  if (CurrentPort() == nullptr && PortOpen(portNumber, baudRate, parityCode, 1) != rc::kSuccess) {
    GetClock().sleepMs(kReopenPauseMs);
    return rc::kCannotConnect;
  }
  return SyncLine(version, nullptr, cancel, 1);
}

}  // namespace

ResultCode WaitForBoxGone(uint32_t quietMs, CancelCallback cancel) {
  Clock& clock = GetClock();
  uint64_t lastAnswer = clock.nowMs();
  for (;;) {
    if (Cancelled(cancel)) break;
    uint32_t version = 0;
    const ResultCode r = AskOnce(&version, cancel);
    if (r == rc::kUserCancelled) break;
    if (r == rc::kSuccess) lastAnswer = clock.nowMs();
    // lastAnswer starts at entry, so with quietMs 2000 a box silent from the start is taken as
    // gone about 2 s later; each answer restarts the count.
    if (clock.nowMs() - lastAnswer >= quietMs) {
      PortClose();
      return rc::kSuccess;
    }
  }
  PortClose();
  return rc::kUserCancelled;
}

ResultCode WaitForNextBox(CancelCallback cancel) {
  for (;;) {
    if (Cancelled(cancel)) break;
    uint32_t version = 0;
    const ResultCode r = AskOnce(&version, cancel);
    if (r == rc::kUserCancelled) break;
    if (r == rc::kSuccess) {
      HandOverSyncedLine(version);
      return rc::kSuccess;
    }
  }
  PortClose();
  return rc::kUserCancelled;
}

}  // namespace upg
