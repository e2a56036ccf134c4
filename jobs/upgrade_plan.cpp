// The upgrade plan: rebuild the box's flash from address 0, chunk by chunk in
// table order (new data is sent, everything else is moved), then burn and
// restart the box.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "image/chunk_table.h"
#include "jobs/chunk_builder.h"
#include "jobs/job_events.h"
#include "jobs/plans.h"
#include "jobs/session.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "ops/transfers.h"

namespace upg {

namespace {

// The box writes a received chunk into its buffer before it takes the next
// command.
constexpr uint32_t kAfterDownloadMs = 500;
// Lets the box finish answering the previous command before a download.
constexpr uint32_t kBeforeDownloadMs = 100;

std::mutex observerMutex;
TransferObserver observer;

std::string WithName(const char* format, const ChunkInfo& chunk) {
  char text[64];
  std::snprintf(text, sizeof text, format, FieldText(chunk.name).c_str());
  return text;
}

}  // namespace

void SetTransferObserver(TransferObserver next) {
  std::lock_guard<std::mutex> lock(observerMutex);
  observer = std::move(next);
}

void NotifyTransfer(const TransferReport& report) {
  std::lock_guard<std::mutex> lock(observerMutex);
  if (observer) observer(report);
}

ResultCode CheckUpgradeEntries() {
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    if (!ChunkHasFile(i)) continue;
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    std::string why;
    if (!EntryFitsChunk(chunk, *EntryForChunk(i), &why)) {
      PostLog(WithName("\r\n->Error:chunk %s: ", chunk) + why + "; nothing was sent.\r\n");
      return kEntryDoesNotFit;
    }
  }
  return rc::kSuccess;
}

ResultCode RunUpgradePlan() {
  // Refuse a bad entry while the box still holds its old flash untouched.
  ResultCode r = CheckUpgradeEntries();
  if (r != rc::kSuccess) return r;
  burnTotal = 0;
  PostStep("Send Address..");
  r = SetAddress(0);
  if (r != rc::kSuccess) return r;
  r = DownloadChunks();
  if (r != rc::kSuccess) return r;
  ReportProgress(0);
  PostStep("Burn Flash, DO NOT power off!");
  PostBurnStart();
  UpgradeContext::Instance()->jobState.store(kJobBurning);
  r = Burn(burnTotal, &ReportProgress);
  if (BurnMayStillRun()) {
    // The wait ended on our side of the line, not on the box's word: a
    // restart sent into a running burn can leave a box that no longer boots.
    PostLog(std::string("\r\n") + kMayStillBurnText + "\r\n");
    return r;
  }
  // The burn ended on the box's word, or the box is known not to be burning:
  // it is restarted whatever the burn said; the burn's result is what the
  // user must learn.
  (void)Reboot();
  return r;
}

ResultCode DownloadChunks() {
  // burnTotal is the bytes the box is given to burn: the spans of the chunks
  // that are downloaded (DownloadChunk adds them), so the burn bar ends at
  // 100 on the box's own count.
  burnTotal = 0;
  const uint32_t count = TableChunkCount();
  for (uint32_t i = 0; i < count; ++i) {
    targetChunkTable.chunks[i].downloadFlag = ChunkHasFile(i) ? 1 : 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    ResultCode r;
    if (chunk.downloadFlag != 0) {
      PostStep(WithName("Download Chunk:%s", chunk));
      r = DownloadChunk(i);
      GetClock().sleepMs(kAfterDownloadMs);
    } else {
      PostStep(WithName("Move Chunk:%s", chunk));
      r = MoveChunk(chunk.id, MoveSecondNumber(chunk));
    }
    if (r != rc::kSuccess) return r;
  }
  return rc::kSuccess;
}

ResultCode DownloadChunk(uint32_t i) {
  if (i >= TableChunkCount() || !ChunkHasFile(i)) return rc::kFileNotOpen;
  const ChunkInfo& chunk = targetChunkTable.chunks[i];
  burnTotal += ChunkSpan(chunk);
  std::vector<uint8_t> bytes;
  ResultCode r = BuildChunk(chunk, *EntryForChunk(i), bytes);
  if (r != rc::kSuccess) return r;
  TransferReport report;
  report.chunkIndex = i;
  report.crc32 = Crc32(bytes);
  GetClock().sleepMs(kBeforeDownloadMs);
  r = Download(bytes.data(), static_cast<uint32_t>(bytes.size()), &ReportProgress, &ReadCancel);
  report.result = r;
  if (r == rc::kSuccess) report.stats = LastTransferStats();
  NotifyTransfer(report);
  return r;
}

}  // namespace upg
