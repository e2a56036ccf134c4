// make-fixtures writes flash images and sample files whose chains hold.
#include <gtest/gtest.h>
#include <lzma.h>

#include "tests/sim/fixture_dir.h"

namespace upg::simtest {
namespace {

// The expected chunk ids of every fixture flash, in chain order. The update images use entries 0,
// 4 and 3 of this list, in that order.
constexpr uint32_t kIds[] = {0xE3000010, 0x02FD0200, 0x03FC0100, 0x04FB0100, 0x01FE0000, 0x08F70100};

TEST(BoxSimFixtures, FlashImagesHoldTheDefaultChain) {
  Fixtures fx;
  struct Case {
    const char* file;
    size_t size;
  } cases[] = {{"flash-default.bin", 0x200000}, {"flash-small.bin", 0x80000}, {"flash-large.bin", 0x200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes flash = ReadFile(fx.Path(c.file));
    ASSERT_EQ(flash.size(), c.size);
    auto chain = Walk(flash);
    // One chunk for each kIds entry.
    ASSERT_EQ(chain.size(), 6u);
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i].id, kIds[i]);
      EXPECT_TRUE(chain[i].crcGood) << chain[i].name;
      if (i > 0) {
        // From the second chunk on, the id's top byte and its next byte add to 0xFF: for
        // 0x02FD0200, 0x02 + 0xFD = 0xFF. The first id, 0xE3000010, does not follow this rule.
        EXPECT_EQ(((chain[i].id >> 16) & 0xFF) + (chain[i].id >> 24), 0xFFu);
      }
      if (i + 1 < chain.size()) {
        // A chunk's length, counted from byte 16 where Walk starts its CRC, plus that 16-byte
        // lead, must end before the next chunk begins.
        EXPECT_LE(chain[i].length, chain[i].nextOffset - 16);
      }
    }
    EXPECT_EQ(chain.back().nextOffset, 0u);
    EXPECT_EQ(chain[0].version, "BL-2.10");
    // Erased pieces inside the chunks, so dumps send blank packets.
    uint32_t end = chain.back().offset + chain.back().length + 16;
    int erased = 0;
    // Only whole 1024-byte blocks that end at or before the chain's end are tested, starting from
    // offset 0.
    for (uint32_t o = 0; o + 1024 <= end; o += 1024)
      erased += std::all_of(flash.begin() + o, flash.begin() + o + 1024, [](uint8_t b) { return b == 0xFF; });
    EXPECT_GE(erased, 1);
  }
  auto large = Walk(ReadFile(fx.Path("flash-large.bin")));
  // Index 4 is the 0x01FE0000 chunk, the one the protocol-2 tests move as software.
  EXPECT_GE(large[4].length, 900u * 1024) << "about 1 MiB of software for benchmarks";
}

TEST(BoxSimFixtures, UpdateImagesAcceptedRefusedAndDamaged) {
  Fixtures fx;
  struct Case {
    const char* file;
    const char* bootVersion;
    int badCrcs;
  } cases[] = {{"update-image.bin", "BL-2.10", 0},
               {"update-image-other-boot.bin", "BL-3.00", 0},
               {"update-image-damaged.bin", "BL-2.10", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes image = ReadFile(fx.Path(c.file));
    auto chain = Walk(image);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].id, 0xE3000010u);
    EXPECT_EQ(chain[1].id, 0x01FE0000u);
    EXPECT_EQ(chain[2].id, 0x04FB0100u);
    EXPECT_EQ(chain[2].nextOffset, 0u);
    EXPECT_EQ(chain[0].version, c.bootVersion);
    // The number of chunks whose CRC fails must match the case: one for the damaged image, none
    // otherwise.
    EXPECT_EQ(std::count_if(chain.begin(), chain.end(), [](const Chunk& k) { return !k.crcGood; }), c.badCrcs);
    // The image stops exactly at the end of its last chunk, with no padding after it.
    EXPECT_EQ(image.size(), chain[2].offset + chain[2].length + 16);
  }
}

TEST(BoxSimFixtures, PlainFilesFitTheirChunksAndSoftwarePacksLikeFirmware) {
  Fixtures fx;
  Bytes flash = ReadFile(fx.Path("flash-default.bin"));
  auto chain = Walk(flash);
  struct Case {
    const char* file;
    uint32_t id;
  } cases[] = {{"software.bin", 0x01FE0000}, {"channel-list.udf", 0x04FB0100}, {"cas-key.bin", 0x08F70100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes data = ReadFile(fx.Path(c.file));
    ASSERT_FALSE(data.empty());
    auto it = std::find_if(chain.begin(), chain.end(), [&](const Chunk& k) { return k.id == c.id; });
    ASSERT_NE(it, chain.end());
    // The room a chunk has is the distance to the next chunk. The last chunk (the key here) has
    // its own length plus 16.
    uint32_t span = it->nextOffset ? it->nextOffset : it->length + 16;
    // Each file must fit after a 128-byte header, the same header size Walk needs before it reads
    // a chunk.
    EXPECT_LE(data.size(), span - 128);
  }
  Bytes sw = ReadFile(fx.Path("software.bin"));
  // Twice the input size leaves room even if the data does not shrink. lzma_easy_buffer_encode
  // reports an error rather than truncate when its output does not fit.
  Bytes packed(sw.size() * 2);
  size_t outPos = 0;
  ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_NONE, nullptr, sw.data(), sw.size(), packed.data(), &outPos,
                                    packed.size()),
            LZMA_OK);
  // The software must compress to between a quarter and about two thirds of its size.
  double ratio = static_cast<double>(outPos) / static_cast<double>(sw.size());
  EXPECT_GT(ratio, 0.25);
  EXPECT_LT(ratio, 0.65);
  EXPECT_FALSE(ReadFile(fx.Path("README.txt")).empty());
}

}  // namespace
}  // namespace upg::simtest
