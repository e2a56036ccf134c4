/*
 * Tests the upgrade plan against the scripted box on an already opened, synced line, and the chunk
 * builder that makes each chunk's bytes. The fixture gives the box and the session the same
 * four-chunk table, and Choose fills the file entry of one chunk, so a test picks which chunk is
 * downloaded while the plan moves the others. The plan tests read the command texts the box
 * logged, the Step events and the downloads the box unpacked. The builder tests read the header
 * fields and fill of the built buffer.
 */
#include <string>
#include <vector>

#include "jobs/chunk_builder.h"
#include "jobs/plans.h"
#include "link/byte_order.h"
#include "link/crc32.h"
#include "tests/jobs/jobs_fixture.h"

namespace upg::test {
namespace {

class UpgradePlanTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    UseTable({MakeChunk(kBootChunkId, "Boot", 0x1000, 0x800),
              MakeChunk(kUserDbChunkId, "UserDB", 0x1000, 0x400),
              MakeChunk(0x01FE0000, "Software", 0x1000, 0x900),
              MakeChunk(kCasKeyChunkId, "CasKey", 0, 0x3F0)});
    // The plan runs without a connect job, so the box is told the line is synced already.
    OpenSyncedLine();
  }
  void Choose(uint32_t chunk, const std::string& path, uint32_t length, uint32_t offset = 0, bool image = false) {
    // Entry 2 + chunk belongs to that table index; image marks a file that already holds a chunk
    // header.
    context->fileEntries[2 + chunk] = FileEntry{path, offset, length, uint8_t(image ? 1 : 0)};
  }
};

TEST_F(UpgradePlanTest, SendsAddressThenMovesAndDownloadsInTableOrderThenBurnsAndReboots) {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  // Only Software, table chunk 2, has a file, so it is downloaded and the other chunks are moved.
  Choose(2, WriteFile("sw.bin", data), 100);

  ASSERT_EQ(RunUpgradePlan(), rc::kSuccess);

  ASSERT_GE(box.commands.size(), 6u);
  // Address first, then each chunk in table order is moved or downloaded, then the burn, and the
  // reboot last.
  EXPECT_EQ(box.commands[0], "address 0\r");
  EXPECT_EQ(box.commands[1], "move 3808428048 4096\r");
  // The user database is placed by the box itself: second number 0.
  EXPECT_EQ(box.commands[2], "move 83558656 0\r");
  // The transfer's numbers depend on packing, so only its prefix is checked.
  EXPECT_EQ(box.commands[3].rfind("transfer ", 0), 0u) << box.commands[3];
  EXPECT_EQ(box.commands[4], "move 150405376 0\r");
  EXPECT_EQ(box.commands[5], "burn\r");
  EXPECT_EQ(box.commands.back(), "reboot\r");
  EXPECT_EQ(Texts(JobEventKind::Step),
            (std::vector<std::string>{"Send Address..", "Move Chunk:Boot", "Move Chunk:UserDB",
                                      "Download Chunk:Software", "Move Chunk:CasKey",
                                      "Burn Flash, DO NOT power off!"}));
  // The box burns the spans it was given, nothing more.
  EXPECT_EQ(burnTotal, 0x1000u);
  // The plan itself leaves jobState at kJobBurning.
  EXPECT_EQ(context->jobState.load(), kJobBurning);
  EXPECT_EQ(Texts(JobEventKind::BurnStart).size(), 1u);
  // What crossed the line is exactly what the chunk builder makes.
  std::vector<uint8_t> expected;
  // The reference bytes come from BuildChunk with the same chunk and entry 4.
  ASSERT_EQ(BuildChunk(targetChunkTable.chunks[2], context->fileEntries[4], expected), rc::kSuccess);
  ASSERT_EQ(box.downloads.size(), 1u);
  EXPECT_EQ(box.downloads[0], expected);
}

TEST_F(UpgradePlanTest, AFailedMoveEndsThePlanBeforeTheBurn) {
  Choose(2, WriteFile("sw.bin", std::vector<uint8_t>(10, 1)), 10);
  box.intercept = [](FakePort& p, const LineFrame& f) {
    if (f.type != 0 || f.text().rfind("move 83558656", 0) != 0) return false;
    // The UserDB move gets a failure status carrying kStbChunkNotFound, which the plan returns
    // without sending burn or reboot.
    p.reply(StatusFrame(f.tag, 1, rc::kStbChunkNotFound), 1);
    return true;
  };
  EXPECT_EQ(RunUpgradePlan(), rc::kStbChunkNotFound);
  for (const auto& c : box.commands) {
    EXPECT_NE(c, "burn\r");
    EXPECT_NE(c, "reboot\r");
  }
}

TEST_F(UpgradePlanTest, ABurnFailureIsReturnedAfterTheReboot) {
  Choose(2, WriteFile("sw.bin", std::vector<uint8_t>(10, 1)), 10);
  box.intercept = [](FakePort& p, const LineFrame& f) {
    if (f.type != 0 || f.text() != "burn\r") return false;
    p.reply(StatusFrame(f.tag, 0), 1);
    // Status 0 first, then status 1 with the failure; the plan still sends reboot, then returns
    // the burn's code.
    p.reply(StatusFrame(f.tag, 1, rc::kStbNothingToBurn), 2);
    return true;
  };
  EXPECT_EQ(RunUpgradePlan(), rc::kStbNothingToBurn);
  EXPECT_EQ(box.commands.back(), "reboot\r");
}

// A burn whose wait ended on our side of the line may still be running: the
// box is sent nothing after "burn", not even the restart, and the user is
// told not to pull the plug.
TEST_F(UpgradePlanTest, ABoxThatMayStillBeBurningIsSentNothingMore) {
  Choose(2, WriteFile("sw.bin", std::vector<uint8_t>(10, 1)), 10);
  bool burnSent = false;
  std::vector<std::string> afterBurn;
  box.intercept = [&](FakePort&, const LineFrame& f) {
    if (f.type == 0 && f.text() == "burn\r") burnSent = true;
    if (burnSent) afterBurn.push_back(f.type == 0 ? f.text() : "a data-phase frame");
    // Every frame after the burn is logged and left unanswered, so the plan's wait ends with
    // kNoPacket.
    return burnSent;  // the burn and anything after it go unanswered
  };
  EXPECT_EQ(RunUpgradePlan(), rc::kNoPacket);
  EXPECT_TRUE(BurnMayStillRun());
  // The command, its repeats and the re-queries: nothing else.
  ASSERT_FALSE(afterBurn.empty());
  // Each frame after the burn repeats it; no reboot follows.
  for (const auto& c : afterBurn) EXPECT_EQ(c, "burn\r");
  EXPECT_NE(AllLog().find(kMayStillBurnText), std::string::npos) << AllLog();
}

TEST_F(UpgradePlanTest, AnEntryThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
  const struct {
    const char* what;
    uint32_t length;
    bool image;
  } cases[] = {
      {"plain data one byte over span - header", 0x1000 - 128 + 1, false},
      {"image chunk one byte over the span", 0x1001, true},
      {"image chunk without a whole header", 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    box.commands.clear();
    port.clearHostWritten();
    // The file holds 0x2000 bytes, so only the entry length causes the refusal.
    Choose(2, WriteFile("big.bin", std::vector<uint8_t>(0x2000, 0x55)), c.length, 0, c.image);
    EXPECT_EQ(RunUpgradePlan(), kEntryDoesNotFit);
    // Nothing reached the line, and the log names the chunk.
    EXPECT_TRUE(port.hostWritten.empty());
    EXPECT_NE(AllLog().find("Software"), std::string::npos) << AllLog();
  }
}

TEST_F(UpgradePlanTest, AMissingOrShortFileEndsThePlanBeforeTheBurn) {
  const std::string shortFile = WriteFile("short.bin", std::vector<uint8_t>(50, 1));
  const struct {
    std::string path;
    ResultCode code;
  } cases[] = {{(dir / "gone.bin").string(), rc::kFileNotOpen}, {shortFile, rc::kReadFileError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    box.commands.clear();
    Choose(2, c.path, 100);
    EXPECT_EQ(RunUpgradePlan(), c.code);
    for (const auto& cmd : box.commands) EXPECT_NE(cmd, "burn\r");
  }
}

// The bytes the plan sends for one chunk.
class ChunkBuilderTest : public JobsTest {};

TEST_F(ChunkBuilderTest, PlainDataGetsAHeaderLengthCrcAndFill) {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x30 + i);
  const FileEntry entry{WriteFile("plain.bin", data), 0, 100, 0};
  const ChunkInfo chunk = MakeChunk(0x01FE0000, "Software", 0x1000, 0x900, 0xCAFEBABE, "SW-1");

  std::vector<uint8_t> out;
  ASSERT_EQ(BuildChunk(chunk, entry, out), rc::kSuccess);
  ASSERT_EQ(out.size(), 0x1000u);
  // Header words are big-endian: id at 0, length at 4, span at 8 and CRC at 12.
  EXPECT_EQ(GetBe32(&out[0]), 0x01FE0000u);
  EXPECT_EQ(GetBe32(&out[4]), 212u);  // 100 + 112
  EXPECT_EQ(GetBe32(&out[8]), 0x1000u);
  EXPECT_EQ(GetBe32(&out[12]), Crc32(std::span<const uint8_t>(out.data() + 16, 212)));  // bytes 16..227
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[16])), "Software");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[32])), "SW-1");
  for (size_t i = 64; i < 128; ++i) ASSERT_EQ(out[i], 0xFF) << i;
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 128));
  // From 228 = 128 + 100 to the end of the 0x1000 span the fill is 0xFF.
  for (size_t i = 228; i < out.size(); ++i) ASSERT_EQ(out[i], 0xFF) << i;
}

TEST_F(ChunkBuilderTest, NoCrcChunkKeepsTheBoxsLengthAndMarker) {
  const FileEntry entry{WriteFile("plain.bin", std::vector<uint8_t>(100, 7)), 0, 100, 0};
  const ChunkInfo chunk = MakeChunk(kUserDbChunkId, "UserDB", 0x1000, 0x3F0, kNoCrcMarker);
  std::vector<uint8_t> out;
  ASSERT_EQ(BuildChunk(chunk, entry, out), rc::kSuccess);
  EXPECT_EQ(GetBe32(&out[4]), 0x3F0u);
  // With the kNoCrcMarker CRC, the box's length 0x3F0 and the marker stand in the header, while
  // the data still starts at byte 128.
  EXPECT_EQ(GetBe32(&out[12]), kNoCrcMarker);
  EXPECT_EQ(out[128], 7);
}

TEST_F(ChunkBuilderTest, ImageChunkKeepsItsHeaderButTakesTheBoxsNextOffset) {
  // A file with 16 bytes of something else, then an image chunk header and data.
  ChunkInfo inImage = MakeChunk(0x01FE0000, "Software", 0x8000, 0x200, 0x11223344, "SW-9");
  std::vector<uint8_t> file(16, 0xAB);
  uint8_t header[128];
  MakeChunkHeader(inImage, header);
  file.insert(file.end(), header, header + 128);
  for (int i = 0; i < 200; ++i) file.push_back(uint8_t(i));
  // Offset 16 skips the leading bytes; length 328 is the 128-byte header plus 200 data bytes.
  const FileEntry entry{WriteFile("image.bin", file), 16, 328, 1};
  const ChunkInfo boxChunk = MakeChunk(0x01FE0000, "Software", 0x1000, 0x900, 0xCAFEBABE);

  std::vector<uint8_t> out;
  ASSERT_EQ(BuildChunk(boxChunk, entry, out), rc::kSuccess);
  // The output fills the box's span 0x1000, not the image's 0x8000.
  ASSERT_EQ(out.size(), 0x1000u);
  std::vector<uint8_t> expected(file.begin() + 16, file.end());
  PutBe32(expected.data() + 8, 0x1000);  // the only header bytes that change
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xFF) << i;
}

}  // namespace
}  // namespace upg::test
