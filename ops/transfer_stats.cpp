#include "ops/transfer_stats.h"

#include <mutex>

namespace upg {

namespace {
// Written by the job thread, read by a front end after the job: a lock keeps
// the read whole even if a front end asks while a download ends.
std::mutex g_statsMutex;
TransferStats g_lastStats;
}  // namespace

void RecordTransferStats(const TransferStats& stats) {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  g_lastStats = stats;
}

TransferStats LastTransferStats() {
  std::lock_guard<std::mutex> lock(g_statsMutex);
  return g_lastStats;
}

}  // namespace upg
