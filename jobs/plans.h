#pragma once
#include <cstdint>
#include <string>

#include "link/result_codes.h"

namespace upg {

constexpr size_t kDumpBufferSize = 0x800000;  // 8 MiB

ResultCode RunUpgradePlan();
ResultCode RunDumpPlan();
ResultCode DownloadChunks();
ResultCode DownloadChunk(uint32_t i);
ResultCode DumpChunk(uint32_t i, const std::string& file);
ResultCode DumpToFile(const std::string& file, uint32_t start, uint32_t length);

}  // namespace upg
