// upgrade-cli dump: read chunks of the box into files, as the wizard's Data
// dump mode does.
#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_assignment.h"
#include "cli/json_out.h"
#include "cli/plan_support.h"
#include "cli/session_setup.h"
#include "image/chunk_table.h"
#include "jobs/chunk_builder.h"
#include "jobs/jobs.h"
#include "jobs/plans.h"
#include "jobs/retry_policy.h"
#include "jobs/session.h"
#include "station/chunk_args.h"
#include "station/retry_loop.h"

namespace upg::cli {

namespace {

// Gives each chunk of the box's table a file in dir named by DumpFileName, skipping chunks with no
// entry. It fills files with index and path pairs and returns kExitFileRefused only when dir
// cannot be made.
int AssignAll(const std::string& dir, Console& console, nlohmann::json& files) {
  std::error_code ec;
  // The error code is ignored here: the is_directory check decides, so a directory that already
  // exists passes as well.
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    console.error("upgrade-cli: dump --all: cannot create the directory " + dir);
    return kExitFileRefused;
  }
  UpgradeContext& context = *UpgradeContext::Instance();
  context.operateMode = 1;
  // Entries are reset under the same operate mode that the per-chunk branch of CmdDump requests,
  // before any path is set.
  context.ResetEntries();
  files = nlohmann::json::array();
  // The bound is the smaller of the box's count and kMaxChunks, so a table that claims more chunks
  // than the array holds stops at kMaxChunks.
  for (uint32_t i = 0; i < std::min<uint32_t>(targetChunkTable.chunkCount, kMaxChunks); ++i) {
    FileEntry* entry = EntryForChunk(i);
    if (entry == nullptr) continue;
    entry->path = (std::filesystem::path(dir) / DumpFileName(i, targetChunkTable.chunks[i])).string();
    files.push_back({{"index", i}, {"file", entry->path}});
  }
  return kExitOk;
}

}  // namespace

int CmdDump(const Options& options, Console& console, const DumpArgs& args) {
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  const LineHold line;
  JobRunner runner(console);
  runner.stepBytes = &StepBytes;
  nlohmann::json out = ResultObject("dump", 0, kExitOk);
  BoxRecorder recorder("dump", args.record, console);
  std::vector<std::string> noPools;
  RetryLoop retry(console, options.retries);
  ResultCode result = 0;
  // Dump takes no per-box file pools, so begin gets an empty list; recording starts before
  // connecting, so a failed connect still reaches recorder.end.
  int status = recorder.begin(noPools);
  // Each step runs only while status is still kExitOk; the first failure skips the rest but not
  // the tries, record and JSON at the end.
  if (status == kExitOk) status = ConnectBoxWithRetries(retry, runner, console, &result);
  if (status == kExitOk) {
    nlohmann::json files;
    // A directory given for --all takes precedence over the --chunk arguments.
    if (!args.allDir.empty()) {
      status = AssignAll(args.allDir, console, files);
    } else {
      AssignRequest request;
      request.chunkArgs = args.chunks;
      request.operateMode = 1;
      status = AssignFiles(request, console, files);
    }
    out["files"] = files;
  }
  if (status == kExitOk) {
    // A later try reads only the chunks not yet written; written files stay.
    const std::vector<uint32_t> wanted = ChunksWithFiles();
    const JobOutcome dump = retry.run("dump", [&] {
      // runner.transfers() gathers the reports of every try so far, so each try asks only for the
      // wanted chunks not yet read.
      const std::vector<uint32_t> left = ChunksLeftToDump(wanted, runner.transfers());
      return RunJobTry(runner, [&] { return StartOperateJobWith([left] { return RunDumpPlanFor(left); }); },
                       JobEventKind::OperateDone);
    }).outcome;
    result = dump.result;
    status = ExitForOutcome(dump, console, "dump");
    if (status == kExitOk) console.note("Dump done. " + retry.triesText("dump"));
    nlohmann::json chunks = nlohmann::json::array();
    // Each chunk starts as not read and takes the outcome of its dump transfers; when a chunk was
    // tried more than once, the last report wins.
    for (uint32_t i : ChunksWithFiles()) {
      nlohmann::json item = {{"index", i},
                             {"id", targetChunkTable.chunks[i].id},
                             {"name", FieldText(targetChunkTable.chunks[i].name)},
                             {"file", EntryForChunk(i)->path},
                             {"outcome", "not read"}};
      for (const TransferReport& t : runner.transfers()) {
        if (!t.dump || t.chunkIndex != i) continue;
        const auto text = MessageText(t.result);
        item["outcome"] = t.result == rc::kSuccess ? "read" : "failed";
        item["result"] = t.result;
        item["text"] = text ? *text : "";
        // Size, CRC and time are given only for a successful read.
        if (t.result == rc::kSuccess) {
          item["size"] = t.stats.payloadBytes;
          item["crc32"] = t.crc32;
          item["seconds"] = t.stats.seconds;
        }
      }
      chunks.push_back(item);
    }
    out["chunks"] = chunks;
  }
  // Tries are recorded whatever the status.
  out["tries"] = retry.json();
  recorder.end(status, result, runner, out);
  if (options.json) {
    // The final result and status overwrite the head that was made before connecting.
    out.update(ResultObject("dump", result, status));
    PrintJson(out);
  }
  return status;
}

}  // namespace upg::cli
