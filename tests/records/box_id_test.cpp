// Box ids and stored text on their way to a terminal: one rule for what an id
// may be, and nothing from a store ever reaches the screen as a control
// sequence.
#include <gtest/gtest.h>

#include "records/box_id.h"
#include "records/control_chars.h"
#include "records/record_format.h"

namespace upg::records {
namespace {

TEST(BoxIdTest, ShortPrintableIdsPassAndOthersAreRefusedWithAReason) {
  struct Case {
    std::string id;
    bool valid;
    std::string why;  // a part of the reason
  } cases[] = {
      {"SN-0042", true, ""},
      {"", true, ""},
      {std::string(64, 'x'), true, ""},
      {"Käse-Ω-1", true, ""},
      {[] { std::string s; for (int i = 0; i < 64; ++i) s += "ü"; return s; }(), true, ""},  // 128 bytes
      {std::string(65, 'x'), false, "at most 64 characters, this one has 65"},
      {std::string(10000, '7'), false, "this one has 10000"},
      {"SN\x1b[2J", false, "\\x1B at character 3"},
      {"SN\r-1", false, "\\x0D at character 3"},
      {"SN\n-1", false, "\\x0A"},
      {"\aSN", false, "\\x07 at character 1"},
      {"SN\t1", false, "\\x09"},
      {"SN\x7f", false, "\\x7F"},
      {"SN\xc2\x9b" "2J", false, "\\u009B at character 3"},  // C1 CSI in UTF-8
      {"SN\x9b" "2J", false, "\\x9B"},                       // CSI as an 8-bit terminal reads it
      {"SN\xff", false, "\\xFF"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(ValidBoxId(c.id, &why), c.valid) << EscapeControls(c.id);
    EXPECT_NE(why.find(c.why), std::string::npos) << EscapeControls(c.id) << ": " << why;
    EXPECT_EQ(FindControl(why), std::string::npos) << "the reason shows no control character: " << EscapeControls(why);
  }
}

TEST(BoxIdTest, ControlCharactersAreWrittenOutVisibly) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"Käse Ω 漢字 😀", "Käse Ω 漢字 😀"},
      {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"\xc2\x85|\xc2\xa0", "\\u0085|\xc2\xa0"},  // NEL is C1, a no-break space is text
      {"\xe2\x82", "\\xE2\\x82"},                  // a character cut short
      {"\xc0\xaf", "\\xC0\\xAF"},                  // an overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},         // a UTF-16 surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeControls(in), out) << out;
}

BoxRecord Hostile() {
  BoxRecord r;
  r.uid = "u1";
  r.command = "upgrade";
  r.startedAt = r.endedAt = "2026-12-12T10:00:00.000Z";
  // What an old store, or one written by hand, may hold.
  r.station = "st\x1b[1A";
  r.line = "/dev/tty\r";
  r.boxId = "\x1b]0;owned\x07SN\x1b[2J\n\x7f\xc2\x9b" "31m";
  r.resultCode = 3;
  r.resultText = "bad\x1b[8m";
  r.exitStatus = 1;
  r.chunks.push_back({1, "Cas-Key", "k\x1b.bin", 16, 1, false, "written", "/keys\x07", "used"});
  return r;
}

// No byte that a terminal obeys: below the space (but the line ends), DEL, C1.
void ExpectNothingATerminalObeys(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << int(c) << " at " << i;
    EXPECT_NE(c, 0x7F) << "at " << i;
    if (c == 0xC2 && i + 1 < text.size()) {
      EXPECT_GE(static_cast<unsigned char>(text[i + 1]), 0xA0) << "at " << i;
    }
  }
}

TEST(BoxIdTest, TableAndJsonShowStoredControlCharactersWithoutSendingThem) {
  const std::string table = FormatTable({Hostile()});
  ExpectNothingATerminalObeys(table);
  EXPECT_NE(table.find("\\x1B]0;owned\\x07SN\\x1B[2J\\x0A\\x7F\\u009B31m"), std::string::npos) << table;
  EXPECT_NE(table.find("/dev/tty\\x0D"), std::string::npos) << table;
  EXPECT_NE(table.find("bad\\x1B[8m"), std::string::npos) << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << "a heading, the box and the count";

  const std::string json = FormatJson({Hostile()});
  ExpectNothingATerminalObeys(json);
  const auto back = nlohmann::json::parse(json);
  EXPECT_EQ(back[0]["boxId"], Hostile().boxId) << "JSON escapes, a script reads the id as stored";
}

}  // namespace
}  // namespace upg::records
