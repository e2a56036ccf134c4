/*
 * Serves the CLI around an upgrade plan, working from `targetChunkTable` and the file entries that
 * `ChunkHasFile` and `EntryForChunk` look up. It turns progress step texts back into byte counts,
 * lists the plan for a dry run, verifies each chunk with a file, and backs up listed chunks to
 * files. `StepBytes` and `DescribeUpgradePlan` only read the table. The verify pass rebuilds each
 * chunk with `BuildChunk`, dumps the same span from the box with `DumpRange` and compares the two.
 * The backup pass dumps each listed chunk with `DumpChunk` and stops at the first failure. All
 * passes walk the chunks in table order.
 */
#include "cli/plan_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "image/chunk_table.h"
#include "jobs/chunk_builder.h"
#include "jobs/job_events.h"
#include "jobs/plans.h"
#include "link/crc32.h"
#include "station/chunk_args.h"

namespace upg::cli {

namespace {

// The step prefixes `StepBytes` matches. `VerifyPlan` posts its step as `kVerifyStep` plus the
// name, so that step is sized by the same rule.
constexpr char kDownloadStep[] = "Download Chunk:";
constexpr char kDumpStep[] = "Dump Chunk: ";
constexpr char kVerifyStep[] = "Verify Chunk: ";
constexpr char kBurnStep[] = "Burn Flash";

// Searches linearly and returns the first chunk with that name, or nullptr. A later chunk with a
// duplicate name is never found.
const ChunkInfo* ChunkNamed(const std::string& name) {
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    if (FieldText(targetChunkTable.chunks[i].name) == name) return &targetChunkTable.chunks[i];
  }
  return nullptr;
}

// Only trailing spaces go, so "Dump Chunk: boot " gives "boot".
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Hex(uint32_t v) {
  // "0x", eight digits and the terminator fit in 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Where chunk i starts in flash: the spans of the chunks before it. False
// when the table cannot place it (index out of range, spans past 4 GiB).
bool ChunkStart(uint32_t i, uint32_t* start) {
  // The table gives the offset after the chunk's header, so the chunk itself starts
  // `kChunkHeaderSize` bytes earlier.
  uint32_t afterHeader = 0;
  uint32_t size = 0;
  if (!ChunkFlashSpan(targetChunkTable, i, &afterHeader, &size)) return false;
  *start = afterHeader - kChunkHeaderSize;
  return true;
}

}  // namespace

uint64_t StepBytes(const std::string& step) {
  // Matches only when the step begins with the prefix (rfind at 0), then looks up the rest with
  // trailing spaces removed. A step with an unknown name gives nullptr, and so 0 bytes.
  auto named = [&](const char* prefix) -> const ChunkInfo* {
    return step.rfind(prefix, 0) == 0 ? ChunkNamed(Trimmed(step.substr(std::string(prefix).size()))) : nullptr;
  };
  if (const ChunkInfo* c = named(kDownloadStep)) return ChunkSpan(*c);
  if (const ChunkInfo* c = named(kVerifyStep)) return ChunkSpan(*c);
  // A dump leaves the header out. A span no larger than the header gives 0, so the unsigned
  // subtraction never wraps.
  if (const ChunkInfo* c = named(kDumpStep)) {
    const uint32_t span = ChunkSpan(*c);
    return span > kChunkHeaderSize ? span - kChunkHeaderSize : 0;
  }
  // Burn moves every chunk that has a file, so the total is the sum of their spans, the same sum
  // `DescribeUpgradePlan` prints.
  if (step.rfind(kBurnStep, 0) == 0) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < TableChunkCount(); ++i) {
      if (ChunkHasFile(i)) total += ChunkSpan(targetChunkTable.chunks[i]);
    }
    return total;
  }
  return 0;
}

std::vector<std::string> DescribeUpgradePlan() {
  std::vector<std::string> lines;
  lines.push_back("address 0");
  uint64_t burn = 0;
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    char text[256];
    if (ChunkHasFile(i)) {
      const FileEntry& entry = *EntryForChunk(i);
      const uint32_t span = ChunkSpan(chunk);
      burn += span;
      // An entry taken from an image is described before the CRC marker is looked at. The CRC
      // marker only splits plain data into "no CRC" and "with CRC".
      const char* kind = entry.fromImage != 0 ? "image chunk, its header kept but for the next offset"
                         : chunk.crc == kNoCrcMarker ? "plain data, header built, no CRC"
                                                     : "plain data, header built with CRC";
      // `snprintf` cuts a line longer than 255 characters, for example one with a long path.
      std::snprintf(text, sizeof text, "download chunk %u %s (%s): %u bytes (%u bytes from %s at %u; %s)", i,
                    FieldText(chunk.name).c_str(), Hex(chunk.id).c_str(), span, entry.dataLength,
                    entry.path.c_str(), entry.fileOffset, kind);
    } else {
      // Chunks without a file are only moved, so they add nothing to the burn total.
      std::snprintf(text, sizeof text, "move chunk %u %s (%s, second number %s)", i,
                    FieldText(chunk.name).c_str(), Hex(chunk.id).c_str(), Hex(MoveSecondNumber(chunk)).c_str());
    }
    lines.push_back(text);
  }
  lines.push_back("burn " + std::to_string(burn) + " bytes");
  lines.push_back("reboot");
  return lines;
}

ResultCode VerifyPlan(std::vector<ChunkVerify>& results) {
  ResultCode first = rc::kSuccess;
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    // Only chunks the plan writes from a file are checked. Their results are appended in table
    // order.
    if (!ChunkHasFile(i)) continue;
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    PostStep(kVerifyStep + FieldText(chunk.name));
    ChunkVerify v;
    v.index = i;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> actual;
    // `expected` is the whole chunk as the plan writes it, header included.
    v.result = BuildChunk(chunk, *EntryForChunk(i), expected);
    if (v.result == rc::kSuccess) {
      // The whole span, header included: the plan rewrote header bytes
      // (next offset, and length and CRC for plain data) that a chunk dump,
      // which leaves the header out, would not show.
      // The oldest dump form streams the whole flash; the dump routine
      // already hands back only the range asked for.
      uint32_t start = 0;
      // The dump asks for exactly `expected.size()` bytes. When the table cannot place the chunk,
      // the entry fails with `kDumpLenError`.
      v.result = ChunkStart(i, &start) ? DumpRange(start, static_cast<uint32_t>(expected.size()), actual)
                                       : rc::kDumpLenError;
    }
    if (v.result == rc::kSuccess) {
      v.size = static_cast<uint32_t>(actual.size());
      v.crc32 = Crc32(actual);
      // `firstDifference` is the first unequal index, or the shorter length when one side is a
      // prefix of the other. For example, 100 expected bytes against 90 equal dumped bytes gives
      // 90.
      const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
      v.firstDifference = static_cast<uint64_t>(diff.first - expected.begin());
      const bool sameSize = actual.size() == expected.size();
      // The header range is capped at the expected size, so a chunk shorter than a header compares
      // only what it has.
      const size_t header = std::min<size_t>(kChunkHeaderSize, expected.size());
      // `headerMatches` needs at least that many dumped bytes. `dataMatches` needs equal sizes as
      // well as equal bytes after the header.
      v.headerMatches = actual.size() >= header && std::equal(expected.begin(), expected.begin() + header, actual.begin());
      v.dataMatches = sameSize && std::equal(expected.begin() + header, expected.end(), actual.begin() + header);
    }
    // The return value is the first failure. Later failures show only in their own entries.
    if (v.result != rc::kSuccess && first == rc::kSuccess) first = v.result;
    results.push_back(v);
    // The cancelled entry is still recorded, and no chunk after it is tried.
    if (v.result == rc::kUserCancelled) break;
  }
  return first;
}

ResultCode BackupPlan(const std::vector<uint32_t>& chunks, const std::string& dir) {
  for (uint32_t i : chunks) {
    // Each file is named by `DumpFileName` from the chunk's index and table entry, inside `dir`.
    const std::string file = (std::filesystem::path(dir) / DumpFileName(i, targetChunkTable.chunks[i])).string();
    const ResultCode r = DumpChunk(i, file);
    // Without a complete backup the upgrade must not start.
    if (r != rc::kSuccess) return r;
  }
  return rc::kSuccess;
}

}  // namespace upg::cli
