// The dump plan: read each chosen chunk of the box (without its header) into
// its file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "image/chunk_table.h"
#include "jobs/chunk_builder.h"
#include "jobs/job_events.h"
#include "jobs/plans.h"
#include "jobs/session.h"
#include "link/crc32.h"
#include "link/result_codes.h"
#include "ops/transfers.h"

namespace upg {

namespace fs = std::filesystem;

namespace {

std::string ChunkName(uint32_t i) { return FieldText(targetChunkTable.chunks[i].name); }

std::string ResultWords(ResultCode r) {
  const auto text = MessageText(r);
  return text ? *text : "result " + std::to_string(r);
}

// A name beside the target that no other run picks: the file lands there
// first and is renamed over the target only once it is complete.
fs::path TemporaryBeside(const fs::path& target) {
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
  fs::path temp = target;
  temp += suffix;
  return temp;
}

ResultCode WriteStream(const fs::path& path, const uint8_t* bytes, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return rc::kFileNotOpen;
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  out.close();  // a full disk shows up here, when the buffer is flushed
  return out.fail() ? rc::kWriteFileError : rc::kSuccess;
}

}  // namespace

ResultCode WriteDumpFile(const std::string& file, const uint8_t* bytes, size_t n) {
  const fs::path target(file);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  const bool exists = !ec && fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    // A pipe, /dev/stdout or a symlink: renaming would replace the link or
    // the device node itself, so these are written in place.
    return WriteStream(target, bytes, n);
  }
  const fs::path temp = TemporaryBeside(target);
  ResultCode r = WriteStream(temp, bytes, n);
  if (r == rc::kSuccess && exists) {
    // The new file takes the place of the old one, permissions included.
    fs::permissions(temp, status.permissions(), ec);
  }
  if (r == rc::kSuccess) {
    fs::rename(temp, target, ec);
    if (ec) r = rc::kWriteFileError;
  }
  if (r != rc::kSuccess) fs::remove(temp, ec);
  return r;
}

ResultCode RunDumpPlan() {
  std::vector<uint32_t> chunks;
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    if (ChunkHasFile(i)) chunks.push_back(i);
  }
  return RunDumpPlanFor(chunks);
}

ResultCode RunDumpPlanFor(const std::vector<uint32_t>& chunks) {
  // Every chosen chunk is tried even after a failure, so one bad chunk does
  // not cost the others; but the plan reports the first failure, and the log
  // names each chunk that failed.
  ResultCode first = rc::kSuccess;
  for (uint32_t i : chunks) {
    if (i >= TableChunkCount() || !ChunkHasFile(i)) continue;
    const ResultCode r = DumpChunk(i, EntryForChunk(i)->path);
    if (r == rc::kSuccess) continue;
    PostLog("\r\n->Error:dump of chunk " + ChunkName(i) + " failed: " + ResultWords(r) + "\r\n");
    if (first == rc::kSuccess) first = r;
    // The user asked to stop: the remaining chunks are not wanted either.
    if (r == rc::kUserCancelled) break;
  }
  return first;
}

ResultCode DumpChunk(uint32_t i, const std::string& file) {
  if (i >= TableChunkCount()) return rc::kGenericError;
  char step[64];
  std::snprintf(step, sizeof step, "Dump Chunk: %s ", ChunkName(i).c_str());
  PostStep(step);
  uint32_t start = 0;
  uint32_t length = 0;
  if (!ChunkFlashSpan(targetChunkTable, i, &start, &length)) return rc::kGenericError;
  // A span below a header's size would wrap the length.
  if (ChunkSpan(targetChunkTable.chunks[i]) < kChunkHeaderSize) return rc::kDumpLenError;
  TransferReport report;
  report.chunkIndex = i;
  report.dump = true;
  report.result = DumpToFile(file, start, length, &report);
  NotifyTransfer(report);
  return report.result;
}

ResultCode DumpRange(uint32_t start, uint32_t length, std::vector<uint8_t>& out) {
  out.clear();
  try {
    out.resize(kDumpBufferSize);
  } catch (const std::bad_alloc&) {
    return rc::kMallocError;
  }
  int size = 0;
  const ResultCode r = Dump(out.data(), out.size(), &size, &ReportProgress, &ReadCancel, start, length);
  if (r != rc::kSuccess) {
    out.clear();
    return r;
  }
  // A box that announces nothing (or a negative size) has dumped nothing: a
  // "success" here would leave the user's file as it was.
  if (size <= 0 || static_cast<size_t>(size) > kDumpBufferSize) {
    out.clear();
    return rc::kDumpLenError;
  }
  out.resize(static_cast<size_t>(size));
  out.shrink_to_fit();
  return rc::kSuccess;
}

ResultCode DumpToFile(const std::string& file, uint32_t start, uint32_t length, TransferReport* report) {
  const auto began = std::chrono::steady_clock::now();
  std::vector<uint8_t> bytes;
  const ResultCode r = DumpRange(start, length, bytes);
  if (r != rc::kSuccess) return r;
  if (report != nullptr) {
    report->stats.payloadBytes = report->stats.lineBytes = static_cast<uint32_t>(bytes.size());
    report->stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    report->crc32 = Crc32(bytes);
  }
  return WriteDumpFile(file, bytes.data(), bytes.size());
}

}  // namespace upg
