#include "station/job_runner.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "image/chunk_table.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/platform.h"
#include "station/exit_status.h"
#include "station/station_channel.h"

namespace upg::cli {

namespace {

// How often the main thread looks for an interrupt held during the burn.
constexpr auto kHeldInterruptPoll = std::chrono::milliseconds(200);
// A second Ctrl-C this soon after the first during a burn means the user
// wants to stop waiting.
constexpr auto kStopWaitingWindow = std::chrono::seconds(10);

constexpr char kHeldNotice[] =
    "Burning flash: interrupt held until the burn ends (Ctrl-C again within 10 s stops waiting; "
    "the box goes on burning)";
constexpr char kStoppedWaiting[] =
    "Stopped waiting for the box. It may still be burning: do not power it off or unplug it until it "
    "restarts.";

std::atomic<bool> interrupted{false};
std::atomic<bool> burnUnfinished{false};
std::mutex activeMutex;
std::function<void()> wakeActive;

}  // namespace

bool JobRunner::Interrupted() { return interrupted.load(); }

bool JobRunner::BurnLeftUnfinished() { return burnUnfinished.load(); }

void JobRunner::InstallInterruptHandling() {
  InstallInterruptHandler([] {
    // The jobs poll this through their cancel callback; a download or dump
    // sends the box its cancel status and ends with 6.
    cancelRequested.store(1);
    interrupted.store(true);
    std::lock_guard<std::mutex> lock(activeMutex);
    if (wakeActive) wakeActive();
  });
}

JobRunner::JobRunner(LineOutput& output) : console_(output) {
  SetJobSink([this](const JobEvent& event) { push(event); });
  SetTransferObserver([this](const TransferReport& report) { push(report); });
  std::lock_guard<std::mutex> lock(activeMutex);
  wakeActive = [this] { push(InterruptNotice{}); };
}

JobRunner::~JobRunner() {
  {
    std::lock_guard<std::mutex> lock(activeMutex);
    wakeActive = nullptr;
  }
  SetJobSink(nullptr);
  SetTransferObserver(nullptr);
}

void JobRunner::push(Item item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
  }
  ready_.notify_one();
}

void JobRunner::show(const TransferReport& report) {
  transfers_.push_back(report);
  if (report.result != rc::kSuccess) return;
  const TransferStats& s = report.stats;
  const double seconds = s.seconds > 0 ? s.seconds : 0.001;
  // The payload against the time taken: what the user gained per second,
  // packing included.
  const double kbits = double(s.payloadBytes) * 8.0 / seconds / 1000.0;
  char text[160];
  if (report.dump) {
    std::snprintf(text, sizeof text, "Read %u bytes in %.1f s, effective %.1f kbit/s", s.payloadBytes,
                  s.seconds, kbits);
  } else if (s.packed) {
    std::snprintf(text, sizeof text, "Wrote %u bytes (%u packed) in %.1f s, effective %.1f kbit/s",
                  s.payloadBytes, s.lineBytes, s.seconds, kbits);
  } else {
    std::snprintf(text, sizeof text, "Wrote %u bytes in %.1f s, effective %.1f kbit/s", s.payloadBytes,
                  s.seconds, kbits);
  }
  console_.endStep();
  console_.note(text);
}

JobOutcome JobRunner::run(const std::function<int()>& start, JobEventKind doneKind) {
  JobOutcome outcome;
  if (interrupted.load()) {
    outcome.result = rc::kUserCancelled;
    outcome.cancelled = true;
    return outcome;
  }
  if (start() == 0) return outcome;
  outcome.started = true;
  bool burning = false;
  // Interrupts held during the burn: the first is announced; a second
  // within the window ends the process at once, sending the box nothing
  // more (no cancel, no reboot: either could cut its burn short).
  int heldSeen = 0;
  std::optional<std::chrono::steady_clock::time_point> lastHeldAt;
  auto noticeHeldInterrupt = [&] {
    if (!burning) return;
    const int held = HeldInterruptCount();
    for (; heldSeen < held; ++heldSeen) {
      const auto now = std::chrono::steady_clock::now();
      if (lastHeldAt && now - *lastHeldAt <= kStopWaitingWindow) {
        console_.endStep();
        console_.error(kStoppedWaiting);
        std::fflush(stdout);
        std::_Exit(kExitCancelled);
      }
      lastHeldAt = now;
      console_.note(kHeldNotice);
    }
  };
  bool cancelNoticeShown = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ready = ready_.wait_for(lock, kHeldInterruptPoll, [this] { return !queue_.empty(); });
    if (!ready) {
      lock.unlock();
      noticeHeldInterrupt();
      continue;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    noticeHeldInterrupt();

    if (std::holds_alternative<InterruptNotice>(item)) {
      if (!cancelNoticeShown) {
        cancelNoticeShown = true;
        console_.note("Interrupted: asking the job to stop...");
      }
      continue;
    }
    if (const auto* report = std::get_if<TransferReport>(&item)) {
      show(*report);
      continue;
    }
    const JobEvent& event = std::get<JobEvent>(item);
    switch (event.kind) {
      case JobEventKind::Step: {
        const uint64_t bytes = stepBytes ? stepBytes(event.text) : 0;
        console_.step(event.text, bytes);
        ReportToStation({{"event", "step"}, {"text", event.text}, {"bytes", bytes}});
        break;
      }
      case JobEventKind::Log:
        console_.log(event.text);
        break;
      case JobEventKind::Progress:
        console_.progress(event.value);
        ReportToStation({{"event", "progress"}, {"percent", event.value}});
        break;
      case JobEventKind::BurnStart:
        // A burn must not be cut short: the box would not boot. Interrupts
        // wait until it ends, as the wizard refuses to close meanwhile.
        HoldInterrupts(true);
        burning = true;
        burnStarted_ = true;
        ReportToStation({{"event", "burn"}, {"on", true}});
        outcome.burnStarted = true;
        break;
      case JobEventKind::ConnectDone:
      case JobEventKind::OperateDone:
      case JobEventKind::SearchDone:
        if (event.kind != doneKind) break;
        console_.endStep();
        JoinWorker();
        // An interrupt held to the end of the burn is delivered now; it
        // stopped nothing.
        burnUnfinished.store(burning && event.result != rc::kSuccess);
        if (burning) {
          HoldInterrupts(false);
          burnJobResult_ = event.result;
          ReportToStation({{"event", "burn"}, {"on", false}});
        }
        if (event.result != rc::kSuccess) {
          const auto text = MessageText(event.result);
          // A burn that began and failed: the box may still be writing its flash.
          ReportToStation({{"event", "result"},
                           {"code", event.result},
                           {"text", text ? *text : ""},
                           {"mayStillBurn", burning}});
        }
        if (event.kind == JobEventKind::ConnectDone && event.result == rc::kSuccess) connected_ = true;
        outcome.result = event.result;
        outcome.mayStillBurn = event.mayStillBurn;
        outcome.cancelled = event.cancelled || (doneKind == JobEventKind::ConnectDone &&
                                                event.result == rc::kUserCancelled);
        // Reports queued behind the done event (none in practice) are kept.
        {
          std::lock_guard<std::mutex> guard(mutex_);
          for (auto& rest : queue_) {
            if (auto* r = std::get_if<TransferReport>(&rest)) transfers_.push_back(*r);
          }
          queue_.clear();
        }
        return outcome;
    }
  }
}

}  // namespace upg::cli
