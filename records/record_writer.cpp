#include "records/record_writer.h"


#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "records/platform.h"

namespace upg::records {

RecordWriter::RecordWriter(std::string store) : store_(std::move(store)), fallback_(FallbackFileFor(store_)) {}

bool RecordWriter::open(std::string* why) {
  try {
    RecordStore db(store_);
    db.probeWrite();
    return true;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
}

WriteResult RecordWriter::write(const BoxRecord& record) {
  WriteResult result;
  for (size_t attempt = 0;; ++attempt) {
    try {
      // A connection per record: a server that dropped an idle connection
      // costs nothing, and a store file replaced since the last box gets the
      // record at its name instead of the old file's orphaned inode.
      RecordStore db(store_);
      db.append(record);
      result.stored = true;
      return result;
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    if (attempt >= retryPauses.size()) break;
    if (onRetry) onRetry(result.error, retryPauses[attempt]);
    std::this_thread::sleep_for(retryPauses[attempt]);
  }
  std::string why;
  if (AppendJsonLine(fallback_, record, &why)) {
    result.fallbackFile = fallback_;
  } else {
    result.error += "; " + why;
  }
  return result;
}

std::string FallbackFileFor(const std::string& store) {
  if (IsServerUrl(store)) return "upgrade-records.unsaved.jsonl";
  return store + ".unsaved.jsonl";
}

bool AppendJsonLine(const std::string& file, const BoxRecord& record, std::string* why) {
  const std::string line =
      ToJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return platform::AppendDurably(file, line, why);
}

std::vector<BoxRecord> ReadJsonLines(const std::string& file, size_t* badLines) {
  std::vector<BoxRecord> records;
  size_t bad = 0;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    try {
      records.push_back(RecordFromJson(nlohmann::json::parse(line)));
    } catch (const nlohmann::json::exception&) {
      // A line cut short by a crash mid-write.
      ++bad;
    }
  }
  if (badLines) *badLines = bad;
  return records;
}

}  // namespace upg::records
