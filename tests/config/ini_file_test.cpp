// The INI layer: reading with defaults, writing one key without disturbing
// anything else, and saving so that a failure never costs the old file.
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/config/ini_test_files.h"
#include "tests/support/special_files.h"

namespace upg {
namespace {

// A file that does not exist loads as an empty document, so get finds nothing and getInt and
// getString return the defaults given.
TEST(IniFile, MissingFileSectionOrKeyGivesTheDefault) {
  TempDir dir;
  const IniFile none = IniFile::Load(dir.File("absent.ini"));
  EXPECT_FALSE(none.get("Config", "Port"));
  EXPECT_EQ(none.getInt("Config", "Port", 7), 7);
  EXPECT_EQ(none.getString("Config", "ChunkMask", "dflt"), "dflt");
  EXPECT_EQ(none.text(), "");

  const IniFile ini = IniFile::Parse("[Other]\nPort=3\n[Config]\nBaud=9600\n");
  // Lookup is per section: Port under [Other] does not count for [Config].
  EXPECT_EQ(ini.getInt("Config", "Port", 1), 1);  // key only in another section
  EXPECT_EQ(ini.getInt("Missing", "Baud", 5), 5);
  EXPECT_EQ(ini.getInt("Config", "Baud", 5), 9600);
}

TEST(IniFile, WhatCannotBeReadIsAnEmptyDocument) {
  TempDir dir;
  // Loading a directory gives an empty document; TryLoad tells that case apart by returning
  // nothing, while a missing file still loads as an empty document.
  EXPECT_EQ(IniFile::Load(dir.path()).text(), "");
  EXPECT_FALSE(IniFile::TryLoad(dir.path()));
  // The helper returns an empty path when no character device is available, and the check is then
  // skipped.
  if (const std::string device = test::CharacterDevicePath(); !device.empty()) {
    EXPECT_FALSE(IniFile::TryLoad(device));  // /dev/zero would never end
  }
  const std::string fifo = test::MakeNamedPipe(dir.path());
  ASSERT_FALSE(fifo.empty());
  EXPECT_FALSE(IniFile::TryLoad(fifo));  // would wait for a writer
  ASSERT_TRUE(IniFile::TryLoad(dir.File("absent.ini")));
  EXPECT_EQ(IniFile::TryLoad(dir.File("absent.ini"))->text(), "");
}

// Leading blanks and a sign are accepted, and reading stops at the first non-digit. Hex is not
// recognized, and out-of-range values clamp to INT_MAX or INT_MIN. A key that is present but
// unreadable gives 0, never the default 42.
TEST(IniFile, IntegersReadLikePrivateProfileInts) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {
      {"12", 12},        {"  12", 12},    {"12abc", 12}, {"-7", -7},
      {"+5", 5},         {"abc", 0},      {"", 0},       {"0x10", 0},
      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"- 3", 0},
  };
  for (const auto& c : cases) {
    const IniFile ini = IniFile::Parse(std::string("[Config]\nPort=") + c.value + "\n");
    EXPECT_EQ(ini.getInt("Config", "Port", 42), c.expected) << '"' << c.value << '"';
  }
}

TEST(IniFile, NamesIgnoreCaseAndValuesAreTrimmed) {
  // Section and key names match regardless of case; set rewrites the line as key=value with the
  // file's own spelling of the name and drops the spaces around the old value.
  IniFile ini = IniFile::Parse("[config]\n  port =  3  \nCHUNKMASK=E3000010,\n");
  EXPECT_EQ(ini.get("Config", "Port"), "3");
  EXPECT_EQ(ini.get("CONFIG", "chunkmask"), "E3000010,");
  ini.set("CONFIG", "PORT", "4");
  EXPECT_EQ(ini.text(), "[config]\nport=4\nCHUNKMASK=E3000010,\n");
}

TEST(IniFile, WritingAKeyKeepsEveryOtherLine) {
  const std::string original =
      "; settings of the upgrade tool\n"
      "[Config]\n"
      "# chosen at the last connect\n"
      "Port=3\n"
      "WarningLevel=2\n"
      "\n"
      "[Ports]\n"
      "COM3=/dev/ttyUSB0\n";
  // The cases replace a value in place, add a key after the section's last entry and before the
  // blank line, add one at the end of the last section, and add a new section. They also write a
  // value with a line break, of which only the part before the break is written.
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
  } cases[] = {
      {"existing key replaced in place", "Config", "Port", "5",
       "; settings of the upgrade tool\n[Config]\n# chosen at the last connect\nPort=5\n"
       "WarningLevel=2\n\n[Ports]\nCOM3=/dev/ttyUSB0\n"},
      {"new key after the section's last entry", "Config", "Baud", "9600",
       "; settings of the upgrade tool\n[Config]\n# chosen at the last connect\nPort=3\n"
       "WarningLevel=2\nBaud=9600\n\n[Ports]\nCOM3=/dev/ttyUSB0\n"},
      {"new key in the last section", "Ports", "COM4", "/dev/ttyS0",
       original + "COM4=/dev/ttyS0\n"},
      {"new section at the end", "Extra", "Key", "v", original + "[Extra]\nKey=v\n"},
      {"a line break in a value does not start a new line", "Config", "Port", "6\n[Evil]",
       "; settings of the upgrade tool\n[Config]\n# chosen at the last connect\nPort=6\n"
       "WarningLevel=2\n\n[Ports]\nCOM3=/dev/ttyUSB0\n"},
  };
  for (const auto& c : cases) {
    // Each case parses the original anew, so the cases do not build on each other.
    IniFile ini = IniFile::Parse(original);
    ini.set(c.section, c.key, c.value);
    EXPECT_EQ(ini.text(), c.expected) << c.what;
  }
}

TEST(IniFile, MalformedLinesAreKeptAndIgnored) {
  const std::string original =
      "[Config]\n"
      "this line has no equals sign\n"
      "[Broken\n"
      "=no key\n"
      "Port=3\n";
  IniFile ini = IniFile::Parse(original);
  // "[Broken" is no section, so Port still belongs to [Config].
  EXPECT_EQ(ini.getInt("Config", "Port", 1), 3);
  EXPECT_FALSE(ini.get("Broken", "Port"));
  // None of the three malformed lines becomes an entry; they stay in the text verbatim, and the
  // new key goes after Port as the section's last entry.
  const auto entries = ini.entries("Config");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "Port");
  ini.set("Config", "Baud", "57600");
  EXPECT_EQ(ini.text(), original + "Baud=57600\n");
}

// New lines take the file's own line end, a last line without one gets it before anything is
// appended, and an empty file uses LF. Baud goes after Port and before the comment line, so a
// comment after the last entry stays at the section's end.
TEST(IniFile, LineEndsOfTheFileAreKept) {
  struct Case {
    const char* what;
    std::string original;
    std::string expected;
  } cases[] = {
      {"CRLF file", "[Config]\r\nPort=3\r\n; note\r\n", "[Config]\r\nPort=4\r\nBaud=1200\r\n; note\r\n[New]\r\nK=1\r\n"},
      {"LF file", "[Config]\nPort=3\n; note\n", "[Config]\nPort=4\nBaud=1200\n; note\n[New]\nK=1\n"},
      {"last line without end", "[Config]\r\nPort=3", "[Config]\r\nPort=4\r\nBaud=1200\r\n[New]\r\nK=1\r\n"},
      {"empty file", "", "[Config]\nPort=4\nBaud=1200\n[New]\nK=1\n"},
  };
  for (const auto& c : cases) {
    IniFile ini = IniFile::Parse(c.original);
    ini.set("Config", "Port", "4");
    ini.set("Config", "Baud", "1200");
    ini.set("New", "K", "1");
    EXPECT_EQ(ini.text(), c.expected) << c.what;
  }
}

TEST(IniFile, GetStringIsCutWithoutSplittingACharacter) {
  const IniFile ini = IniFile::Parse("[C]\nA=" + std::string(300, 'x') + "\nB=ab\xC3\xA9z\n");
  // Without a size argument the value is cut to 255 bytes.
  EXPECT_EQ(ini.getString("C", "A", "").size(), 255u);
  EXPECT_EQ(ini.getString("C", "B", "", 3), "ab");  // 'é' would be cut in half
  EXPECT_EQ(ini.getString("C", "B", "", 4), "ab\xC3\xA9");
}

TEST(IniFile, SaveIntoAMissingDirectoryFails) {
  TempDir dir;
  EXPECT_FALSE(IniFile::Parse("[C]\nA=1\n").save(dir.File("no/such/dir/Upgrade.ini")));
  // The failed save leaves nothing in the folder, not even a temporary file.
  EXPECT_EQ(dir.Count(), 0u);
}

// A save that cannot put its file in place fails and leaves what was there,
// with no temporary beside it. The ways are ones that hold for root as well
// (the test script runs as root): a directory where the file should be, and
// a path through a file that is not a directory.
TEST(IniFile, SaveThatCannotReplaceKeepsWhatWasThere) {
  TempDir dir;
  const std::string old = "[Config]\nPort=3\n";
  const IniFile ini = IniFile::Parse("[Config]\nPort=4\n");

  const std::string taken = dir.File("Upgrade.ini");
  std::filesystem::create_directory(taken);
  WriteFile(taken + "/inside", old);
  // A directory stands where the file should go; the save fails, and the directory and its
  // contents stay.
  EXPECT_FALSE(ini.save(taken));
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_EQ(ReadFile(taken + "/inside"), old);

  const std::string plain = dir.File("plain.ini");
  WriteFile(plain, old);
  // A plain file used as a directory in the path makes the save fail, and that file stays
  // unchanged.
  EXPECT_FALSE(ini.save(plain + "/Upgrade.ini"));
  EXPECT_EQ(ReadFile(plain), old);

  EXPECT_EQ(dir.Count(), 2u);  // the directory and the plain file, no temporary
}

// Random text must parse, print back unchanged, and take a key.
TEST(IniFile, RandomTextSurvivesReadingAndWriting) {
  std::mt19937 gen(99);
  // The alphabet holds brackets, equals signs, comment signs, both line ends, blanks, name letters
  // and a two-byte character, so random text hits every kind of line.
  const char alphabet[] = "[]=;#\r\n \tabcPortConfig0123\xC3\xA9";
  const char* sections[] = {"Config", "ports", "a"};
  const char* keys[] = {"Port", "a", "ChunkMask"};
  for (int round = 0; round < 3000; ++round) {
    std::string text(gen() % 120, ' ');
    // Subtracting one from sizeof leaves out the terminating NUL.
    for (auto& ch : text) ch = alphabet[gen() % (sizeof alphabet - 1)];
    IniFile ini = IniFile::Parse(text);
    // Parsing keeps the text byte for byte, whatever it holds.
    ASSERT_EQ(ini.text(), text);
    for (const char* s : sections) {
      for (const auto& [k, v] : ini.entries(s)) {
        EXPECT_EQ(v.find('\n'), std::string::npos);
        EXPECT_FALSE(k.empty());
      }
    }
    const char* section = sections[gen() % 3];
    const char* key = keys[gen() % 3];
    const std::string value = std::to_string(gen() % 1000);
    ini.set(section, key, value);
    EXPECT_EQ(ini.get(section, key), value) << "round " << round;
    // Reparsing the printed text must give the same value, so set never writes a line that reads
    // back differently.
    EXPECT_EQ(IniFile::Parse(ini.text()).get(section, key), value) << "round " << round;
  }
}

}  // namespace
}  // namespace upg
