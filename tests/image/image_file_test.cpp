// The chain walk over image files: what is a chunked image, where a chunk
// lies in it, and what a structural look at it reports.
#include "image/image_file.h"
#include "link/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "image_builder.h"

namespace upg {
namespace {

using test::ImageBuilder;
using Chunk = ImageBuilder::Chunk;

constexpr uint32_t kSoftware = 0x01FE0000;
constexpr uint32_t kLogo = 0x02FD0200;

// Boot chunk, software chunk, user database last: the usual image.
ImageBuilder UsualImage() {
  ImageBuilder b;
  b.Add({kBootChunkId, 0x200, 0x1000, false, "boot", "BOOT0001"});
  b.Add({kSoftware, 0x800, 0x2000, false, "soft", "2.1"});
  b.Add({kUserDbChunkId, 0x100, 0, true, "userdb"});
  return b;
}

// The four bytes that, fed to a CRC register holding `reg`, leave `target`
// in it (the MSB-first CRC without final inversion is invertible 32 bits at
// a time). Lets a test give a chunk the CRC it needs.
uint32_t ForceCrc(uint32_t reg, uint32_t target) {
  constexpr uint32_t kPoly = 0x04C11DB7u;
  uint32_t r = target;
  for (int bit = 0; bit < 32; ++bit) r = (r & 1u) ? ((r ^ kPoly) >> 1) | 0x80000000u : r >> 1;
  return reg ^ r;
}

struct WalkCase {
  const char* what;
  std::function<void(ImageBuilder&)> make;
  bool verify;
};

TEST(VerifyImageFile, ChainRules) {
  const WalkCase cases[] = {
      {"usual image", [](ImageBuilder& b) { b = UsualImage(); }, true},
      {"two chunks, second last", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         b.Add({kSoftware, 0x10, 0});
       }, true},
      {"one chunk is not an image", [](ImageBuilder& b) { b.Add({kSoftware, 0x10, 0}); }, false},
      {"first chunk need not follow the complement rule", [](ImageBuilder& b) {
         b.Add({0x12345678, 0x10, 0x100});
         b.Add({kSoftware, 0x10, 0});
       }, true},
      {"0x01FF0000 after the first fails", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         b.Add({0x01FF0000, 0x10, 0});
       }, false},
      {"nextOffset 0x200000 passes", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x200000});
         b.Add({kSoftware, 0x10, 0});
       }, true},
      {"nextOffset 0x200001 fails", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x200001});
         b.Add({kSoftware, 0x10, 0});
       }, false},
      {"length exactly nextOffset - 16 passes", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x100 - 128, 0x100});
         b.Add({kSoftware, 0x10, 0});
       }, true},
      {"length one over nextOffset - 16 fails", [](ImageBuilder& b) {
         const size_t at = b.Add({kBootChunkId, 0x100 - 128, 0x100});
         b.Add({kSoftware, 0x10, 0});
         b.Put(at, 4, 0x100 - 16 + 1);
         b.Recrc(at);
       }, false},
      // The header planted at 12 starts at the boot chunk's CRC field, so its
      // id is that CRC: the boot chunk's data is chosen to make the CRC a
      // valid id (0x01FE0000), and the planted header is a last NCRC chunk.
      // Without the rule, length 0x10 > 12 - 16 would wrap and pass.
      {"nextOffset 12 cannot hold a header (length test would wrap)", [](ImageBuilder& b) {
         b.bytes().assign(0x100, 0xFF);
         b.Put(0, 0, kBootChunkId);
         b.Put(0, 4, 0x10);
         b.Put(0, 8, 12);
         b.Put(0, 16, 0x10);          // planted length (the boot chunk's name field)
         b.Put(0, 20, 0);             // planted nextOffset: the last chunk
         b.Put(0, 24, kNoCrcMarker);  // planted CRC field: none checked
         b.Put(0, 28, ForceCrc(Crc32Update(kCrcStart, &b.bytes()[16], 12), kSoftware));
         b.Put(0, 12, kSoftware);
         ASSERT_EQ(Crc32Update(kCrcStart, &b.bytes()[16], 16), kSoftware);
       }, false},
      // Chains whose next header sits inside the current one: each planted
      // header would pass every other rule.
      {"nextOffset 64 would overlap its own header", [](ImageBuilder& b) {
         const size_t at = b.Add({kBootChunkId, 0, 0x100});
         b.Add({kSoftware, 0x10, 0});
         b.Put(at, 4, 48);
         b.Put(at, 8, 64);
         b.Put(at + 64, 0, kSoftware);
         b.Put(at + 64, 4, 0x10);
         b.Put(at + 64, 8, 0);
         b.Put(at + 64, 12, kNoCrcMarker);
         b.Recrc(at);
       }, false},
      {"nextOffset 16 would make the name field the next header", [](ImageBuilder& b) {
         const size_t at = b.Add({kBootChunkId, 0, 0x100});
         b.Put(at, 4, 0);
         b.Put(at, 8, 16);
         b.Put(at + 16, 0, kSoftware);
         b.Put(at + 16, 4, 0x10);
         b.Put(at + 16, 8, 0);
         b.Put(at + 16, 12, kNoCrcMarker);
         b.Recrc(at);
       }, false},
      {"wrong CRC fails", [](ImageBuilder& b) {
         b = UsualImage();
         b.bytes()[0x1000 + 200] ^= 1;
       }, false},
      {"NCRC chunk whose data reaches beyond the file passes", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         const size_t at = b.Add({kUserDbChunkId, 0x10, 0, true});
         b.Put(at, 4, 0xFFFFFFF0);
       }, true},
      {"CRC chunk whose data reaches beyond the file fails", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         b.Add({kSoftware, 0x40, 0});
         b.Truncate(b.bytes().size() - 1);
       }, false},
      {"next header cut short", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         b.Add({kSoftware, 0x10, 0});
         b.Truncate(0x100 + 127);
       }, false},
      {"next chunk beyond the file", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x1000});
         b.Truncate(0x800);
       }, false},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    ImageBuilder b;
    c.make(b);
    const std::string path = dir.Write("image.bin", b.bytes());
    EXPECT_EQ(VerifyImageFile(path), c.verify) << c.what;
  }
  EXPECT_FALSE(VerifyImageFile(""));
  EXPECT_FALSE(VerifyImageFile(dir.File("missing.bin")));
  EXPECT_FALSE(VerifyImageFile(dir.path()));
}

struct FindCase {
  const char* what;
  std::function<void(ImageBuilder&)> make;
  uint32_t wanted;
  bool found;
  uint32_t offset, size;
};

TEST(FindChunkInImage, LocatesChunksAndRefusesBrokenChains) {
  const FindCase cases[] = {
      {"software in the usual image", [](ImageBuilder& b) { b = UsualImage(); }, kSoftware, true, 0x1000, 0x2000},
      {"boot chunk first", [](ImageBuilder& b) { b = UsualImage(); }, kBootChunkId, true, 0, 0x1000},
      {"last chunk: length + 16", [](ImageBuilder& b) { b = UsualImage(); }, kUserDbChunkId, true, 0x3000, 0x100 + 128},
      {"missing id", [](ImageBuilder& b) { b = UsualImage(); }, kLogo, false, 0, 0},
      {"user database: length + 16 whatever its nextOffset", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         const size_t at = b.Add({kUserDbChunkId, 0x400 - 128, 0x10000});
         b.Add({kSoftware, 0x10, 0});
         (void)at;
       }, kUserDbChunkId, true, 0x100, 0x400},
      {"wrong CRC after the wanted chunk", [](ImageBuilder& b) {
         b = UsualImage();
         b.Put(0x1000, 12, 0xDEADBEEF);
       }, kBootChunkId, false, 0, 0},
      {"a later chunk with the same id wins", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         b.Add({kSoftware, 0x10, 0x200});
         b.Add({kSoftware, 0x20, 0});
       }, kSoftware, true, 0x300, 0x20 + 128},
      // The walk lets an NCRC chunk reach beyond the file; taking it would
      // copy bytes that are not there (or a size that wrapped).
      {"NCRC chunk beyond the file is not taken", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         const size_t at = b.Add({kUserDbChunkId, 0x10, 0, true});
         b.Put(at, 4, 0x1000);
       }, kUserDbChunkId, false, 0, 0},
      {"NCRC chunk whose size wraps is not taken", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         const size_t at = b.Add({kSoftware, 0x10, 0, true});
         b.Put(at, 4, 0xFFFFFFF0);
       }, kSoftware, false, 0, 0},
      {"other chunks of that image are still found", [](ImageBuilder& b) {
         b.Add({kBootChunkId, 0x10, 0x100});
         const size_t at = b.Add({kUserDbChunkId, 0x10, 0, true});
         b.Put(at, 4, 0x1000);
       }, kBootChunkId, true, 0, 0x100},
      {"one-chunk file", [](ImageBuilder& b) { b.Add({kSoftware, 0x10, 0}); }, kSoftware, true, 0, 0x90},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    ImageBuilder b;
    c.make(b);
    const std::string path = dir.Write("image.bin", b.bytes());
    uint32_t offset = 0, size = 0;
    uint8_t boot[16];
    std::memset(boot, 0xFF, 16);
    ASSERT_EQ(FindChunkInImage(path, c.wanted, &offset, &size, boot), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(offset, c.offset) << c.what;
      EXPECT_EQ(size, c.size) << c.what;
    }
  }
}

TEST(FindChunkInImage, BootVersionIsTheBootHeaderFieldAsItIs) {
  test::TempDir dir;
  ImageBuilder b = UsualImage();
  const uint8_t version[16] = {'B', 'O', 'O', 'T', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7};
  b.PutBytes(32, version, 16);
  b.Recrc(0);
  uint8_t boot[16];
  std::memset(boot, 0xFF, 16);
  uint32_t offset = 0, size = 0;
  ASSERT_TRUE(FindChunkInImage(dir.Write("a.bin", b.bytes()), kSoftware, &offset, &size, boot));
  EXPECT_EQ(std::memcmp(boot, version, 16), 0);

  ImageBuilder noBoot;
  noBoot.Add({0x03FC0100, 0x10, 0x100});
  noBoot.Add({kSoftware, 0x10, 0});
  std::memset(boot, 0xFF, 16);
  ASSERT_TRUE(FindChunkInImage(dir.Write("b.bin", noBoot.bytes()), kSoftware, &offset, &size, boot));
  for (uint8_t byte : boot) EXPECT_EQ(byte, 0xFF);
}

TEST(InspectImage, ReportsChainAndWhichCrcFails) {
  test::TempDir dir;
  ImageBuilder b = UsualImage();
  b.bytes()[0x1000 + 300] ^= 0x80;  // software chunk damaged
  const ImageView view = InspectImage(dir.Write("damaged.bin", b.bytes()));
  EXPECT_TRUE(view.readable);
  EXPECT_EQ(view.fileLength, b.bytes().size());
  EXPECT_TRUE(view.structureOk);
  EXPECT_FALSE(view.crcsOk);
  ASSERT_EQ(view.chunks.size(), 3u);
  EXPECT_EQ(view.chunks[0].id, kBootChunkId);
  EXPECT_EQ(view.chunks[0].name, "boot");
  EXPECT_EQ(view.chunks[0].version, "BOOT0001");
  EXPECT_TRUE(view.chunks[0].crcGood);
  EXPECT_EQ(view.chunks[1].offset, 0x1000u);
  EXPECT_TRUE(view.chunks[1].hasCrc);
  EXPECT_FALSE(view.chunks[1].crcGood);
  EXPECT_FALSE(view.chunks[2].hasCrc);
  EXPECT_TRUE(view.chunks[2].dataInside);

  const ImageView good = InspectImage(dir.Write("good.bin", UsualImage().bytes()));
  EXPECT_TRUE(good.structureOk);
  EXPECT_TRUE(good.crcsOk);

  // A broken chain: the chunks before the break are still shown.
  ImageBuilder broken = UsualImage();
  broken.Put(0x1000, 8, 0x200001);
  const ImageView cut = InspectImage(dir.Write("broken.bin", broken.bytes()));
  EXPECT_FALSE(cut.structureOk);
  EXPECT_FALSE(cut.crcsOk);
  EXPECT_EQ(cut.chunks.size(), 1u);

  const ImageView missing = InspectImage(dir.File("none.bin"));
  EXPECT_FALSE(missing.readable);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace upg
