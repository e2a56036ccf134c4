#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/result_codes.h"
#include "ops/transfers.h"

namespace upg {

struct TransferReport;

constexpr size_t kDumpBufferSize = 0x800000;  // 8 MiB

// Said when an upgrade ends while its box may still be writing its flash.
inline constexpr char kMayStillBurnText[] =
    "The box may still be burning: do not power it off or unplug it until it restarts.";

ResultCode RunUpgradePlan();
ResultCode RunDumpPlan();
// The dump plan over the given chunks (table indexes) only, each into its
// entry's file: a later try of a dump reads what the first left out.
ResultCode RunDumpPlanFor(const std::vector<uint32_t>& chunks);
ResultCode DownloadChunks();
ResultCode DownloadChunk(uint32_t i);
ResultCode DumpChunk(uint32_t i, const std::string& file);
// Dumps the range into the file; `report`, when given, gets the size, the
// time taken and the CRC of what was read.
ResultCode DumpToFile(const std::string& file, uint32_t start, uint32_t length,
                      TransferReport* report = nullptr);

// Reads length bytes of flash from start into out (resized to what the box
// announced). 0 only with at least one byte; 14 for an empty dump.
ResultCode DumpRange(uint32_t start, uint32_t length, std::vector<uint8_t>& out);
// Writes a dump file so that a failure never leaves a truncated file under
// the user's name: a regular file goes to a temporary name beside it and is
// renamed on success; a pipe, a device or a symlink's target is written
// directly. 0, 36 (cannot create) or 38 (write failed).
ResultCode WriteDumpFile(const std::string& file, const uint8_t* bytes, size_t n);

// Checks every entry of the upgrade before anything is sent; the first entry
// that does not fit its chunk gives 37 and a log line saying why.
ResultCode CheckUpgradeEntries();

// What one finished download or dump moved over the line, for front ends that
// show figures ("Wrote N bytes (M packed) in T s"). Called on the job thread.
// The plans report every chunk they download or dump, failed ones included.
struct TransferReport {
  uint32_t chunkIndex = 0;  // the table's index
  bool dump = false;
  ResultCode result = 0;
  uint32_t crc32 = 0;       // CRC-32 of the chunk bytes sent or of the bytes dumped
  TransferStats stats;      // meaningful when result is 0
};
using TransferObserver = std::function<void(const TransferReport&)>;
void SetTransferObserver(TransferObserver observer);
// The plans hand each finished transfer to the observer, if one is set.
void NotifyTransfer(const TransferReport& report);

}  // namespace upg
