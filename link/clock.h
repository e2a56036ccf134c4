#pragma once
// The time seam: every limit in the library is measured with this clock, so
// tests can run 200 failed sync attempts without waiting 30 seconds.
#include <cstdint>

namespace upg {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowMs() = 0;
  virtual void sleepMs(uint32_t ms) = 0;
};

Clock& GetClock();
// nullptr restores the real (steady) clock. Not thread-safe: set it before a job.
void SetClock(Clock* clock);

}  // namespace upg
