/*
 * Converts box records to and from JSON and supplies the station name, UTC timestamps and unique
 * ids for new records. RecordFromJson demands uid, command, startedAt, endedAt, chunkTable, chunks
 * and resultCode, and each chunk's chunkId, throwing through at() when one is absent. Every other
 * field falls back to a default, so thinner records still load. The chunk table is embedded as
 * JSON when its text parses, else kept as a string.
 */
#include "records/box_record.h"


#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "records/platform.h"

namespace upg::records {

nlohmann::json ToJson(const BoxRecord& r) {
  nlohmann::json chunks = nlohmann::json::array();
  for (const RecordChunk& c : r.chunks) {
    chunks.push_back({{"chunkId", c.chunkId},
                      {"name", c.name},
                      {"file", c.file},
                      {"size", c.size},
                      {"crc32", c.crc32},
                      {"packed", c.packed},
                      {"outcome", c.outcome},
                      {"pool", c.pool},
                      {"poolOutcome", c.poolOutcome}});
  }
  // No chunk table gives JSON null; parsing with exceptions off marks bad text as discarded, and
  // that text is then stored as a string.
  nlohmann::json table = nullptr;
  if (!r.chunkTable.empty()) table = nlohmann::json::parse(r.chunkTable, nullptr, false);
  if (table.is_discarded()) table = r.chunkTable;
  return {{"uid", r.uid},
          {"command", r.command},
          {"startedAt", r.startedAt},
          {"endedAt", r.endedAt},
          {"station", r.station},
          {"line", r.line},
          {"boxId", r.boxId},
          {"protocolVersion", r.protocolVersion},
          {"bootVersion", r.bootVersion},
          {"chunkTable", table},
          {"chunks", chunks},
          {"resultCode", r.resultCode},
          {"resultText", r.resultText},
          {"exitStatus", r.exitStatus},
          {"durationSeconds", r.durationSeconds},
          {"lineEfficiency", r.lineEfficiency},
          {"toolVersion", r.toolVersion}};
}

BoxRecord RecordFromJson(const nlohmann::json& j) {
  BoxRecord r;
  r.uid = j.at("uid").get<std::string>();
  r.command = j.at("command").get<std::string>();
  r.startedAt = j.at("startedAt").get<std::string>();
  r.endedAt = j.at("endedAt").get<std::string>();
  r.station = j.value("station", "");
  r.line = j.value("line", "");
  r.boxId = j.value("boxId", "");
  r.protocolVersion = j.value("protocolVersion", "");
  r.bootVersion = j.value("bootVersion", "");
  // The key must exist even when its value is null. A string is kept as is; parsed JSON is dumped
  // back, so its text may differ from what was first recorded.
  const auto& table = j.at("chunkTable");
  if (table.is_string()) {
    r.chunkTable = table.get<std::string>();
  } else if (!table.is_null()) {
    r.chunkTable = table.dump();
  }
  for (const auto& c : j.at("chunks")) {
    RecordChunk chunk;
    chunk.chunkId = c.at("chunkId").get<uint32_t>();
    chunk.name = c.value("name", "");
    chunk.file = c.value("file", "");
    // Typed defaults fix the result type, so a missing size reads as 0 in 64 bits.
    chunk.size = c.value("size", uint64_t{0});
    chunk.crc32 = c.value("crc32", uint32_t{0});
    chunk.packed = c.value("packed", false);
    chunk.outcome = c.value("outcome", "");
    chunk.pool = c.value("pool", "");
    chunk.poolOutcome = c.value("poolOutcome", "");
    r.chunks.push_back(chunk);
  }
  r.resultCode = j.at("resultCode").get<int>();
  r.resultText = j.value("resultText", "");
  r.exitStatus = j.value("exitStatus", 0);
  r.durationSeconds = j.value("durationSeconds", 0.0);
  r.lineEfficiency = j.value("lineEfficiency", 0.0);
  r.toolVersion = j.value("toolVersion", "");
  return r;
}

std::string StationName() {
  return platform::HostName();
}

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  // Milliseconds since the epoch split into whole seconds and a remainder, e.g. 1234567 gives 1234
  // s and .567.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  const std::tm tm = platform::UtcTime(seconds);
  char text[80];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string NewRecordUid() {
  // The generator is seeded once and shared by every caller; the mutex keeps concurrent calls from
  // using it at the same time.
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  char text[96];
  // Clock ticks and process id in hex, then 16 hex digits of randomness, joined by dashes.
  std::snprintf(text, sizeof text, "%llx-%x-%016llx", static_cast<unsigned long long>(ns),
                static_cast<unsigned>(getpid()), static_cast<unsigned long long>(random()));
  // The station name in front keeps ids made on different machines apart even at the same tick.
  return StationName() + "-" + text;
}

}  // namespace upg::records
