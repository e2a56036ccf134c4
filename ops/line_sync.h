#pragma once
#include <cstdint>

#include "link/library.h"
#include "link/result_codes.h"

namespace upg {

constexpr char kSyncBanner[] = "@OKU PROTOCOL 3.0+";  // 18 bytes on the wire
constexpr int kSyncAttempts = 200;

// 0 with version 32 (plain echo) or 48 (complemented banner); 6 cancelled;
// 7 no valid answer within `attempts` attempts (200 when connecting; one when
// a station asks whether a box is on the line).
ResultCode SyncLine(uint32_t* version, ProgressCallback progress, CancelCallback cancel,
                    int attempts = kSyncAttempts);

}  // namespace upg
