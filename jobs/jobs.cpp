// The connect job and the operate job: the frame around the box's work (open,
// sync, run, report, close) and the one worker thread they run on.
#include "jobs/jobs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/chunk_table.h"
#include "jobs/job_events.h"
#include "jobs/plans.h"
#include "jobs/session.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/library.h"
#include "link/port_ops.h"
#include "ops/line_sync.h"
#include "ops/target_query.h"

namespace upg {

namespace {

// The box's boot code needs a moment after the sync banner before it takes
// the first command.
constexpr uint32_t kSettleAfterSyncMs = 100;
// Protocol versions assumed when a box announces none ("TransferFormat2").
constexpr uint32_t kFallbackVersion = 32;
constexpr uint32_t kFallbackVersionOld = 16;
// How long the close step lets a job take to honour the cancel request: a
// download or dump stops within one packet exchange, a move within its own
// 10 s reply limit.
constexpr uint64_t kCloseWaitMs = 10000;
// How often the close step looks at jobState while it waits.
constexpr uint32_t kCloseWaitPollMs = 5;

// The worker of the job started last. Only front-end threads touch it.
std::mutex workerMutex;
std::thread worker;

// Whether jobs leave a synced line open for the next one, and whether the
// last job did. Written by the front end while no job runs and by the job at
// its end; the next job's thread starts after that write.
std::atomic<bool> holdLine{false};
std::atomic<bool> lineHeld{false};
// A line synced by a station's wait for the next box, and the version its
// sync gave; taken by the next connect job.
std::atomic<bool> lineHandedOver{false};
std::atomic<uint32_t> handedOverVersion{0};

UpgradeContext& Context() { return *UpgradeContext::Instance(); }

ResultCode OpenOrTakeHeldLine() {
  if (lineHeld.exchange(false) && CurrentPort() != nullptr) return rc::kSuccess;
  return OpenAndSync();
}

// The line stays open only for a job that ended well, with the box still in
// its boot code, while the front end holds it.
void EndJobLine(ResultCode r, bool boxRestarts) {
  if (holdLine.load() && r == rc::kSuccess && !boxRestarts) {
    lineHeld.store(true);
    return;
  }
  lineHeld.store(false);
  PortClose();
}

void MarkHiddenChunks(const UpgradeContext& context) {
  const uint32_t count = std::min<uint32_t>(context.hiddenChunkCount, kMaxHiddenChunkIds);
  const uint32_t chunks = std::min<uint32_t>(targetChunkTable.chunkCount, kMaxChunks);
  for (uint32_t i = 0; i < chunks; ++i) {
    ChunkInfo& chunk = targetChunkTable.chunks[i];
    for (uint32_t k = 0; k < count; ++k) {
      if (chunk.id == context.hiddenChunkIds[k]) chunk.hidden = 1;
    }
  }
}

void KeepBootVersion(UpgradeContext& context) {
  std::memset(context.bootVersion, 0, sizeof context.bootVersion);
  if (targetChunkTable.chunkCount == 0) return;
  // At most 15 characters, so the text always ends with a NUL.
  const std::string version = FieldText(targetChunkTable.chunks[0].version);
  std::memcpy(context.bootVersion, version.data(), std::min<size_t>(version.size(), 15));
}

// The connect job once jobState and cancelRequested are set.
ResultCode ConnectJobBody() {
  UpgradeContext& context = Context();
  InitCrcTable();
  context.protocolVersion = 0;
  // The connect job learns the box afresh: it never starts on a held line,
  // only on one a wait for the box has just synced.
  ReleaseLine();
  ResultCode r = rc::kSuccess;
  if (lineHandedOver.exchange(false) && CurrentPort() != nullptr) {
    context.protocolVersion = handedOverVersion.load();
    SetProtocolVersion(context.protocolVersion);
  } else {
    r = OpenAndSync();
  }
  if (r == rc::kSuccess) {
    GetClock().sleepMs(kSettleAfterSyncMs);
    PostStep("Get Client protocol version  & chunk");
    r = QueryTarget(&context.protocolVersion, targetChunkTable);
    if (r == rc::kSuccess) {
      MarkHiddenChunks(context);
      KeepBootVersion(context);
      if (context.protocolVersion == 0) {
        context.protocolVersion = context.transferFormat2 != 0 ? kFallbackVersion : kFallbackVersionOld;
      }
      SetProtocolVersion(context.protocolVersion);
    }
  }
  if (r != rc::kSuccess) PostResultText(r);
  // Port first, then jobState, then the message: a front end that reacts to
  // the message at once finds the port free and may start the next job.
  EndJobLine(r, false);
  context.jobState.store(kJobIdle);
  JobEvent done{JobEventKind::ConnectDone, {}};
  done.value = r == rc::kSuccess ? 1 : 0;
  done.result = r;
  PostEvent(done);
  return r;
}

ResultCode OperateJobBody(const std::function<ResultCode()>& plan) {
  UpgradeContext& context = Context();
  InitCrcTable();
  const uint32_t mode = context.operateMode;
  ResultCode r = OpenOrTakeHeldLine();
  if (r == rc::kSuccess) {
    if (plan) {
      r = plan();
    } else {
      r = mode == 0 ? RunUpgradePlan() : RunDumpPlan();
    }
  }
  if (r != rc::kSuccess) PostResultText(r);
  // After a burn the box restarts (or should): its boot code must be caught
  // again before anything else is sent.
  const bool burned = context.jobState.load() == kJobBurning;
  EndJobLine(r, burned);
  context.jobState.store(kJobIdle);
  JobEvent done{JobEventKind::OperateDone, {}};
  done.value = r != rc::kSuccess ? 1 : 0;
  done.mayStillBurn = burned && BurnMayStillRun();
  // Only a job that stopped on the request counts as cancelled. A cancel
  // that came while only moves were left let the burn run; its result must
  // still reach the user.
  done.cancelled = r == rc::kUserCancelled;
  done.result = r;
  PostEvent(done);
  return r;
}

// Claims jobState for a new job; false while another job runs.
bool ClaimJobState(int state) {
  UpgradeContext* context = UpgradeContext::Instance();
  if (context == nullptr) return false;
  int idle = kJobIdle;
  return context->jobState.compare_exchange_strong(idle, state);
}

int StartWorker(int state, std::function<void()> body) {
  if (!ClaimJobState(state)) return 0;
  // Reset before the thread exists, so a cancel asked right after the start
  // returned is not wiped out by the job's own start.
  cancelRequested.store(0);
  std::lock_guard<std::mutex> lock(workerMutex);
  // The previous job has set jobState 0 and is at most posting its done
  // message, so this join is short.
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  try {
    worker = std::thread(std::move(body));
  } catch (const std::system_error&) {
    // No thread, no done message: give the state back so the front end is
    // not locked out for good.
    Context().jobState.store(kJobIdle);
    return 0;
  }
  return 1;
}

}  // namespace

ResultCode OpenAndSync() {
  UpgradeContext& context = Context();
  PostStep("Open Serial Port..");
  // One stop bit: the boxes use 8 data bits, the chosen parity, 1 stop bit.
  if (PortOpen(portNumber, baudRate, parityCode, 1) != rc::kSuccess) return rc::kCannotConnect;
  PostStep("Sync to serial port..");
  uint32_t version = 0;
  const ResultCode r = SyncLine(&version, nullptr, &ReadCancel);
  // The operate job keeps the version the connect job settled (a protocol-2
  // box announcing 0x21 still syncs as 2.0).
  if (context.protocolVersion == 0) {
    context.protocolVersion = r == rc::kSuccess ? version : 0;
    SetProtocolVersion(context.protocolVersion);
  }
  return r;
}

ResultCode RunConnectJob() {
  Context().jobState.store(kJobConnecting);
  cancelRequested.store(0);
  return ConnectJobBody();
}

ResultCode RunOperateJob() {
  Context().jobState.store(kJobOperating);
  cancelRequested.store(0);
  return OperateJobBody(nullptr);
}

void HoldLineBetweenJobs(bool hold) { holdLine.store(hold); }

void ReleaseLine() {
  if (lineHeld.exchange(false)) PortClose();
}

bool LineHeld() { return lineHeld.load(); }

void HandOverSyncedLine(uint32_t version) {
  handedOverVersion.store(version);
  lineHandedOver.store(true);
}

void DropHandedOverLine() {
  if (lineHandedOver.exchange(false)) PortClose();
}

int StartConnectJob() {
  return StartWorker(kJobConnecting, [] { ConnectJobBody(); });
}

int StartOperateJob() {
  return StartWorker(kJobOperating, [] { OperateJobBody(nullptr); });
}

int StartOperateJobWith(std::function<ResultCode()> plan) {
  return StartWorker(kJobOperating, [plan = std::move(plan)] { OperateJobBody(plan); });
}

int StartJobWith(int state, std::function<void()> body) { return StartWorker(state, std::move(body)); }

void JoinWorker() {
  std::lock_guard<std::mutex> lock(workerMutex);
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

void StopJobAtClose() {
  UpgradeContext* context = UpgradeContext::Instance();
  if (context == nullptr) return;
  bool running;
  {
    std::lock_guard<std::mutex> lock(workerMutex);
    running = worker.joinable();
  }
  if (running && context->jobState.load() != kJobIdle) {
    cancelRequested.store(1);
    Clock& clock = GetClock();
    uint64_t start = clock.nowMs();
    for (;;) {
      const int state = context->jobState.load();
      if (state == kJobIdle) break;
      if (state == kJobBurning) {
        // A burn cannot be cancelled and must never be cut short: killing it
        // leaves a box that does not boot. Wait as long as the box reports
        // on it; the burn's own limits on silence bound this.
        start = clock.nowMs();
      } else if (clock.nowMs() - start >= kCloseWaitMs) {
        // std::thread cannot be ended by force safely. Keep the settings and
        // leave the process without destroying what the job still uses; the
        // status tells whoever started us that a job was abandoned.
        context->SaveSettings();
        std::fprintf(stderr, "upgrade: a job did not stop within %u ms of the close; it was abandoned\n",
                     static_cast<unsigned>(kCloseWaitMs));
        std::fflush(stderr);
        std::_Exit(kAbandonedJobExitStatus);  // no at_quick_exit handler exists, and MinGW has no quick_exit
      }
      clock.sleepMs(kCloseWaitPollMs);
    }
  }
  JoinWorker();
  context->SaveSettings();
  UpgradeContext::Destroy();
}

}  // namespace upg
