#pragma once
// Writes each box's record so that nothing about the store can stop a burn
// or lose a record silently: the store is opened and a write tried before
// the first box; a write that fails later is retried on a fresh connection,
// and a record the store still refuses goes to a JSON Lines file beside it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/box_record.h"
#include "records/record_store.h"

namespace upg::records {

struct WriteResult {
  bool stored = false;       // in the store
  std::string fallbackFile;  // else: the file that holds it (empty: not even there)
  std::string error;         // why the store did not take it
};

class RecordWriter {
 public:
  explicit RecordWriter(std::string store);

  // Opens the store and proves a record can be written; false with the reason
  // when it cannot (report it and touch no box).
  bool open(std::string* why);
  // Never throws. Tries the store, then again after each pause in retryPauses,
  // then the fallback file.
  WriteResult write(const BoxRecord& record);

  std::vector<std::chrono::milliseconds> retryPauses{std::chrono::milliseconds(500), std::chrono::seconds(2),
                                                     std::chrono::seconds(5)};
  // Called before each pause with the failure, so the user sees the wait.
  std::function<void(const std::string& error, std::chrono::milliseconds pause)> onRetry;
  const std::string& fallbackFile() const { return fallback_; }

 private:
  std::string store_;
  std::string fallback_;
};

// Beside a store file: STORE.unsaved.jsonl. For a server, in the working
// folder: upgrade-records.unsaved.jsonl.
std::string FallbackFileFor(const std::string& store);
// Appends one line, in one write, flushed to disk; false on failure.
bool AppendJsonLine(const std::string& file, const BoxRecord& record, std::string* why);
// The records a fallback file holds (lines that do not parse are skipped and counted).
std::vector<BoxRecord> ReadJsonLines(const std::string& file, size_t* badLines = nullptr);

}  // namespace upg::records
