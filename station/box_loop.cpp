#include "station/box_loop.h"

#include "jobs/box_wait.h"
#include "jobs/job_events.h"
#include "jobs/jobs.h"
#include "station/box_recorder.h"
#include "station/exit_status.h"
#include "station/job_runner.h"
#include "station/station_channel.h"

namespace upg::cli {

namespace {

constexpr char kWaitingText[] = "waiting for the next box";
constexpr char kReplaceText[] = "done — replace the box";

// The waits between boxes end on Ctrl-C, or when the station has no more
// boxes to hand out.
int LoopCancel() { return ReadCancel() == 1 || StationEnded() ? 1 : 0; }

// How a wait that did not find what it waited for ends the loop: the
// station's count ending it is no cancel.
int WaitEndStatus() { return StationEnded() && !JobRunner::Interrupted() ? kExitOk : kExitCancelled; }

void ShowState(LineOutput& console, const char* text) {
  console.note(text);
  ReportToStation({{"event", "state"}, {"text", text}});
}

}  // namespace

int RunBoxLoop(int count, LineOutput& console, const std::function<int()>& oneBox, BoxHooks hooks) {
  int worst = kExitOk;
  int boxes = 0, succeeded = 0;
  for (;;) {
    ShowState(console, kWaitingText);
    if (WaitForNextBox(&LoopCancel) != rc::kSuccess || JobRunner::Interrupted()) {
      worst = WorseStatus(worst, WaitEndStatus());
      break;
    }
    // Start of a box: a station may have handed out its --count already.
    if (!StationGrantsBox() || (hooks.start && !hooks.start(boxes + 1))) {
      DropHandedOverLine();
      worst = WorseStatus(worst, WaitEndStatus());
      break;
    }
    ++boxes;
    console.note("Box " + std::to_string(boxes) + " on this line");
    const int status = oneBox();
    // End of a box, with its result.
    ReportToStation({{"event", "box"}, {"status", status}});
    if (hooks.end) hooks.end(boxes, status);
    if (status == kExitOk) ++succeeded;
    worst = WorseStatus(worst, status);
    // Nobody shares out the count or shows this line any more: a line
    // that went on would flash boxes nobody sees, past the count.
    if (StationGone()) {
      console.error("upgrade-cli: the station has ended: this line takes no more boxes");
      break;
    }
    if (PerBoxPoolRanDry()) {
      console.error("upgrade-cli: the per-box pool is dry: this line takes no more boxes");
      break;
    }
    if (JobRunner::BurnLeftUnfinished()) {
      console.error("upgrade-cli: the box on this line may still be burning: the loop stops and sends it nothing more");
      break;
    }
    if (JobRunner::Interrupted() || (count > 0 && boxes >= count)) break;
    ShowState(console, kReplaceText);
    if (WaitForBoxGone(kBoxGoneQuietMs, &LoopCancel) != rc::kSuccess || JobRunner::Interrupted()) {
      worst = WorseStatus(worst, WaitEndStatus());
      break;
    }
  }
  console.note("Boxes on this line: " + std::to_string(succeeded) + " succeeded, " +
               std::to_string(boxes - succeeded) + " failed");
  return worst;
}

}  // namespace upg::cli
