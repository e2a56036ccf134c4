#pragma once
// What the CLI adds around the engine's plans: the size of each step for the
// progress display, the dry-run description, and the verify and backup plans
// run inside the operate job's frame.
#include <cstdint>
#include <string>
#include <vector>

#include "link/result_codes.h"

namespace upg::cli {

// Bytes a step moves ("Download Chunk:X", "Dump Chunk: X ", "Burn Flash...",
// "Verify Chunk: X"), 0 when unknown.
uint64_t StepBytes(const std::string& step);

// The upgrade plan for the current entries, one line per operation.
std::vector<std::string> DescribeUpgradePlan();

struct ChunkVerify {
  uint32_t index = 0;
  ResultCode result = 0;    // of building or dumping
  bool headerMatches = false;
  bool dataMatches = false;
  uint64_t firstDifference = 0;  // offset in the chunk of the first differing byte
  uint32_t size = 0;
  uint32_t crc32 = 0;       // of what the box holds
};

// Runs on the job thread: dumps the whole span of every chunk that has a file
// and compares it with what the upgrade plan writes for that file.
ResultCode VerifyPlan(std::vector<ChunkVerify>& results);

// Runs on the job thread: dumps each listed chunk into dir (named as by
// `dump --all`) before an upgrade rewrites it.
ResultCode BackupPlan(const std::vector<uint32_t>& chunks, const std::string& dir);

}  // namespace upg::cli
