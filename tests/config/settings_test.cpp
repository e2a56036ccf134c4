// Upgrade.ini as the tool reads and writes it.
#include "config/settings.h"

#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/config/ini_test_files.h"

namespace upg {
namespace {

// Each test gets its own TempDir; TearDown destroys it before the next test's SetUp makes a new
// one, so no test sees another's Upgrade.ini.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = std::make_unique<TempDir>("upg-settings-");
    dir = temp->path();
    // Stops the test if the temp dir has no path: with an empty dir, Write would aim at
    // "/Upgrade.ini" at the filesystem root.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { temp.reset(); }
  // Always the same Upgrade.ini in the temp dir, truncated and written in binary, so "\r\n" line
  // ends reach the parser exactly as given.
  std::string Write(const std::string& text) {
    const std::string path = dir + "/Upgrade.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  std::unique_ptr<TempDir> temp;
  std::string dir;
};

// Only an id followed by a comma counts, so a trailing fragment is dropped; parsing stops at the
// first non-hex character, so "12zz" gives 0x12 and "xyz" gives 0.
TEST(ParseChunkMask, EveryIdEndsWithAComma) {
  struct Case {
    const char* text;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"E3000010,1FE0000,", {0xE3000010, 0x01FE0000}},
      {"E3000010", {}},
      {"E3000010,1FE0000", {0xE3000010}},
      {",,", {0, 0}},
      {"0x4FB0100,", {0x04FB0100}},
      {" 4fb0100 ,", {0x04FB0100}},
      {"xyz,12zz,", {0, 0x12}},
      {"", {}},
      {"123456789,", {0xFFFFFFFF}},  // more than 32 bits: held at the top, as strtoul does there
  };
  for (const auto& c : cases) {
    uint32_t ids[16] = {};
    // Starts at 99 so that a parser which left the count untouched fails the cases that expect
    // none.
    uint32_t count = 99;
    ParseChunkMask(c.text, ids, &count);
    ASSERT_EQ(count, c.ids.size()) << c.text;
    for (size_t k = 0; k < c.ids.size(); ++k) EXPECT_EQ(ids[k], c.ids[k]) << c.text << " #" << k;
  }
}

// The ids "1," to "20," are read as hex, so the sixteenth kept is 0x16; ids[16] shows nothing is
// written past the sixteenth slot.
TEST(ParseChunkMask, KeepsAtMostSixteen) {
  std::string text;
  for (int k = 1; k <= 20; ++k) text += std::to_string(k) + ",";
  uint32_t ids[17] = {};
  ids[16] = 0xABCD;  // a guard past the 16 the parser may use
  uint32_t count = 0;
  ParseChunkMask(text, ids, &count);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(ids[0], 0x1u);
  EXPECT_EQ(ids[15], 0x16u);
  EXPECT_EQ(ids[16], 0xABCDu);
}

// With no file, every field comes from the defaults passed in, including the one hidden chunk set
// here.
TEST_F(SettingsTest, NoFileKeepsTheDefaults) {
  SettingsValues defaults;
  defaults.hiddenChunkIds[0] = 5;
  defaults.hiddenChunkCount = 1;
  const SettingsValues v = ReadSettings(dir + "/absent.ini", defaults);
  EXPECT_EQ(v.port, 1);
  EXPECT_EQ(v.baud, 115200);
  EXPECT_EQ(v.parity, 2);
  EXPECT_EQ(v.warningLevel, 0u);
  EXPECT_EQ(v.transferFormat2, 1);
  EXPECT_EQ(v.hiddenChunkCount, 1u);
  EXPECT_TRUE(v.portDevices.empty());
}

// Port keys match COM<n> in any case with spaces trimmed; LPT1 and a bare COM have no such number
// and are skipped, leaving two entries.
TEST_F(SettingsTest, ReadsEveryKeyAndThePortMap) {
  const std::string path = Write(
      "[Config]\r\nPort=40\r\nBaud=9600\r\nParity=0\r\nWarningLevel=3\r\nTransferFormat2=0\r\n"
      "ChunkMask=E3000010,1FE0000,\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\ncom12 = /dev/ttyS1\r\n"
      "LPT1=/dev/lp0\r\nCOM=/dev/x\r\n");
  const SettingsValues v = ReadSettings(path, SettingsValues{});
  EXPECT_EQ(v.port, 40);  // not validated: the port layer reports it
  EXPECT_EQ(v.baud, 9600);
  EXPECT_EQ(v.parity, 0);
  EXPECT_EQ(v.warningLevel, 3u);
  EXPECT_EQ(v.transferFormat2, 0);
  ASSERT_EQ(v.hiddenChunkCount, 2u);
  EXPECT_EQ(v.hiddenChunkIds[0], 0xE3000010u);
  EXPECT_EQ(v.hiddenChunkIds[1], 0x01FE0000u);
  EXPECT_EQ(v.portDevices.size(), 2u);
  EXPECT_EQ(v.portDevices.at(3), "/dev/ttyUSB0");
  EXPECT_EQ(v.portDevices.at(12), "/dev/ttyS1");
}

// 253 zeros with "1," read as one id; one more zero makes 256 characters, the value is cut before
// its final comma, and no id is counted.
TEST_F(SettingsTest, ChunkMaskIsReadUpTo255Characters) {
  struct Case {
    size_t zeros;
    uint32_t count;
  } cases[] = {{253, 1}, {254, 0}};  // 253 zeros, '1' and ',' make 255 characters
  for (const auto& c : cases) {
    const std::string mask = std::string(c.zeros, '0') + "1,";
    const SettingsValues v = ReadSettings(Write("[Config]\nChunkMask=" + mask + "\n"), SettingsValues{});
    EXPECT_EQ(v.hiddenChunkCount, c.count) << mask.size() << " characters";
  }
}

// Port is rewritten in place; Baud and Parity, absent before, are appended to the end of [Config],
// and the comment and other keys stay untouched.
TEST_F(SettingsTest, WritingSerialSettingsKeepsTheRest) {
  const std::string path = Write("; tuned by hand\n[Config]\nPort=3\nWarningLevel=2\nChunkMask=E3000010,\n");
  ASSERT_TRUE(WriteSerialSettings(path, 5, 57600, 1));
  EXPECT_EQ(ReadFile(path),
            "; tuned by hand\n[Config]\nPort=5\nWarningLevel=2\nChunkMask=E3000010,\nBaud=57600\nParity=1\n");
}

TEST_F(SettingsTest, WritingCreatesFileAndDirectory) {
  const std::string path = dir + "/new/upgrade-tool/Upgrade.ini";
  ASSERT_TRUE(WriteSerialSettings(path, 1, 115200, 2));
  EXPECT_EQ(ReadFile(path), "[Config]\nPort=1\nBaud=115200\nParity=2\n");
}

// Settings a technician cannot see being read must not be overwritten with
// only our three keys.
TEST_F(SettingsTest, FileThatCannotBeReadIsNotReplaced) {
  // The comment alone already exceeds kMaxFileSize, so the file cannot be loaded and writing must
  // fail without changing it.
  const std::string big = "; " + std::string(IniFile::kMaxFileSize, 'x') + "\n[Config]\nPort=3\n";
  const std::string path = Write(big);
  EXPECT_FALSE(WriteSerialSettings(path, 5, 9600, 0));
  EXPECT_EQ(ReadFile(path), big);
  EXPECT_FALSE(WriteSerialSettings(dir, 5, 9600, 0));  // a directory
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
}  // namespace upg
