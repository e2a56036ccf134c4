#pragma once
// Virtual milliseconds for tests: sleeping advances time at once, so protocol
// time limits cost nothing real.
#include <atomic>
#include <cstdint>

#include "link/clock.h"

namespace upg::test {

class FakeClock : public Clock {
 public:
  explicit FakeClock(uint64_t startMs = 1000) : now_(startMs) {}
  uint64_t nowMs() override { return now_.load(); }
  void sleepMs(uint32_t ms) override { advance(ms); }
  void advance(uint64_t ms) { now_.fetch_add(ms); }
  uint64_t totalSleptMs() const { return now_.load() - start_; }

 private:
  std::atomic<uint64_t> now_;
  uint64_t start_ = now_.load();
};

}  // namespace upg::test
