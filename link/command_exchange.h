#pragma once
// A protocol-3 command with up to five attempts and the short log trail
// (error line, dots, "OK") the technician sees.
#include <cstdint>

#include "link/result_codes.h"

namespace upg {

// The box's own failures (0x10000 and up): its word, which no retry changes.
inline bool IsBoxCode(ResultCode code) { return static_cast<uint32_t>(code) >= 0x10000u; }

ResultCode RunCommand(const char* text, uint32_t limitMs, uint8_t* status);
ResultCode RunDataCommand(const char* text, uint32_t limitMs, uint8_t* status,
                          uint32_t* length, uint8_t* buffer /* 2048 bytes */);
ResultCode RequeryCommand(const char* text, uint32_t limitMs, uint8_t* status);

}  // namespace upg
