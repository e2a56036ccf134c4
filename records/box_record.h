#pragma once
// What a station keeps about one box: who, where, when, what went in and how
// it ended. One record per box job, written when the job ends, whatever the
// outcome.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace upg::records {

// A chunk the job wrote, read or compared.
struct RecordChunk {
  uint32_t chunkId = 0;
  std::string name;
  std::string file;        // the file as given (a per-box file: its name in the pool)
  uint64_t size = 0;
  uint32_t crc32 = 0;
  bool packed = false;
  std::string outcome;     // "written", "failed", "not sent", "read", "matches", "differs"
  std::string pool;        // the per-box pool the file came from, else empty
  std::string poolOutcome; // per-box file afterwards: "used", "returned", "spoiled", "claimed", "refused"
};

struct BoxRecord {
  std::string uid;          // unique per record: a retried write never adds a second row
  std::string command;      // "upgrade", "dump", "verify"
  std::string startedAt;    // UTC, "2026-12-12T20:57:03.123Z"
  std::string endedAt;
  std::string station;      // host name
  std::string line;         // the serial device
  std::string boxId;
  std::string protocolVersion;  // "3.0", "2.0"; empty when the box never answered
  std::string bootVersion;
  std::string chunkTable;   // the box's chunk table, JSON text
  std::vector<RecordChunk> chunks;
  int resultCode = 0;
  std::string resultText;
  int exitStatus = 0;
  double durationSeconds = 0;
  double lineEfficiency = 0;  // payload bytes/s over line characters/s; 0 when nothing moved
  std::string toolVersion;
};

nlohmann::json ToJson(const BoxRecord& record);
// Throws nlohmann::json::exception on a malformed object.
BoxRecord RecordFromJson(const nlohmann::json& object);

// A fresh unique id (host, process, time and a random part).
std::string NewRecordUid();
// The current time as UTC ISO 8601 with milliseconds.
std::string UtcNow();
// This machine's name.
std::string StationName();

}  // namespace upg::records
