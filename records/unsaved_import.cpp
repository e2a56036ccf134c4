#include "records/unsaved_import.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "records/control_chars.h"
#include "records/platform.h"

namespace upg::records {

namespace {

// How much of an unreadable line a report shows.
constexpr size_t kShownBytes = 60;

std::string Shown(const std::string& line) {
  return EscapeControls(line.substr(0, kShownBytes)) + (line.size() > kShownBytes ? "..." : "");
}

}  // namespace

ImportResult ImportUnsaved(RecordStore& store, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
  ImportResult result;
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    BoxRecord record;
    try {
      record = RecordFromJson(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      // A line cut short by a crash mid-write, or mangled by hand.
      result.unreadable.push_back("line " + std::to_string(number) + " (" + Shown(line) + "): " + e.what());
      continue;
    }
    if (record.uid.empty()) {
      // Without its uid a record could go in twice.
      result.unreadable.push_back("line " + std::to_string(number) + " (" + Shown(line) + "): no uid");
      continue;
    }
    if (store.append(record)) {
      ++result.added;
    } else {
      ++result.alreadyStored;
    }
  }
  if (in.bad()) throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
  in.close();
  if (!result.unreadable.empty()) return result;
  // Never over an earlier import's file: it is the evidence of what went in then.
  for (int n = 1; n < 1000; ++n) {
    const std::string to = file + ".imported" + (n == 1 ? "" : "." + std::to_string(n));
    const int err = platform::RenameNoReplace(file, to);
    if (err == 0) {
      result.renamedTo = to;
      break;
    }
    if (err != EEXIST) throw std::runtime_error("cannot rename " + file + " to " + to + ": " + std::strerror(err));
  }
  return result;
}

}  // namespace upg::records
