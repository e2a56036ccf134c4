/*
 * The station's thread appends each event under the mutex, then wakes the view; the view's thread
 * drains every queued event at once, oldest first.
 */
#include "station/station_events.h"

namespace upg::cli {

void StationEventQueue::onStationEvent(const StationEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // Called after the lock is released, so a wake that takes the events at once does not block on
  // the non-recursive mutex.
  if (wake_) wake_();
}

std::vector<StationEvent> StationEventQueue::takeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StationEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

}  // namespace upg::cli
