#pragma once
// The oldest dump (protocol 1.x), asked for a range of the flash it streams
// whole.
#include <cstddef>
#include <cstdint>

#include "link/library.h"
#include "link/result_codes.h"

namespace upg {

// Keeps bytes [start, start + length) of the stream at the front of buffer and
// reports length as the size; length 0 keeps the whole stream. 14 when the
// box's flash does not cover the range or the buffer cannot hold it.
ResultCode DumpP1Range(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                       CancelCallback cancel, uint32_t start, uint32_t length);

}  // namespace upg
