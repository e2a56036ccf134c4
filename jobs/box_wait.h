#pragma once
// What a station line waits for between boxes, asked with one sync attempt
// at a time on the caller's thread while no job runs: a finished box going
// away (unplugged, or booted into its own software), and the next box
// answering. Neither is ever used while a box may still be burning.
#include <cstdint>

#include "link/library.h"
#include "link/result_codes.h"

namespace upg {

// How long a finished box must stay silent before the line takes it as gone.
constexpr uint32_t kBoxGoneQuietMs = 2000;

// 0 once no box has answered the sync for quietMs in a row; 6 cancelled. A
// line that cannot be opened (an adapter pulled with the box) counts as
// silent. Leaves the line closed.
ResultCode WaitForBoxGone(uint32_t quietMs, CancelCallback cancel);

// 0 once a box answers the sync: the line stays open and synced and is handed
// to the next connect job. 6 cancelled.
ResultCode WaitForNextBox(CancelCallback cancel);

}  // namespace upg
