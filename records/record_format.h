#pragma once
// What `records` prints: an aligned table for a person, CSV for a
// spreadsheet, JSON for a script.
#include <string>
#include <vector>

#include "records/box_record.h"

namespace upg::records {

enum class RecordFormat { Table, Csv, Json };

// Control characters in any field are shown escaped (control_chars.h).
std::string FormatTable(const std::vector<BoxRecord>& records);
// RFC 4180: a header row, every field quoted, CRLF line ends.
std::string FormatCsv(const std::vector<BoxRecord>& records);
std::string FormatJson(const std::vector<BoxRecord>& records);

// One CSV field, quoted. Text that a spreadsheet would take for a formula
// (=, +, -, @ first) gets a leading apostrophe: a box id from a scanner must
// not run as a formula on the engineer's PC.
std::string CsvText(const std::string& text);

// "Cas-Key=key0001.bin (from keys/, used)" for each chunk, "; " between.
std::string FilesSummary(const BoxRecord& record);

}  // namespace upg::records
