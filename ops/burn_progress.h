#pragma once
// What both burn forms share: the box's 'B' reports in kilobytes, turned into
// a percentage of the bytes it was given, and the watch that ends a burn whose
// reports stopped rising.
#include <cstddef>
#include <cstdint>

#include "link/clock.h"

namespace upg {

// Reads up to `count` ASCII digits, stopping at the first other byte.
inline int32_t ParseKilobytes(const uint8_t* digits, size_t count) {
  int32_t value = 0;
  for (size_t i = 0; i < count && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    value = value * 10 + (digits[i] - '0');
  }
  return value;
}

// kilobytes × 1024 × 100 / total, clamped to 0..100. A total of 0 (nothing
// was downloaded) must not divide by zero: any report then means done.
inline int BurnPercent(int32_t kilobytes, uint32_t total) {
  if (total == 0) return kilobytes > 0 ? 100 : 0;
  const int64_t percent = int64_t(kilobytes) * 102400 / int64_t(total);
  return percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
}

// The box's kilobyte count is the only sign of a burn moving forward: busy
// statuses and stray bytes can come forever from a box that is stuck.
class BurnStallWatch {
 public:
  explicit BurnStallWatch(uint32_t limitMs) : limitMs_(limitMs), lastRiseMs_(GetClock().nowMs()) {}

  void report(int32_t kilobytes) {
    if (kilobytes > highest_) {
      highest_ = kilobytes;
      lastRiseMs_ = GetClock().nowMs();
    }
  }
  // Time left before the burn counts as stalled; 0 once it has.
  uint32_t remainingMs() const {
    const uint64_t idle = GetClock().nowMs() - lastRiseMs_;
    return idle >= limitMs_ ? 0 : static_cast<uint32_t>(limitMs_ - idle);
  }
  bool stalled() const { return remainingMs() == 0; }

 private:
  uint32_t limitMs_;
  uint64_t lastRiseMs_;
  int32_t highest_ = -1;  // so the first report, even of 0, counts as movement
};

}  // namespace upg
