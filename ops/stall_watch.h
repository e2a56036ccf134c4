#pragma once
// The watch that ends a phase whose box stopped making progress. In a
// download or dump a count that must keep rising (bytes sent or received) is
// the only sign of the phase moving forward: misses and stray bytes can come
// forever from a box that is stuck or gone. A burn is different: the box may
// report the same kilobytes for minutes while it erases, and cutting a burn
// short bricks the box, so there every well-formed report restarts the watch
// (restart) and only noise or silence lets it run out.
#include <cstdint>

#include "link/clock.h"

namespace upg {

class StallWatch {
 public:
  explicit StallWatch(uint32_t limitMs) : limitMs_(limitMs), lastRiseMs_(GetClock().nowMs()) {}

  void report(int64_t count) {
    if (count > highest_) {
      highest_ = count;
      lastRiseMs_ = GetClock().nowMs();
    }
  }
  // Any sign of life counts, whatever it says.
  void restart() { lastRiseMs_ = GetClock().nowMs(); }
  // Time left before the phase counts as stalled; 0 once it has.
  uint32_t remainingMs() const {
    const uint64_t idle = GetClock().nowMs() - lastRiseMs_;
    return idle >= limitMs_ ? 0 : static_cast<uint32_t>(limitMs_ - idle);
  }
  bool stalled() const { return remainingMs() == 0; }

 private:
  uint32_t limitMs_;
  uint64_t lastRiseMs_;
  int64_t highest_ = -1;  // so the first report, even of 0, counts as movement
};

}  // namespace upg
