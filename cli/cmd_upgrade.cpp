// upgrade-cli upgrade: the wizard's upgrade from the command line, with a
// dry run, a backup before and a verification after.
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_assignment.h"
#include "cli/json_out.h"
#include "cli/plan_support.h"
#include "cli/session_setup.h"
#include "cli/verify_report.h"
#include "image/chunk_table.h"
#include "jobs/chunk_builder.h"
#include "jobs/jobs.h"
#include "jobs/plans.h"
#include "jobs/retry_policy.h"
#include "link/crc32.h"
#include "station/chunk_args.h"
#include "station/retry_loop.h"

namespace upg::cli {

namespace {

// A file the job refused and why.
struct RefusedFile {
  std::string path;
  std::string why;
};

// Reads every file the plan will send and checks it fits, as the plan will:
// a dry run should fail where the real run would.
int CheckBuildable(Console& console, RefusedFile& refused) {
  for (uint32_t i : ChunksWithFiles()) {
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    std::string why;
    refused.path = EntryForChunk(i)->path;
    if (!EntryFitsChunk(chunk, *EntryForChunk(i), &why)) {
      console.error("chunk " + FieldText(chunk.name) + ": " + why);
      refused.why = why;
      return kExitFileRefused;
    }
    std::vector<uint8_t> bytes;
    const ResultCode r = BuildChunk(chunk, *EntryForChunk(i), bytes);
    if (r != rc::kSuccess) {
      console.error("chunk " + FieldText(chunk.name) + ": " + EntryForChunk(i)->path + ": " + ResultText(r));
      refused.why = ResultText(r);
      return kExitFileRefused;
    }
  }
  return kExitOk;
}

// The first file AssignFiles refused, from its report.
RefusedFile FirstRefused(const nlohmann::json& report) {
  for (const auto& item : report) {
    if (item.value("outcome", "") == "accepted") continue;
    return {item.value("file", ""), item.value("message", std::string(item.value("outcome", "")))};
  }
  return {};
}

nlohmann::json ChunkResults(const std::vector<TransferReport>& transfers) {
  nlohmann::json list = nlohmann::json::array();
  for (uint32_t i : ChunksWithFiles()) {
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    nlohmann::json item = {{"index", i},
                           {"id", chunk.id},
                           {"name", FieldText(chunk.name)},
                           {"file", EntryForChunk(i)->path},
                           {"size", ChunkSpan(chunk)},
                           {"outcome", "not sent"}};
    for (const TransferReport& t : transfers) {
      if (t.dump || t.chunkIndex != i) continue;
      const auto text = MessageText(t.result);
      item["outcome"] = t.result == rc::kSuccess ? "written" : "failed";
      item["crc32"] = t.crc32;
      item["result"] = t.result;
      item["text"] = text ? *text : "";
      if (t.result == rc::kSuccess) {
        item["lineBytes"] = t.stats.lineBytes;
        item["packed"] = t.stats.packed;
        item["seconds"] = t.stats.seconds;
      }
    }
    list.push_back(item);
  }
  return list;
}

}  // namespace

int CmdUpgrade(const Options& options, Console& console, const UpgradeArgs& args) {
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  const LineHold line;
  JobRunner runner(console);
  runner.stepBytes = &StepBytes;
  nlohmann::json out = ResultObject("upgrade", 0, kExitOk);
  BoxRecorder recorder("upgrade", args.record, console);
  RetryLoop retry(console, options.retries);
  auto finish = [&](int status, ResultCode result) {
    out["tries"] = retry.json();
    recorder.end(status, result, runner, out);
    if (options.json) {
      nlohmann::json head = ResultObject("upgrade", result, status);
      out.update(head);
      PrintJson(out);
    }
    return status;
  };

  std::vector<std::string> chunkArgs = args.chunks;
  if (const int s = recorder.begin(chunkArgs); s != kExitOk) return finish(s, 0);

  ResultCode connectResult = 0;
  int status = ConnectBoxWithRetries(retry, runner, console, &connectResult);
  if (status != kExitOk) return finish(status, connectResult);
  nlohmann::json files;
  AssignRequest request;
  request.image = args.image;
  request.force = args.force;
  // A per-box file the box refuses would be refused by every box: it leaves
  // the pool and the box tries the pool's next file.
  for (;;) {
    request.chunkArgs = chunkArgs;
    status = AssignFiles(request, console, files);
    out["files"] = files;
    RefusedFile refused;
    if (status == kExitFileRefused) {
      refused = FirstRefused(files);
      if (recorder.refuseFile(refused.path, refused.why, chunkArgs)) continue;
    }
    if (status != kExitOk) return finish(status, 0);
    if (ChunksWithFiles().empty()) {
      console.error("upgrade-cli: upgrade: nothing to write (give --chunk LABEL_OR_ID=FILE or --image FILE)");
      return finish(kExitUsage, 0);
    }
    status = CheckBuildable(console, refused);
    if (status == kExitOk) break;
    if (!recorder.refuseFile(refused.path, refused.why, chunkArgs)) return finish(status, kEntryDoesNotFit);
  }

  if (args.dryRun) {
    recorder.markDryRun();
    const auto plan = DescribeUpgradePlan();
    out["plan"] = plan;
    if (!options.json) {
      std::printf("Plan (nothing is sent to the box):\n");
      for (const auto& line : plan) std::printf("  %s\n", line.c_str());
    }
    return finish(kExitOk, 0);
  }

  if (!args.backupDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.backupDir, ec);
    const std::vector<uint32_t> chunks = ChunksWithFiles();
    const std::string dir = args.backupDir;
    // A later try reads only the chunks whose backup is not written yet.
    const JobOutcome backup = retry.run("backup", [&] {
      const std::vector<uint32_t> left = ChunksLeftToDump(chunks, runner.transfers());
      return RunJobTry(runner, [&] { return StartOperateJobWith([left, dir] { return BackupPlan(left, dir); }); },
                       JobEventKind::OperateDone);
    }).outcome;
    status = ExitForOutcome(backup, console, "backup");
    if (status != kExitOk) {
      console.error("upgrade-cli: nothing was written to the box");
      return finish(status, backup.result);
    }
    console.note("Backup of " + std::to_string(chunks.size()) + " chunk(s) in " + dir);
  }

  // Tried again only while nothing was burned (see WhyNotAgain).
  const JobOutcome upgrade = retry.run("upgrade", [&] {
    return RunJobTry(runner, &StartOperateJob, JobEventKind::OperateDone);
  }).outcome;
  out["chunks"] = ChunkResults(runner.transfers());
  status = ExitForOutcome(upgrade, console, "upgrade");
  if (status != kExitOk) {
    // Whatever ended it, a burn that was asked for may have changed the
    // flash or may still be changing it: the technician must not pull the
    // plug before the box has restarted.
    if (upgrade.burnStarted) console.error(kMayStillBurnText);
    return finish(status, upgrade.result);
  }
  console.note("Upgrade done. " + retry.triesText("upgrade"));

  if (args.verify) {
    std::vector<ChunkVerify> results;
    // Reading back changes nothing: a failed read is tried again whole.
    const JobOutcome verify = retry.run("verify", [&] {
      results.clear();
      return RunJobTry(runner, [&] { return StartOperateJobWith([&results] { return VerifyPlan(results); }); },
                       JobEventKind::OperateDone);
    }).outcome;
    out["verify"] = VerifyJson(results);
    status = ExitForOutcome(verify, console, "verify");
    if (status != kExitOk) return finish(status, verify.result);
    status = ReportVerify(results, console);
  }
  return finish(status, 0);
}

}  // namespace upg::cli
