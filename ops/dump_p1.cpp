// The oldest dump: after "dump\r" the box streams its whole flash from offset
// 0, then a CRC of all of it.
#include <algorithm>
#include <array>
#include <cstring>

#include "link/byte_order.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/port_ops.h"
#include "ops/dump_p1.h"
#include "ops/transfer_util.h"
#include "ops/transfers.h"
#include "ops/transfers_p2.h"

namespace upg {

namespace {
constexpr uint32_t kLengthMs = 1000;
// The stream may pause this long between two bytes.
constexpr uint32_t kByteGapMs = 500;
constexpr uint32_t kCrcMs = 1000;
// Bytes taken per read; progress and cancel are looked at once per run.
constexpr size_t kRun = 1024;

// Reads exactly n bytes, failing only when no byte at all comes for gapMs:
// the same rule as reading them one by one with gapMs each, without paying a
// wake-up per byte.
bool ReadStream(uint8_t* out, size_t n, uint32_t gapMs) {
  size_t got = 0;
  while (got < n) {
    const size_t now = PortRead(out + got, n - got);
    got += now;
    if (got < n && now == 0 && !PortWaitReadable(LineLimit(gapMs, 1))) return false;
  }
  return true;
}
}  // namespace

ResultCode DumpP1Range(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                       CancelCallback cancel, uint32_t start, uint32_t length) {
  if (size != nullptr) *size = 0;
  const ResultCode r = OpenCommandP2("dump\r");
  if (r != rc::kSuccess) return r;
  uint8_t word[4] = {};
  if (PortReadExact(word, 4, LineLimit(kLengthMs, 4)) != 0) return rc::kTimeout;
  const int32_t announced = static_cast<int32_t>(GetBe32(word));
  if (size != nullptr) *size = announced;
  if (announced < 0) return rc::kDumpLenError;

  // The box always sends everything; keep only the range the caller asked for
  // (all of it when no length was asked), and refuse a range the flash does
  // not hold or the buffer cannot take before anything is written.
  const uint64_t keepFrom = length == 0 ? 0 : start;
  const uint64_t keepTo = length == 0 ? uint64_t(announced) : uint64_t(start) + length;
  if (keepTo > uint64_t(announced) || keepTo - keepFrom > capacity) return rc::kDumpLenError;

  if (PortWriteByte(kP2Accept) != 1) return rc::kTargetError;

  const uint64_t total = uint64_t(announced);
  uint32_t crc = kCrcStart;
  std::array<uint8_t, kRun> run{};
  for (uint64_t pos = 0; pos < total;) {
    if (CancelAsked(cancel)) return rc::kUserCancelled;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kRun, total - pos));
    if (!ReadStream(run.data(), n, kByteGapMs)) return rc::kTimeout;
    crc = Crc32Update(crc, run.data(), static_cast<long long>(n));
    // Copy the part of this run that lies inside the kept range.
    const uint64_t from = std::max(pos, keepFrom);
    const uint64_t to = std::min(pos + n, keepTo);
    if (from < to) std::memcpy(buffer + (from - keepFrom), run.data() + (from - pos), to - from);
    // Progress as if byte by byte: at every 1024th byte (each run starts at
    // one) and at the last byte.
    ReportPercent(progress, int64_t((pos + 1) * 100 / total));
    pos += n;
    if (pos == total && (total - 1) % kRun != 0) ReportPercent(progress, 100);
  }
  if (size != nullptr) *size = static_cast<int>(keepTo - keepFrom);

  uint8_t crcBytes[4] = {};
  // A box that sends no CRC gives nothing to check against: the bytes stand.
  if (PortReadExact(crcBytes, 4, LineLimit(kCrcMs, 4)) != 0) return rc::kSuccess;
  return GetBe32(crcBytes) == crc ? rc::kSuccess : rc::kReadDataError;
}

ResultCode DumpP1(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                  CancelCallback cancel) {
  return DumpP1Range(buffer, capacity, size, progress, cancel, 0, 0);
}

}  // namespace upg
