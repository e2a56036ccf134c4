#pragma once
// Small pieces every transfer routine needs: command formatting, callback
// calls that tolerate a missing callback, and percentages without overflow.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "link/library.h"

namespace upg {

// Commands are short texts; 256 bytes is the room the box's command line has.
constexpr size_t kCommandRoom = 256;

std::string FormatCommand(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline void ReportPercent(ProgressCallback progress, int64_t percent) {
  if (progress != nullptr) progress(static_cast<int>(percent));
}

inline bool CancelAsked(CancelCallback cancel) { return cancel != nullptr && cancel() == 1; }

// part × 100 / whole in 64 bits, so an 8 MiB transfer cannot overflow it.
inline int64_t PercentOf(uint64_t part, uint64_t whole) {
  return whole == 0 ? 100 : static_cast<int64_t>(part * 100 / whole);
}

// Reads and drops whatever the box sends until the line has been quiet for
// quietMs (or maxMs passed), so the next read starts on a fresh answer rather
// than on the tail of a broken or doubled one.
void DrainUntilQuiet(uint32_t quietMs, uint32_t maxMs);

}  // namespace upg
