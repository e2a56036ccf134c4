#pragma once
// The rules that match a chosen file against one of the box's chunks.
#include <cstdint>
#include <string>

#include "image/file_entry.h"

namespace upg {

enum class MatchOutcome {
  Accepted,
  Refused,        // message says why
  EmptyFile,      // nothing happens in the wizard; the CLI says so
  DamagedImage,   // a chain whose structure holds but a CRC fails: ask the user
};

struct MatchResult {
  MatchOutcome outcome = MatchOutcome::Refused;
  std::string message;  // the exact text to show, empty when accepted
};

// Matches `path` against chunk i of targetChunkTable in the given mode
// (0 Upgrade, 1 Data dump). On acceptance `entry` is filled whole; on any other
// outcome it is left as it was. acceptDamagedAsPlain: the user confirmed that a
// damaged image is to be written as plain data.
MatchResult MatchFileToChunk(uint32_t i, const std::string& path, uint32_t operateMode,
                             const uint8_t bootVersion[16], FileEntry& entry,
                             bool acceptDamagedAsPlain = false);

}  // namespace upg
