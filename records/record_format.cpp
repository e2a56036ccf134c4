/*
 * Turns box records into text for a person, a spreadsheet or a script. The table escapes control
 * characters in every cell and pads columns to their widest cell. The CSV quotes every field and
 * defuses formula-like text with CsvText. The JSON is built from ToJson of each record and dumped
 * as indented ASCII. FilesSummary gives the table its files column, and the CSV builds its own
 * longer lists of chunks.
 */
#include "records/record_format.h"

#include <algorithm>
#include <cstdio>

#include "records/control_chars.h"

namespace upg::records {

namespace {

std::string Fixed(double v, int decimals) {
  char text[64];
  // The precision comes in as an argument: 12.34 with 1 decimal gives "12.3".
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string Hex(uint32_t v) {
  char text[16];
  // Eight upper-case hex digits, zero-padded: a CRC of 0x1A2B gives "00001A2B".
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: he said "hi" becomes "he said ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Result(const BoxRecord& r) {
  // Only the exit status decides success; a failure shows its result code, then its text after a
  // colon when there is any, as in "5: timeout".
  if (r.exitStatus == 0) return "ok";
  return std::to_string(r.resultCode) + (r.resultText.empty() ? "" : ": " + r.resultText);
}

}  // namespace

std::string CsvText(const std::string& text) {
  // Tab and carriage return are caught as well as the four characters the header names.
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                        text[0] == '\t' || text[0] == '\r')) {
    // The apostrophe goes inside the quotes: =1+2 becomes "'=1+2".
    return Quoted("'" + text);
  }
  return Quoted(text);
}

std::string FilesSummary(const BoxRecord& r) {
  std::string out;
  for (const RecordChunk& c : r.chunks) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.file;
    // Only chunks drawn from a pool get the pool and its outcome in parentheses.
    if (!c.pool.empty()) out += " (from " + c.pool + ", " + c.poolOutcome + ")";
  }
  return out;
}

std::string FormatTable(const std::vector<BoxRecord>& records) {
  const std::vector<std::string> head = {"STARTED (UTC)", "STATION", "LINE", "BOX", "COMMAND",
                                         "RESULT",        "SECONDS", "FILES"};
  std::vector<std::vector<std::string>> rows;
  for (const BoxRecord& r : records) {
    // Keeps the date and time down to the seconds and drops any fraction or zone:
    // YYYY-MM-DDTHH:MM:SS.fffZ becomes YYYY-MM-DD HH:MM:SS.
    std::string started = r.startedAt.substr(0, 19);
    std::replace(started.begin(), started.end(), 'T', ' ');
    // An empty box id is shown as "-" so the column never looks shifted.
    rows.push_back({started, r.station, r.line, r.boxId.empty() ? "-" : r.boxId, r.command, Result(r),
                    Fixed(r.durationSeconds, 1), FilesSummary(r)});
    // The table is for a terminal: whatever the store holds is shown, never
    // obeyed.
    for (std::string& cell : rows.back()) cell = EscapeControls(cell);
  }
  // Widths are measured after escaping, so an escaped cell still lines up.
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const auto& row : rows) width[c] = std::max(width[c], row[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t c = 0; c < cells.size(); ++c) {
      out += cells[c];
      // Two spaces of padding follow every cell but the last: a 3-character cell in a 7-wide
      // column gets 6 spaces.
      if (c + 1 < cells.size()) out += std::string(width[c] - cells[c].size() + 2, ' ');
    }
    return out + "\n";
  };
  std::string out = line(head);
  for (const auto& row : rows) out += line(row);
  size_t failed = 0;
  // The bool adds as 0 or 1.
  for (const BoxRecord& r : records) failed += r.exitStatus != 0;
  out += std::to_string(records.size()) + " record(s), " + std::to_string(failed) + " failed\n";
  return out;
}

std::string FormatCsv(const std::vector<BoxRecord>& records) {
  const char* head[] = {"started_at",    "ended_at",    "station",   "line",        "box_id",
                        "command",       "exit_status", "result",    "result_text", "duration_s",
                        "line_efficiency", "protocol",  "boot_version", "files",    "per_box_files",
                        "crc32",         "tool_version", "record_uid"};
  std::string out;
  for (size_t i = 0; i < std::size(head); ++i) out += (i ? "," : "") + Quoted(head[i]);
  out += "\r\n";
  for (const BoxRecord& r : records) {
    std::string files, perBox, crcs;
    for (const RecordChunk& c : r.chunks) {
      const std::string sep = files.empty() ? "" : "; ";
      // Each chunk reads "name=file (N bytes, outcome)", with ", packed" before the parenthesis
      // closes when it was packed.
      files += sep + c.name + "=" + c.file + " (" + std::to_string(c.size) + " bytes, " + c.outcome +
               (c.packed ? ", packed" : "") + ")";
      crcs += sep + c.name + "=" + Hex(c.crc32);
      // Only chunks drawn from a pool appear in the per-box column, each with its pool outcome.
      if (!c.pool.empty()) perBox += (perBox.empty() ? "" : "; ") + c.name + "=" + c.file + " " + c.poolOutcome;
    }
    // Station, line, box id, result text, boot version and the two file lists go through CsvText;
    // the other fields are only quoted.
    const std::vector<std::string> cells = {
        Quoted(r.startedAt),          Quoted(r.endedAt),        CsvText(r.station),
        CsvText(r.line),              CsvText(r.boxId),         Quoted(r.command),
        Quoted(std::to_string(r.exitStatus)), Quoted(std::to_string(r.resultCode)), CsvText(r.resultText),
        Quoted(Fixed(r.durationSeconds, 3)),  Quoted(Fixed(r.lineEfficiency, 3)),   Quoted(r.protocolVersion),
        CsvText(r.bootVersion),       CsvText(files),           CsvText(perBox),
        Quoted(crcs),                 Quoted(r.toolVersion),    Quoted(r.uid)};
    for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
    out += "\r\n";
  }
  return out;
}

std::string FormatJson(const std::vector<BoxRecord>& records) {
  nlohmann::json list = nlohmann::json::array();
  // The dump below replaces invalid UTF-8 with U+FFFD instead of throwing on it.
  for (const BoxRecord& r : records) list.push_back(ToJson(r));
  // ASCII only: JSON escapes the characters below the space itself, and this
  // way DEL and C1 reach a terminal as \u escapes too; a script reads the
  // same text either way.
  return list.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace upg::records
