// Random and mutated replies and image files: the parser and the walks must
// neither crash nor read outside what they were given (run under ASan/UBSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "image/chunk_table.h"
#include "image/image_file.h"
#include "image_builder.h"
#include "link/byte_order.h"

namespace upg {
namespace {

using test::ImageBuilder;

// Values that sit on the edges the walk checks.
constexpr uint32_t kEdgeValues[] = {0,          1,          15,         16,         127,
                                    128,        0x1000,     0x1FFFFF,   0x200000,   0x200001,
                                    0x7FFFFFFF, 0xFFFFFFF0, 0xFFFFFFFF, kNoCrcMarker, 0x01FE0000};

TEST(ImageFuzz, RandomChunkListReplies) {
  std::mt19937 gen(20240601);
  for (int round = 0; round < 2000; ++round) {
    const uint32_t length = gen() % (2 + 20 * 128 + 7);
    std::vector<uint8_t> payload(length);  // exactly sized: ASan sees any overread
    for (auto& b : payload) b = static_cast<uint8_t>(gen() % 4 == 0 ? 0 : gen());
    TargetChunkTable table;
    ASSERT_EQ(ParseChunkList(payload.data(), length, table), 0);
    const uint32_t headers = length < 2 ? 0 : (length - 2) / kChunkHeaderSize;
    ASSERT_EQ(table.chunkCount, std::min<uint32_t>(headers, kMaxChunks));
    // Each text is the header's bytes up to the first 0, never more than the
    // field's 16, and never bytes of the neighbouring field.
    auto textAt = [](const uint8_t* field) {
      size_t n = 0;
      while (n < 16 && field[n] != 0) ++n;
      return std::string(field, field + n);
    };
    for (uint32_t k = 0; k < table.chunkCount; ++k) {
      const uint8_t* header = payload.data() + 2 + size_t(k) * kChunkHeaderSize;
      EXPECT_EQ(table.chunks[k].id, GetBe32(header));
      EXPECT_EQ(FieldText(table.chunks[k].name), textAt(header + 16));
      EXPECT_EQ(FieldText(table.chunks[k].version), textAt(header + 32));
      uint32_t offset = 0, size = 0;
      if (ChunkFlashSpan(table, k, &offset, &size)) {
        EXPECT_LE(uint64_t{offset} + size, 0xFFFFFFFFull);
      }
    }
  }
}

ImageBuilder ValidImage(std::mt19937& gen) {
  ImageBuilder b;
  b.Add({kBootChunkId, static_cast<uint32_t>(gen() % 0x200), 0x400, false, "boot", "B1"});
  const int more = 1 + gen() % 4;
  for (int k = 0; k < more; ++k) {
    const bool last = k == more - 1;
    const auto payload = static_cast<uint32_t>(gen() % 0x300);
    b.Add({0x01FE0000u + static_cast<uint32_t>(k), payload, last ? 0u : 0x400u, gen() % 3 == 0, "c"});
  }
  return b;
}

void Mutate(ImageBuilder& b, std::mt19937& gen) {
  auto& bytes = b.bytes();
  const int edits = 1 + gen() % 4;
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    switch (gen() % 5) {
      case 0:  // a random byte anywhere
        bytes[gen() % bytes.size()] = static_cast<uint8_t>(gen());
        break;
      case 1: {  // an edge value into a header field of a chunk start
        const size_t chunk = (gen() % (bytes.size() / 0x400 + 1)) * 0x400;
        const size_t field = (gen() % 4) * 4;
        if (chunk + field + 4 <= bytes.size()) {
          PutBe32(&bytes[chunk + field], kEdgeValues[gen() % std::size(kEdgeValues)]);
        }
        break;
      }
      case 2:  // cut the file
        bytes.resize(gen() % (bytes.size() + 1));
        break;
      case 3:  // a text field without terminator
        if (bytes.size() >= 64) std::memset(&bytes[16 + (gen() % 3) * 16], 'T', 16);
        break;
      default:  // fix the CRC of the first chunk so the walk goes further
        if (bytes.size() >= 16 && GetBe32(&bytes[4]) + 16ull <= bytes.size()) b.Recrc(0);
        break;
    }
  }
}

TEST(ImageFuzz, MutatedAndRandomImageFiles) {
  std::mt19937 gen(7);
  test::TempDir dir;
  for (int round = 0; round < 400; ++round) {
    ImageBuilder b;
    if (round % 5 == 0) {
      b.bytes().resize(gen() % 0x900);
      for (auto& x : b.bytes()) x = static_cast<uint8_t>(gen());
    } else {
      b = ValidImage(gen);
      Mutate(b, gen);
    }
    const std::string path = dir.Write("fuzz.bin", b.bytes());
    const bool valid = VerifyImageFile(path);
    const ImageView view = InspectImage(path);
    ASSERT_TRUE(view.readable);
    EXPECT_EQ(view.fileLength, b.bytes().size());
    // A file the strict walk accepts must look sound to the structural one.
    if (valid) {
      EXPECT_TRUE(view.structureOk);
      EXPECT_TRUE(view.crcsOk);
      EXPECT_GE(view.chunks.size(), 2u);
    }
    for (const auto& c : view.chunks) EXPECT_LT(c.offset + 128, view.fileLength + 1);
    for (uint32_t id : {kBootChunkId, 0x01FE0000u, 0x01FE0001u, kUserDbChunkId}) {
      uint32_t offset = 0, size = 0;
      uint8_t boot[16];
      std::memset(boot, 0xFF, 16);
      if (FindChunkInImage(path, id, &offset, &size, boot)) {
        // Whatever is found lies inside the file.
        EXPECT_LE(uint64_t{offset} + size, b.bytes().size()) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace upg
