// What `records` prints: CSV a spreadsheet opens as it is, a readable table.
#include <gtest/gtest.h>

#include "records/record_format.h"

namespace upg::records {
namespace {

// Builds a failed record (result 3, exit status 1) with one per-box chunk whose file name holds a
// comma and quotes, to exercise CSV quoting. The chunk's CRC 0xABCDEF01 is expected in print as
// ABCDEF01.
BoxRecord Record(const std::string& boxId, const std::string& resultText) {
  BoxRecord r;
  r.uid = "u1";
  r.command = "upgrade";
  r.startedAt = "2026-12-12T10:00:00.000Z";
  r.endedAt = "2026-12-12T10:01:00.000Z";
  r.station = "st";
  r.line = "/dev/ttyUSB0";
  r.boxId = boxId;
  r.resultCode = 3;
  r.resultText = resultText;
  r.exitStatus = 1;
  r.chunks.push_back({1, "Cas-Key", "key, \"one\".bin", 16, 0xABCDEF01, false, "failed", "/keys", "spoiled"});
  return r;
}

// Splits RFC 4180 text the way a spreadsheet reads it.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Accepts quoted fields only. Any unquoted character other than a comma or CRLF fails the test,
  // which also checks that every field is quoted. Inside quotes, a doubled quote gives one quote
  // and a bare newline stays in the field. A final CRLF leaves an empty last row, which is
  // dropped. Example: "\"a\"\"b\",\"c\"\r\n" gives one row {a"b, c}.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, inField = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = inField = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      ADD_FAILURE() << "unquoted character '" << c << "' at " << i;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(RecordFormatTest, CsvHasAHeaderAndQuotedFieldsThatSurviveAnyText) {
  // Two records give the header plus two rows, three in all.
  const std::vector<BoxRecord> records = {Record("SN,1", "line one\nline \"two\""), Record("=HYPERLINK(1)", "")};
  const auto rows = ParseCsv(FormatCsv(records));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "started_at");
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
  auto column = [&](const std::string& name) {
    return size_t(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
  };
  EXPECT_EQ(rows[1][column("box_id")], "SN,1");
  EXPECT_EQ(rows[1][column("result_text")], "line one\nline \"two\"");
  // A leading "=" is prefixed with an apostrophe, so the spreadsheet shows the text rather than
  // evaluating it.
  EXPECT_EQ(rows[2][column("box_id")], "'=HYPERLINK(1)") << "a formula is shown, never run";
  EXPECT_EQ(rows[1][column("per_box_files")], "Cas-Key=key, \"one\".bin spoiled");
  EXPECT_EQ(rows[1][column("crc32")], "Cas-Key=ABCDEF01");
}

TEST(RecordFormatTest, CsvTextQuotesAndDefusesFormulas) {
  // Only the first character counts: "=", "+", "-" and "@" get the apostrophe, while "a=b" is only
  // quoted. Inner quotes are doubled.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},   {"a\"b", "\"a\"\"b\""}, {"=1+1", "\"'=1+1\""}, {"+49", "\"'+49\""},
      {"-x", "\"'-x\""},        {"@SUM", "\"'@SUM\""},  {"", "\"\""},          {"a=b", "\"a=b\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CsvText(in), out) << in;
}

TEST(RecordFormatTest, TableShowsOneLinePerBoxAndACount) {
  // Both records carry result 3, so both count as failed. The stored ISO time is shown as
  // "2026-12-12 10:00:00".
  const std::string table = FormatTable({Record("SN-1", "Burn failed"), Record("", "")});
  EXPECT_NE(table.find("STARTED (UTC)"), std::string::npos);
  EXPECT_NE(table.find("2026-12-12 10:00:00"), std::string::npos);
  EXPECT_NE(table.find("3: Burn failed"), std::string::npos);
  EXPECT_NE(table.find("Cas-Key=key, \"one\".bin (from /keys, spoiled)"), std::string::npos);
  EXPECT_NE(table.find("2 record(s), 2 failed"), std::string::npos);
}

}  // namespace
}  // namespace upg::records
