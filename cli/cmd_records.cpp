// upgrade-cli records STORE: the boxes a line has flashed, for a person
// (table), a spreadsheet (CSV) or a script (JSON); records import puts back
// the records a store could not take when they were made.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "records/control_chars.h"
#include "records/record_format.h"
#include "records/record_writer.h"
#include "records/unsaved_import.h"

namespace upg::cli {

namespace {

// Reading or importing must never leave a store behind a mistyped name, nor
// turn an empty file or another program's file into one. 0, or the exit
// status (reported).
int CheckStoreName(Console& console, const std::string& command, const std::string& store) {
  if (store.empty()) {
    console.error("upgrade-cli: " + command + ": give the record store (a SQLite file or a postgresql:// URL)");
    return kExitUsage;
  }
  if (!records::IsServerUrl(store) && !std::filesystem::exists(store)) {
    console.error("upgrade-cli: " + command + ": no record store at " + records::EscapeControls(store));
    return kExitUsage;
  }
  return kExitOk;
}

// The store's failure as an exit status: not a store is a wrong argument,
// anything else the store's own failure.
int StoreFailed(Console& console, const std::string& command, const std::exception& e) {
  console.error("upgrade-cli: " + command + ": " + records::EscapeControls(e.what()));
  if (dynamic_cast<const records::NotAStoreError*>(&e)) {
    console.error("upgrade-cli: " + command + ": nothing was changed");
    return kExitUsage;
  }
  return kExitBoxFailed;
}

}  // namespace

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
  if (const int s = CheckStoreName(console, "records", args.store); s != kExitOk) return s;
  std::vector<records::BoxRecord> found;
  try {
    records::RecordStore store(args.store, records::StoreOpen::ExistingOnly);
    found = store.query(filter);
  } catch (const std::exception& e) {
    return StoreFailed(console, "records", e);
  }
  std::string format = args.format;
  if (format.empty()) format = options.json ? "json" : isatty(STDOUT_FILENO) ? "table" : "json";
  const std::string text = format == "csv"    ? records::FormatCsv(found)
                           : format == "json" ? records::FormatJson(found)
                                              : records::FormatTable(found);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Records the store could not take when they were made are not lost:
  // say where they are (by the full path: a server store's file is in the
  // folder the command ran in) and how they go back.
  const std::string unsaved = records::FallbackFileFor(args.store);
  if (std::filesystem::exists(unsaved)) {
    const size_t n = records::ReadJsonLines(unsaved).size();
    if (n > 0) {
      console.error("upgrade-cli: records: " + std::to_string(n) + " record(s) the store could not take are in " +
                    std::filesystem::absolute(unsaved).string() +
                    "; upgrade-cli records import STORE FILE puts them into the store");
    }
  }
  return kExitOk;
}

int CmdRecordsImport(const Options&, Console& console, const RecordsImportArgs& args) {
  const std::string command = "records import";
  if (const int s = CheckStoreName(console, command, args.store); s != kExitOk) return s;
  if (!std::filesystem::is_regular_file(args.file)) {
    console.error("upgrade-cli: " + command + ": no file " + records::EscapeControls(args.file));
    return kExitUsage;
  }
  records::ImportResult result;
  try {
    records::RecordStore store(args.store, records::StoreOpen::ExistingOnly);
    result = records::ImportUnsaved(store, args.file);
  } catch (const std::exception& e) {
    return StoreFailed(console, command, e);
  }
  const std::string shownFile = records::EscapeControls(args.file);
  console.note("Imported into " + records::StoreDisplayName(args.store) + ": " + std::to_string(result.added) +
               " record(s) added, " + std::to_string(result.alreadyStored) + " already there");
  for (const std::string& line : result.unreadable) {
    console.error("upgrade-cli: " + command + ": " + shownFile + " " + line);
  }
  if (!result.unreadable.empty()) {
    console.error("upgrade-cli: " + command + ": " + std::to_string(result.unreadable.size()) +
                  " line(s) cannot be read; " + shownFile + " keeps its name (mend or remove them and import again)");
    return kExitFileRefused;
  }
  console.note(shownFile + " is now " + records::EscapeControls(result.renamedTo));
  return kExitOk;
}

}  // namespace upg::cli
