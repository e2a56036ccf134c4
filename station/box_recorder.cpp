#include "station/box_recorder.h"
#include "station/box_in_progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "image/chunk_table.h"
#include "jobs/chunk_builder.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "station/chunk_args.h"
#include "station/chunk_json.h"
#include "station/exit_status.h"
#include "station/station_channel.h"

namespace upg::cli {

namespace {

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ProtocolText(uint32_t v) {
  if (v == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u", v >> 4, v & 15);
  return text;
}

// The line as the technician named it: the device, else what COMn opens.
std::string CurrentLine() {
  const std::string device = ExplicitDevice();
  return device.empty() ? DeviceForPort(portNumber) : device;
}

// Payload bytes per second over line characters per second (a start bit,
// eight data bits, the parity bit when there is one, a stop bit).
double LineEfficiency(const std::vector<TransferReport>& transfers) {
  double payload = 0, seconds = 0;
  for (const TransferReport& t : transfers) {
    if (t.result != rc::kSuccess) continue;
    payload += t.stats.payloadBytes;
    seconds += t.stats.seconds;
  }
  if (payload <= 0 || seconds <= 0 || baudRate <= 0) return 0;
  const double bitsPerChar = parityCode == 0 ? 10.0 : 11.0;
  return payload / seconds / (baudRate / bitsPerChar);
}

bool poolRanDry = false;

void ReportStaleClaims(const std::string& dir, const std::vector<std::string>& stale,
                       const std::function<void(const std::string&)>& error) {
  if (stale.empty()) return;
  std::string names;
  for (const auto& n : stale) names += (names.empty() ? "" : ", ") + n;
  error("upgrade-cli: per-box pool " + dir + ": " + std::to_string(stale.size()) +
        " file(s) claimed by a run that did not finish stay in " + dir +
        "/claimed until someone checks those boxes and moves them: " + names);
}

}  // namespace

bool PerBoxPoolRanDry() { return poolRanDry; }

int CheckRecordsBeforeStation(const RecordArgs& args, const std::function<void(const std::string&)>& error) {
  if (!args.store.empty()) {
    records::RecordWriter writer(args.store);
    std::string why;
    if (!writer.open(&why)) {
      error("upgrade-cli: the record store cannot be written: " + why);
      error("upgrade-cli: no box was touched");
      return kExitUsage;
    }
  }
  for (const std::string& text : args.perBox) {
    const auto arg = SplitChunkArg(text);
    records::DataPool pool(arg->path, "");
    ReportStaleClaims(arg->path, pool.staleClaims(), error);
  }
  return kExitOk;
}

BoxRecorder::BoxRecorder(std::string command, const RecordArgs& args, LineOutput& output)
    : command_(std::move(command)), args_(args), console_(output) {}

BoxRecorder::~BoxRecorder() {
  // end() was not reached: nobody knows whether a burn started, so the
  // files stay claimed, where a person finds them.
  for (Pool& p : pools_) {
    if (p.claim && p.claim->held()) {
      console_.error("upgrade-cli: per-box file " + p.claim->path + " stays claimed");
    }
  }
}

void BoxRecorder::giveBackClaims() {
  for (Pool& p : pools_) {
    if (!p.claim) continue;
    std::string why;
    if (!p.pool->release(*p.claim, records::PoolOutcome::Returned, &why)) console_.error("upgrade-cli: " + why);
    p.claim.reset();
  }
}

int BoxRecorder::begin(std::vector<std::string>& chunkArgs) {
  begun_ = true;
  startedAt_ = records::UtcNow();
  uid_ = records::NewRecordUid();
  startSeconds_ = NowSeconds();
  if (!args_.store.empty()) {
    writer_ = std::make_unique<records::RecordWriter>(args_.store);
    writer_->onRetry = [this](const std::string& error, std::chrono::milliseconds pause) {
      console_.error("upgrade-cli: record store: " + error + "; trying again in " +
                     std::to_string(pause.count()) + " ms");
    };
    std::string why;
    if (!writer_->open(&why)) {
      console_.error("upgrade-cli: the record store cannot be written: " + why);
      console_.error("upgrade-cli: no box was touched");
      ended_ = true;
      return kExitUsage;
    }
  }
  const std::string line = CurrentLine();
  for (const std::string& text : args_.perBox) {
    const auto arg = SplitChunkArg(text);
    Pool p;
    p.label = arg->key;
    p.pool = std::make_unique<records::DataPool>(arg->path, line);
    // A line that loops over many boxes says it once, not before every box;
    // a station said it for all its lines before starting them.
    static std::set<std::string> reported;
    std::vector<std::string> stale;
    for (const auto& name : HasStation() ? std::vector<std::string>{} : p.pool->staleClaims()) {
      if (reported.insert(arg->path + "/" + name).second) stale.push_back(name);
    }
    ReportStaleClaims(arg->path, stale, [this](const std::string& line) { console_.error(line); });
    if (!claimNext(p)) {
      console_.error("upgrade-cli: no box was touched");
      giveBackClaims();
      // The box still gets its record: it came and was not flashed.
      return kExitFileRefused;
    }
    chunkArgs.push_back(p.label + "=" + p.claim->path);
    pools_.push_back(std::move(p));
  }
  // The box is about to be touched: should this process die now, the
  // station still records the box and its claimed files.
  records::BoxRecord begun;
  begun.uid = uid_;
  begun.command = command_;
  begun.startedAt = startedAt_;
  begun.line = line;
  begun.boxId = args_.boxId;
  for (const Pool& p : pools_) {
    records::RecordChunk c;
    c.name = p.label;
    c.file = p.claim->name;
    c.pool = p.pool->dir();
    begun.chunks.push_back(c);
  }
  ReportBoxBegun(args_.store, begun);
  return kExitOk;
}

bool BoxRecorder::claimNext(Pool& p) {
  std::string why;
  p.claim = p.pool->claim(&why);
  if (!p.claim) {
    if (why.empty()) {
      poolRanDry = true;
      ReportToStation({{"event", "pool-dry"}, {"pool", p.pool->dir()}, {"label", p.label}});
    }
    unservedText_ = why.empty() ? "per-box pool " + p.pool->dir() + " for " + p.label + " is dry: no unused file left"
                                : "per-box pool for " + p.label + ": " + why;
    console_.error("upgrade-cli: " + unservedText_);
    return false;
  }
  console_.note("Per-box file for " + p.label + ": " + p.claim->name);
  return true;
}

bool BoxRecorder::refuseFile(const std::string& path, const std::string& why, std::vector<std::string>& chunkArgs) {
  for (Pool& p : pools_) {
    if (!p.claim || p.claim->path != path) continue;
    refusals_.push_back({p.label, p.claim->name, p.pool->dir(), why});
    std::string error;
    if (!p.pool->refuse(*p.claim, why, &error)) {
      // Still in claimed/: no other box gets it, and a person finds it there.
      console_.error("upgrade-cli: " + error);
    } else {
      console_.error("upgrade-cli: per-box file " + p.claim->name + " refused: moved to " + p.claim->path);
    }
    p.claim.reset();
    if (!claimNext(p)) return false;
    for (std::string& arg : chunkArgs) {
      if (arg == p.label + "=" + path) arg = p.label + "=" + p.claim->path;
    }
    return true;
  }
  return false;
}

void BoxRecorder::addRefusals(records::BoxRecord& r) const {
  for (const Refusal& f : refusals_) {
    records::RecordChunk c;
    c.name = f.label;
    // The chunk the file was for, when a later file of its pool reached it.
    for (const records::RecordChunk& other : r.chunks) {
      if (other.pool == f.pool && other.poolOutcome != "refused") {
        c.chunkId = other.chunkId;
        c.name = other.name;
      }
    }
    c.file = f.name;
    c.pool = f.pool;
    c.outcome = "refused: " + f.why;
    c.poolOutcome = "refused";
    r.chunks.push_back(c);
  }
}

records::BoxRecord BoxRecorder::buildRecord(int exitStatus, ResultCode result, const JobRunner& runner) const {
  const UpgradeContext& context = *UpgradeContext::Instance();
  records::BoxRecord r;
  r.uid = uid_;
  r.command = dryRun_ ? "dry-run" : command_;
  r.startedAt = startedAt_;
  r.endedAt = records::UtcNow();
  r.station = records::StationName();
  r.line = CurrentLine();
  r.boxId = args_.boxId;
  r.resultCode = result;
  const auto text = MessageText(result);
  r.resultText = result != 0 && text ? *text : unservedText_;
  if (exitStatus == kExitFileRefused && !refusals_.empty()) {
    // The box was refused for its per-box file: the record says which file
    // and why, not the bare exit status.
    if (r.resultCode == 0) r.resultCode = kEntryDoesNotFit;
    const Refusal& last = refusals_.back();
    r.resultText = "per-box file " + last.name + " for " + last.label + " refused: " + last.why +
                   (unservedText_.empty() ? "" : "; " + unservedText_);
  }
  r.exitStatus = exitStatus;
  r.durationSeconds = NowSeconds() - startSeconds_;
  r.toolVersion = UPG_TOOL_VERSION;
  // What the session holds about a box is this box's only once this
  // command reached it: an earlier box of the same process left its table.
  if (!runner.connected()) {
    addRefusals(r);
    return r;
  }
  r.protocolVersion = ProtocolText(context.protocolVersion);
  r.bootVersion.assign(reinterpret_cast<const char*>(context.bootVersion),
                       strnlen(reinterpret_cast<const char*>(context.bootVersion), sizeof context.bootVersion));
  if (targetChunkTable.chunkCount > 0) {
    nlohmann::json table = nlohmann::json::array();
    for (uint32_t i = 0; i < std::min<uint32_t>(targetChunkTable.chunkCount, kMaxChunks); ++i) {
      table.push_back(ChunkObject(i));
    }
    r.chunkTable = table.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const bool writes = command_ == "upgrade";
  std::vector<TransferReport> moved;
  for (const TransferReport& t : runner.transfers()) {
    if (t.dump != writes) moved.push_back(t);
  }
  for (uint32_t i : ChunksWithFiles()) {
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    const FileEntry* entry = EntryForChunk(i);
    records::RecordChunk c;
    c.chunkId = chunk.id;
    c.name = FieldText(chunk.name);
    c.file = entry->path;
    c.size = entry->dataLength;
    c.outcome = writes ? "not sent" : "not read";
    for (const TransferReport& t : moved) {
      if (t.chunkIndex != i) continue;
      c.outcome = t.result != rc::kSuccess ? "failed" : writes ? "written" : "read";
      c.crc32 = t.crc32;
      if (t.result == rc::kSuccess) {
        c.size = t.stats.payloadBytes;
        c.packed = t.stats.packed;
      }
    }
    if (const auto it = outcomes_.find(i); it != outcomes_.end()) c.outcome = it->second;
    for (const Pool& p : pools_) {
      if (!p.claim) continue;
      // The entry names the file where it lay during the job (claimed/);
      // the record names it as the pool does.
      if (entry->path == p.claim->path) {
        c.file = p.claim->name;
        c.pool = p.pool->dir();
        c.poolOutcome = "claimed";
      }
    }
    r.chunks.push_back(c);
  }
  r.lineEfficiency = LineEfficiency(moved);
  addRefusals(r);
  return r;
}

void BoxRecorder::end(int exitStatus, ResultCode result, const JobRunner& runner, nlohmann::json& out) {
  if (!begun_ || ended_) return;
  ended_ = true;
  records::BoxRecord record = buildRecord(exitStatus, result, runner);

  // Where each per-box file goes: once the burn began, the box may hold
  // part of it, so only a burn that ended well makes it used, and a file
  // whose box was never burned is still new.
  const records::PoolOutcome outcome = !runner.burnStarted()            ? records::PoolOutcome::Returned
                                       : runner.burnJobResult() == 0 ? records::PoolOutcome::Used
                                                                        : records::PoolOutcome::Spoiled;
  nlohmann::json perBox = nlohmann::json::array();
  for (Pool& p : pools_) {
    if (!p.claim) continue;
    const std::string claimedPath = p.claim->path;
    std::string why;
    std::string where = records::PoolOutcomeName(outcome);
    if (!p.pool->release(*p.claim, outcome, &why)) {
      console_.error("upgrade-cli: " + why);
      where = "claimed";
    } else if (outcome != records::PoolOutcome::Used) {
      console_.note("Per-box file " + p.claim->name + " " +
                    (outcome == records::PoolOutcome::Returned ? "is back in " + p.pool->dir()
                                                               : "is spoiled: moved to " + p.claim->path));
    }
    for (records::RecordChunk& c : record.chunks) {
      if (c.pool == p.pool->dir() && c.file == p.claim->name) c.poolOutcome = where;
    }
    perBox.push_back({{"label", p.label}, {"file", p.claim->name}, {"pool", p.pool->dir()}, {"outcome", where},
                      {"path", where == "claimed" ? claimedPath : p.claim->path}});
  }
  if (!pools_.empty()) out["perBox"] = perBox;
  if (!args_.boxId.empty()) out["boxId"] = args_.boxId;
  if (!writer_) return;

  const records::WriteResult written = writer_->write(record);
  nlohmann::json summary = {{"store", records::StoreDisplayName(args_.store)}, {"stored", written.stored}};
  if (written.stored) {
    console_.note("Record of the box kept in " + summary["store"].get<std::string>());
  } else if (!written.fallbackFile.empty()) {
    summary["file"] = written.fallbackFile;
    summary["error"] = written.error;
    console_.error("upgrade-cli: the record store did not take the record (" + written.error + ")");
    console_.error("upgrade-cli: the record is kept in " + written.fallbackFile);
  } else {
    summary["error"] = written.error;
    console_.error("upgrade-cli: the record could not be kept anywhere (" + written.error + "); here it is:");
    console_.error(records::ToJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  out["record"] = summary;
}

}  // namespace upg::cli
