#include "ops/line_sync.h"

#include <cstdio>
#include <cstring>

#include "link/clock.h"
#include "link/port_ops.h"

namespace upg {
namespace {

constexpr size_t kBannerSize = sizeof kSyncBanner - 1;  // 18, no NUL on the wire
// Gives the box's command line time to settle (and a technician time to
// power the box on) between attempts.
constexpr uint32_t kAttemptPauseMs = 100;
// The box's command line echoes each typed character at once.
constexpr uint32_t kEchoMs = 50;
// The box answers the banner as soon as it has it.
constexpr uint32_t kBannerAnswerMs = 200;
constexpr int kProgressEvery = 5;
constexpr uint8_t kCarriageReturn = 0x0D;

constexpr uint32_t kVersionPlainEcho = 0x20;   // a 2.0 box returns the banner as is
constexpr uint32_t kVersionComplement = 0x30;  // a 3.0 box returns each byte inverted

bool IsComplement(const uint8_t* answer) {
  for (size_t i = 0; i < kBannerSize; ++i) {
    if (answer[i] != static_cast<uint8_t>(0xFF - static_cast<uint8_t>(kSyncBanner[i]))) return false;
  }
  return true;
}

}  // namespace

ResultCode SyncLine(uint32_t* version, ProgressCallback progress, CancelCallback cancel, int attempts) {
  char command[32];
  const int commandLen = std::snprintf(command, sizeof command, "comtest %d\r", static_cast<int>(kBannerSize));
  const auto* banner = reinterpret_cast<const uint8_t*>(kSyncBanner);
  PortPurge();
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (cancel != nullptr && cancel() == 1) return rc::kUserCancelled;
    if (progress != nullptr && attempt % kProgressEvery == 0) progress(attempt);
    GetClock().sleepMs(kAttemptPauseMs);
    PortPurge();
    // At low bit rates the echo of one byte alone takes longer than 50 ms.
    if (PortWriteEcho(command, commandLen, LineLimit(kEchoMs, 1, 1)) != rc::kSuccess) {
      // End whatever partial line the box's command line holds.
      PortWriteByte(kCarriageReturn);
      continue;
    }
    if (PortWrite(banner, kBannerSize) != kBannerSize) continue;
    uint8_t answer[128] = {};
    if (PortReadExact(answer, kBannerSize, LineLimit(kBannerAnswerMs, kBannerSize, kBannerSize)) != 0) continue;
    if (std::memcmp(answer, banner, kBannerSize) == 0) {
      *version = kVersionPlainEcho;
      return rc::kSuccess;
    }
    if (IsComplement(answer)) {
      *version = kVersionComplement;
      return rc::kSuccess;
    }
  }
  return rc::kTargetNotConnected;
}

}  // namespace upg
