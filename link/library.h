#pragma once
// Library-wide settings: the log callback and the protocol version that picks
// protocol-2 (below 0x30) or protocol-3 routines.
#include <cstdint>

namespace upg {

const char* GetLibraryVersion();  // "3.0.0e"

// level: 0 link errors, 2 transfer warnings. fmt and the arguments are printf's.
using LogCallback = void (*)(uint32_t level, const char* fmt, ...);
void SetLogCallback(LogCallback cb);
// Calls the installed callback, if any. Used by every library routine.
void LibLog(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

constexpr uint32_t kProtocol3 = 0x30;
void SetProtocolVersion(uint32_t version);
uint32_t CurrentProtocolVersion();   // dispatchers: < 0x30 takes the protocol-2 path
uint32_t ProtocolVersionP2();        // the protocol-2 routines' copy (starts at 32)

// Progress in percent 0..100; cancel returns 1 to stop.
using ProgressCallback = void (*)(int percent);
using CancelCallback = int (*)();

}  // namespace upg
