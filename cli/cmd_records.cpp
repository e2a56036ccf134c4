// upgrade-cli records STORE: the boxes a line has flashed, for a person
// (table), a spreadsheet (CSV) or a script (JSON).
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "records/record_format.h"
#include "records/record_writer.h"

namespace upg::cli {

int CmdRecords(const Options& options, Console& console, const RecordsArgs& args) {
  records::RecordFilter filter;
  if (!args.since.empty()) {
    filter.since = records::NormalizeSince(args.since);
    if (filter.since.empty()) {
      console.error("upgrade-cli: records: --since takes a UTC date and time: 2026-12-12, \"2026-12-12 08:00\"");
      return kExitUsage;
    }
  }
  filter.line = args.line;
  filter.boxId = args.box;
  filter.failedOnly = args.failed;
  // Reading must never leave an empty store behind a mistyped name.
  if (!records::IsServerUrl(args.store) && !std::filesystem::exists(args.store)) {
    console.error("upgrade-cli: records: no record store at " + args.store);
    return kExitUsage;
  }
  std::vector<records::BoxRecord> found;
  try {
    records::RecordStore store(args.store);
    found = store.query(filter);
  } catch (const std::exception& e) {
    console.error(std::string("upgrade-cli: records: ") + e.what());
    return kExitBoxFailed;
  }
  std::string format = args.format;
  if (format.empty()) format = options.json ? "json" : isatty(STDOUT_FILENO) ? "table" : "json";
  const std::string text = format == "csv"    ? records::FormatCsv(found)
                           : format == "json" ? records::FormatJson(found)
                                              : records::FormatTable(found);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Records the store could not take when they were made are not lost:
  // say where they are.
  const std::string unsaved = records::FallbackFileFor(args.store);
  if (std::filesystem::exists(unsaved)) {
    const size_t n = records::ReadJsonLines(unsaved).size();
    if (n > 0) console.error("upgrade-cli: records: " + std::to_string(n) + " record(s) the store could not take are in " + unsaved);
  }
  return kExitOk;
}

}  // namespace upg::cli
