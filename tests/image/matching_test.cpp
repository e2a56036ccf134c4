// Matching chosen files against the box's chunks, with the exact messages the
// user sees.
#include "image/matching.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "image/chunk_table.h"
#include "image_builder.h"
#include "tests/support/special_files.h"

namespace upg {
namespace {

using test::ImageBuilder;
using test::MakeNamedPipe;

// Id shared by the box's chunk 1 in SetUp and the image's second chunk, so an image's software
// chunk is found by this id.
constexpr uint32_t kSoftware = 0x01FE0000;
// The box's boot version text: four characters, then zeros.
const uint8_t kBoxBoot[16] = {'B', '1', '.', '0'};

// Each test sees a box table of three chunks in the shared targetChunkTable; the chunk index
// passed to MatchFileToChunk is a position in this table.
class MatchFileToChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    targetChunkTable = TargetChunkTable{};
    // Chunks 0 and 1 have room up to their nextOffset, 0x10000. The last chunk has nextOffset 0,
    // and its length of 0x3F0 yields the 0x400 room quoted in the chunk-2 messages.
    targetChunkTable.chunkCount = 3;
    targetChunkTable.chunks[0].id = kBootChunkId;
    targetChunkTable.chunks[0].nextOffset = 0x10000;
    targetChunkTable.chunks[1].id = kSoftware;
    targetChunkTable.chunks[1].nextOffset = 0x10000;
    targetChunkTable.chunks[2].id = kUserDbChunkId;
    targetChunkTable.chunks[2].nextOffset = 0;
    targetChunkTable.chunks[2].length = 0x3F0;  // room 0x400
  }
  // The table is not a fixture member, so it is cleared after each test to keep these three chunks
  // from reaching other tests.
  void TearDown() override { targetChunkTable = TargetChunkTable{}; }

  // Each call writes plain.bin again, replacing the previous case's file; bytes of 0x5A form no
  // chunk header.
  std::string Plain(uint32_t n) { return dir.Write("plain.bin", std::vector<uint8_t>(n, 0x5A)); }

  // Boot chunk with the given version field, software chunk of the given
  // room, user database last.
  static ImageBuilder Image(const uint8_t version[16], uint32_t softwareRoom = 0x4000) {
    ImageBuilder b;
    b.Add({kBootChunkId, 0x200, 0x1000, false, "boot"});
    // Offset 32 is the boot header's version field. Writing it changes the chunk's bytes, so
    // Recrc(0) must follow or the image would match as damaged.
    b.PutBytes(32, version, 16);
    b.Recrc(0);
    b.Add({kSoftware, 0x800, softwareRoom, false, "soft"});
    // Chunks lie back to back at their rooms: boot at 0, software at 0x1000, and the user database
    // at 0x1000 plus softwareRoom, which is 0x5000 by default.
    b.Add({kUserDbChunkId, 0x100, 0, true, "userdb"});
    return b;
  }

  test::TempDir dir;
};

// Plain data may fill a chunk's room less 128 bytes. Chunk 1 takes 0x10000 - 0x80 = 0xFF80 but not
// 0xFF81; chunk 2 takes 0x400 - 0x80 = 0x380 but not 0x381.
TEST_F(MatchFileToChunkTest, PlainDataMustLeaveRoomForAHeader) {
  struct Case {
    uint32_t chunk;
    uint32_t size;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {1, 0xFF80, nullptr},
      {1, 0xFF81, "Select File large than Slave chunk size \n Chunk size: 0x00010000"},
      {2, 0x380, nullptr},
      {2, 0x381, "Select File large than Slave chunk size \n Chunk size: 0x00000400"},
  };
  for (const auto& c : cases) {
    const std::string path = Plain(c.size);
    FileEntry entry;
    const MatchResult r = MatchFileToChunk(c.chunk, path, 0, kBoxBoot, entry);
    if (c.message == nullptr) {
      EXPECT_EQ(r.outcome, MatchOutcome::Accepted) << c.size;
      EXPECT_EQ(r.message, "");
      EXPECT_EQ(entry.path, path);
      EXPECT_EQ(entry.fileOffset, 0u);
      EXPECT_EQ(entry.dataLength, c.size);
      EXPECT_EQ(entry.fromImage, 0);
    } else {
      EXPECT_EQ(r.outcome, MatchOutcome::Refused) << c.size;
      EXPECT_EQ(r.message, c.message);
      EXPECT_TRUE(entry.path.empty());
    }
  }
}

// A single-chunk file is matched as plain data, so dataLength is the whole file: 128 header bytes
// plus the 0x100 payload give 0x180.
TEST_F(MatchFileToChunkTest, OneChunkFileIsPlainDataHeaderIncluded) {
  ImageBuilder b;
  b.Add({kSoftware, 0x100, 0});
  const std::string path = dir.Write("one.bin", b.bytes());
  FileEntry entry;
  ASSERT_EQ(MatchFileToChunk(1, path, 0, kBoxBoot, entry).outcome, MatchOutcome::Accepted);
  EXPECT_EQ(entry.fromImage, 0);
  EXPECT_EQ(entry.fileOffset, 0u);
  EXPECT_EQ(entry.dataLength, 0x180u);
}

// An image match takes the chunk with the box's id. The expected size is that chunk's room, except
// for the last chunk, whose size is its header plus payload.
TEST_F(MatchFileToChunkTest, ImageRules) {
  uint8_t bootFF[16];
  std::memcpy(bootFF, kBoxBoot, 16);
  std::memset(bootFF + 4, 0xFF, 12);
  uint8_t bootOtherTail[16];
  std::memcpy(bootOtherTail, kBoxBoot, 16);
  // Byte 8 lies past the compared bytes, so this version still matches; bootFF differs at bytes 4
  // to 7, which are inside them.
  bootOtherTail[8] = 'X';  // beyond the 8 compared bytes
  struct Case {
    const char* what;
    std::function<ImageBuilder()> make;
    uint32_t chunk;
    const char* message;  // nullptr: accepted
    uint32_t offset, size;
  } cases[] = {
      {"software chunk", [] { return Image(kBoxBoot); }, 1, nullptr, 0x1000, 0x4000},
      {"boot chunk", [] { return Image(kBoxBoot); }, 0, nullptr, 0, 0x1000},
      {"user database: length + 16", [] { return Image(kBoxBoot); }, 2, nullptr, 0x5000, 0x180},
      {"only the first 8 bytes of the version count", [&] { return Image(bootOtherTail); }, 1, nullptr, 0x1000, 0x4000},
      {"chunk exactly the box's room", [] { return Image(kBoxBoot, 0x10000); }, 1, nullptr, 0x1000, 0x10000},
      {"chunk larger than the box's room", [] { return Image(kBoxBoot, 0x10080); }, 1,
       "Select bin File chunk size large than Slave chunk size \n Chunk size: 0x00010000", 0, 0},
      {"zeros versus 0xFF after the text", [&] { return Image(bootFF); }, 1, "Bootloader version not compatible.", 0, 0},
      {"no boot chunk", [] {
         // The chain holds but has no boot chunk, so the refusal is the boot-version message
         // rather than the missing-chunk one.
         ImageBuilder b;
         b.Add({0x03FC0100, 0x10, 0x100});
         b.Add({kSoftware, 0x10, 0});
         return b;
       }, 1, "Bootloader version not compatible.", 0, 0},
      {"no chunk with the box's id", [] {
         // A boot chunk is present, but no chunk carries the software id, which gives the
         // missing-chunk message.
         ImageBuilder b;
         b.Add({kBootChunkId, 0x10, 0x100});
         b.Add({0x02FD0200, 0x10, 0});
         return b;
       }, 1, "could not find corresponding chunk.", 0, 0},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("image.bin", c.make().bytes());
    FileEntry entry;
    const MatchResult r = MatchFileToChunk(c.chunk, path, 0, kBoxBoot, entry);
    if (c.message == nullptr) {
      EXPECT_EQ(r.outcome, MatchOutcome::Accepted) << c.what << ": " << r.message;
      EXPECT_EQ(entry.path, path) << c.what;
      EXPECT_EQ(entry.fileOffset, c.offset) << c.what;
      EXPECT_EQ(entry.dataLength, c.size) << c.what;
      EXPECT_EQ(entry.fromImage, 1) << c.what;
    } else {
      EXPECT_EQ(r.outcome, MatchOutcome::Refused) << c.what;
      EXPECT_EQ(r.message, c.message) << c.what;
    }
  }
}

// A chain that holds but has a bad CRC would be written whole into one chunk
// as plain data; the user is asked first.
TEST_F(MatchFileToChunkTest, DamagedImageAsksBeforeItIsPlainData) {
  // With a 0x2000 software room, the user database sits at 0x3000 and the file is 0x3180 bytes
  // long.
  ImageBuilder b = Image(kBoxBoot, 0x2000);
  // The software payload runs from 0x1080 to 0x1880, so flipping a bit at 0x1300 breaks only that
  // chunk's CRC while the chain of offsets still holds.
  b.bytes()[0x1000 + 0x300] ^= 1;
  const std::string path = dir.Write("damaged.bin", b.bytes());
  FileEntry entry;
  MatchResult r = MatchFileToChunk(1, path, 0, kBoxBoot, entry);
  EXPECT_EQ(r.outcome, MatchOutcome::DamagedImage);
  EXPECT_EQ(r.message,
            "The file looks like a damaged image: the CRC of chunk 0x01FE0000 (soft) does not match.\n"
            "Write it as plain data anyway?");
  EXPECT_TRUE(entry.path.empty());

  // The last argument confirms the prompt. The file then becomes plain data for chunk 1, whose
  // 0xFF80 limit admits all 0x3180 bytes.
  r = MatchFileToChunk(1, path, 0, kBoxBoot, entry, true);
  EXPECT_EQ(r.outcome, MatchOutcome::Accepted);
  EXPECT_EQ(entry.fromImage, 0);
  EXPECT_EQ(entry.dataLength, b.bytes().size());

  // Confirmed, but too large as plain data: the size rule still holds.
  r = MatchFileToChunk(2, path, 0, kBoxBoot, entry, true);
  // Chunk 2 allows only 0x380 bytes of plain data, far below the file's 0x3180.
  EXPECT_EQ(r.outcome, MatchOutcome::Refused);
  EXPECT_EQ(r.message, "Select File large than Slave chunk size \n Chunk size: 0x00000400");
}

// Each case prefills the entry as an earlier assignment. The empty file gets EmptyFile with no
// message; the others are refused with a message naming the path and the reason.
TEST_F(MatchFileToChunkTest, FilesThatCannotBeUsed) {
  const std::string empty = dir.Write("empty.bin", {});
  // Opening a FIFO for reading with no writer blocks, so the match must reject it by its file
  // type.
  const std::string fifo = MakeNamedPipe(dir.path());
  ASSERT_FALSE(fifo.empty());
  struct Case {
    const char* what;
    std::string path;
    MatchOutcome outcome;
    const char* reason;  // part of the message
  } cases[] = {
      {"empty file", empty, MatchOutcome::EmptyFile, ""},
      {"missing file", dir.File("missing.bin"), MatchOutcome::Refused, "No such file or directory"},
      {"directory", dir.path(), MatchOutcome::Refused, "Is a directory"},
      {"named pipe (must not wait for a writer)", fifo, MatchOutcome::Refused, "not a regular file"},
  };
  for (const auto& c : cases) {
    FileEntry entry{"earlier.bin", 0x80, 0x100, 1};
    const MatchResult r = MatchFileToChunk(1, c.path, 0, kBoxBoot, entry);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    if (c.outcome == MatchOutcome::EmptyFile) {
      EXPECT_EQ(r.message, "") << c.what;
    } else {
      EXPECT_NE(r.message.find(c.path), std::string::npos) << c.what << ": " << r.message;
      EXPECT_NE(r.message.find(c.reason), std::string::npos) << c.what << ": " << r.message;
    }
    // An earlier assignment of the row stays whole.
    EXPECT_EQ(entry.path, "earlier.bin") << c.what;
    EXPECT_EQ(entry.fileOffset, 0x80u) << c.what;
    EXPECT_EQ(entry.dataLength, 0x100u) << c.what;
    EXPECT_EQ(entry.fromImage, 1) << c.what;
  }
}

// 0x100 bytes fit chunk 1, while 0x20000 exceeds its 0xFF80 limit; the refused call must leave the
// first file's entry unchanged.
TEST_F(MatchFileToChunkTest, RefusalKeepsAnEarlierAssignmentWhole) {
  FileEntry entry;
  const std::string fits = dir.Write("fits.bin", std::vector<uint8_t>(0x100, 1));
  ASSERT_EQ(MatchFileToChunk(1, fits, 0, kBoxBoot, entry).outcome, MatchOutcome::Accepted);
  const std::string tooBig = dir.Write("big.bin", std::vector<uint8_t>(0x20000, 1));
  EXPECT_EQ(MatchFileToChunk(1, tooBig, 0, kBoxBoot, entry).outcome, MatchOutcome::Refused);
  EXPECT_EQ(entry.path, fits);
  EXPECT_EQ(entry.fileOffset, 0u);
  EXPECT_EQ(entry.dataLength, 0x100u);
  EXPECT_EQ(entry.fromImage, 0);
}

TEST_F(MatchFileToChunkTest, DataDumpTakesAnyNameAndChecksNothing) {
  FileEntry entry{"", 0x80, 0x100, 1};
  const std::string target = dir.File("not-yet.bin");
  // With the third argument set to 1, the target need not exist and no size or version rule
  // applies, so the path is simply recorded.
  const MatchResult r = MatchFileToChunk(2, target, 1, kBoxBoot, entry);
  EXPECT_EQ(r.outcome, MatchOutcome::Accepted);
  EXPECT_EQ(entry.path, target);
}

TEST_F(MatchFileToChunkTest, ChunkTheBoxDoesNotHaveIsRefused) {
  FileEntry entry;
  // The table holds three chunks, so index 3 names none and is refused even for a small plain
  // file.
  const MatchResult r = MatchFileToChunk(3, Plain(0x10), 0, kBoxBoot, entry);
  EXPECT_EQ(r.outcome, MatchOutcome::Refused);
  EXPECT_TRUE(entry.path.empty());
}

}  // namespace
}  // namespace upg
