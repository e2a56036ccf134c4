#pragma once
// Shared by the protocol-2 routines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/result_codes.h"

namespace upg {

// Acknowledgement letters of a protocol-2 box.
constexpr uint8_t kP2Accept = 'O';
constexpr uint8_t kP2Reject = 'E';
constexpr uint8_t kP2BurnReport = 'B';
constexpr uint8_t kP2BurnDone = 'F';
constexpr uint8_t kP2NextHeader = 'H';
constexpr uint8_t kP2HeaderGood = 'G';

// Types the command for the box: a pause, a purge, then every byte echoed.
// 0, or 5 when the echo fails. endWritten, when given, tells whether the
// command's last byte (the '\r' on which the box acts) left us, so a failed
// echo may still have started the command.
ResultCode OpenCommandP2(const std::string& text, bool* endWritten = nullptr);

// Reads one letter within limitMs (stretched to the line); false when none came.
bool ReadLetterP2(uint8_t* letter, uint32_t limitMs, size_t bytesJustWritten = 0);

}  // namespace upg
