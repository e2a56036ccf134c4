#pragma once
// What both burn forms share: the box's 'B' reports in kilobytes, turned into
// a percentage of the bytes it was given.
#include <cstddef>
#include <cstdint>


namespace upg {

inline bool AllDigits(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
  }
  return true;
}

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

}  // namespace upg
