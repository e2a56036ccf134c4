// The box's chunk-list reply and the headers we build ourselves.
#include "image/chunk_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/byte_order.h"

namespace upg {
namespace {

// A reply payload: size code, type byte, then one 128-byte record per chunk.
std::vector<uint8_t> Reply(uint8_t sizeCode, uint32_t records, uint32_t extraBytes = 0) {
  // Every byte starts as 0xEE, so any part of a record the loop does not set, and any extraBytes
  // tail, holds a value that is neither zero nor 0xFF.
  std::vector<uint8_t> p(2 + 128 * records + extraBytes, 0xEE);
  p[0] = sizeCode;
  p[1] = 0x42;
  for (uint32_t k = 0; k < records; ++k) {
    uint8_t* r = &p[2 + 128 * k];
    // Each field carries the record's index k, so record 3 has id 0x01FE0003 and length 0x1003,
    // and a test can tell which record ended up where.
    PutBe32(r, 0x01FE0000 + k);
    PutBe32(r + 4, 0x1000 + k);
    PutBe32(r + 8, 0x10000);
    PutBe32(r + 12, 0xC0FFEE00 + k);
    // The copy includes the terminating zero; the rest of each 16-byte text field keeps the 0xEE
    // filler.
    std::memcpy(r + 16, "name\0", 5);
    std::memcpy(r + 32, "v1.2\0", 5);
    std::memcpy(r + 48, "x\0", 2);
  }
  return p;
}

// The count is the number of whole records after the two leading bytes, capped at 16. For example,
// 2 + 3 * 128 + 50 leaves 434 bytes, which is 3 whole records, while 129 is one byte short of the
// first record.
TEST(ParseChunkList, CountFollowsWholeRecordsOnly) {
  struct Case {
    uint32_t length;
    uint32_t count;
  } cases[] = {
      {0, 0}, {1, 0}, {2, 0}, {129, 0}, {130, 1}, {2 + 3 * 128 + 50, 3},
      {2 + 16 * 128, 16},
      // More records than the table holds: the first 16 are kept.
      {2 + 20 * 128, 16},
  };
  for (const auto& c : cases) {
    // Twenty records plus 200 spare bytes, so every case's length fits inside this one reply.
    auto full = Reply(5, 20, 200);
    std::vector<uint8_t> payload(full.begin(), full.begin() + c.length);  // exact size for ASan
    TargetChunkTable table;
    // Preset to 99, so a parse that left the count alone would show up, including for lengths too
    // short to hold any record.
    table.chunkCount = 99;
    EXPECT_EQ(ParseChunkList(payload.data(), c.length, table), 0);
    EXPECT_EQ(table.chunkCount, c.count) << "length " << c.length;
    if (c.count > 0) {
      // With 20 records offered, the last record kept is the 16th, id 0x01FE000F.
      EXPECT_EQ(table.chunks[c.count - 1].id, 0x01FE0000 + c.count - 1);
    }
  }
}

TEST(ParseChunkList, FlashSizeCodes) {
  struct Case {
    uint8_t code;
    uint32_t size;
  } cases[] = {{0, 0}, {1, 0x80000}, {2, 0x80000}, {7, 0x80000}, {10, 0x80000}, {3, 0x100000},
               {4, 0x100000}, {8, 0x100000}, {9, 0x100000}, {11, 0x100000}, {13, 0x100000},
               {5, 0x200000}, {6, 0x200000}, {12, 0x200000}, {14, 0x200000}, {15, 0x200000},
               {16, 0x200000}, {17, 0}, {255, 0}};
  // Codes 1, 2, 7 and 10 give 512 KiB, the listed 1 MiB codes give 0x100000, and codes 5, 6 and 12
  // to 16 give 2 MiB. Code 0 and codes from 17 upwards give 0.
  for (const auto& c : cases) {
    auto payload = Reply(c.code, 1);
    TargetChunkTable table;
    ParseChunkList(payload.data(), static_cast<uint32_t>(payload.size()), table);
    EXPECT_EQ(table.flashSize, c.size) << int(c.code);
    EXPECT_EQ(table.flashTypeByte, 0x42u);
  }
}

TEST(ParseChunkList, FieldsTextsAndFlags) {
  auto payload = Reply(5, 1);
  TargetChunkTable table;
  // Both flags are set beforehand, so the test shows that parsing resets them to 0 rather than
  // keeping earlier values.
  table.chunks[0].downloadFlag = 1;
  table.chunks[0].hidden = 1;
  ParseChunkList(payload.data(), static_cast<uint32_t>(payload.size()), table);
  const ChunkInfo& c = table.chunks[0];
  EXPECT_EQ(c.id, 0x01FE0000u);
  EXPECT_EQ(c.length, 0x1000u);
  EXPECT_EQ(c.nextOffset, 0x10000u);
  EXPECT_EQ(c.crc, 0xC0FFEE00u);
  EXPECT_EQ(FieldText(c.name), "name");
  EXPECT_EQ(FieldText(c.version), "v1.2");
  EXPECT_EQ(FieldText(c.extraText), "x");
  // The bytes after a terminator keep the 0xFF the entry was filled with.
  EXPECT_EQ(uint8_t(c.name[4]), 0);
  EXPECT_EQ(uint8_t(c.name[5]), 0xFF);
  // In the reply this byte is 0xEE, after "x" and its zero, so only the text up to the terminator
  // is taken from the reply.
  EXPECT_EQ(uint8_t(c.extraText[15]), 0xFF);
  EXPECT_EQ(c.downloadFlag, 0u);
  EXPECT_EQ(c.hidden, 0u);
}

TEST(ParseChunkList, TextWithoutTerminatorStaysInItsField) {
  auto payload = Reply(5, 1);
  // All 16 bytes of each text field are filled, leaving no zero; FieldText must stop at 16 and not
  // run into the next field.
  std::memset(&payload[2 + 16], 'A', 16);
  std::memset(&payload[2 + 32], 'B', 16);
  std::memset(&payload[2 + 48], 'C', 16);
  TargetChunkTable table;
  ParseChunkList(payload.data(), static_cast<uint32_t>(payload.size()), table);
  EXPECT_EQ(FieldText(table.chunks[0].name), std::string(16, 'A'));
  EXPECT_EQ(FieldText(table.chunks[0].version), std::string(16, 'B'));
  EXPECT_EQ(FieldText(table.chunks[0].extraText), std::string(16, 'C'));
}

TEST(ParseChunkList, BootAndUserDatabaseNeverCarryACrc) {
  struct Case {
    uint32_t id;
    uint32_t crc;
  } cases[] = {{kBootChunkId, kNoCrcMarker}, {0xE300FFFF, kNoCrcMarker}, {kUserDbChunkId, kNoCrcMarker},
               {0x04FB0200, kNoCrcMarker}, {0x01FE0000, 0x12345678}, {kCasKeyChunkId, 0x12345678}};
  for (const auto& c : cases) {
    auto payload = Reply(5, 1);
    // The CRC field always holds 0x12345678. The first four ids take kNoCrcMarker instead, while
    // software and the CAS key keep the value read.
    PutBe32(&payload[2], c.id);
    PutBe32(&payload[2 + 12], 0x12345678);
    TargetChunkTable table;
    ParseChunkList(payload.data(), static_cast<uint32_t>(payload.size()), table);
    EXPECT_EQ(table.chunks[0].crc, c.crc) << std::hex << c.id;
  }
}

TEST(ChunkTypeOf, ByUpperHalfOfTheId) {
  struct Case {
    uint32_t id;
    ChunkType type;
  } cases[] = {{0xE3000010, ChunkType::Boot},      {0x02FD0200, ChunkType::Logo},
               {0x03FC0100, ChunkType::DefaultDb}, {0x04FB0100, ChunkType::UserDb},
               {0x01FE0000, ChunkType::Software},  {0x01FEFFFF, ChunkType::Software},
               {0x08F70100, ChunkType::None},      {0x00000000, ChunkType::None},
               {0xFE010000, ChunkType::None}};
  // Only the upper 16 bits decide the type: 0x01FEFFFF is still Software, and 0xFE010000, with its
  // halves swapped, is None.
  for (const auto& c : cases) EXPECT_EQ(ChunkTypeOf(c.id), c.type) << std::hex << c.id;
}

TEST(ChunkSpan, NextOffsetOrLengthPlusSixteen) {
  ChunkInfo c;
  c.nextOffset = 0x10000;
  c.length = 0x3F0;
  EXPECT_EQ(ChunkSpan(c), 0x10000u);
  c.nextOffset = 0;
  // With nextOffset 0, the span is length + 16: 0x3F0 + 0x10 = 0x400.
  EXPECT_EQ(ChunkSpan(c), 0x400u);
}

TEST(MakeChunkHeader, FieldsBigEndianTextsWholeRestErased) {
  ChunkInfo c;
  c.id = 0x01FE0000;
  c.length = 0x11223344;
  c.nextOffset = 0x00010000;
  c.crc = kNoCrcMarker;
  std::memset(c.name, 0xFF, 16);
  std::memcpy(c.name, "soft", 5);
  std::memcpy(c.version, "1.0", 4);
  c.extraText[15] = 'z';
  uint8_t h[128];
  std::memset(h, 0, sizeof h);
  MakeChunkHeader(c, h);
  // Id, length and nextOffset are big-endian, and the CRC field holds the kNoCrcMarker bytes 'N',
  // 'C', 'R', 'C'.
  const uint8_t head[16] = {0x01, 0xFE, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0, 'N', 'C', 'R', 'C'};
  EXPECT_EQ(std::memcmp(h, head, 16), 0);
  EXPECT_EQ(std::memcmp(h + 16, c.name, 16), 0);  // fill bytes copied as they are
  EXPECT_EQ(std::memcmp(h + 32, c.version, 16), 0);
  EXPECT_EQ(std::memcmp(h + 48, c.extraText, 16), 0);
  // h was zeroed first, so 0xFF here shows MakeChunkHeader writes all 128 bytes.
  for (int k = 64; k < 128; ++k) EXPECT_EQ(h[k], 0xFF) << k;
}

TEST(ChunkFlashSpan, OffsetsAfterHeadersAndRefusals) {
  TargetChunkTable t;
  t.chunkCount = 3;
  t.chunks[0].nextOffset = 0x10000;
  t.chunks[1].nextOffset = 0x20000;
  t.chunks[2].nextOffset = 0;
  t.chunks[2].length = 0x3F0;
  struct Case {
    uint32_t k;
    bool ok;
    uint32_t offset, size;
  } cases[] = {{0, true, 0x80, 0xFF80}, {1, true, 0x10080, 0x1FF80}, {2, true, 0x30080, 0x380},
               {3, false, 0xAAAA, 0xBBBB}, {16, false, 0xAAAA, 0xBBBB}};
  for (const auto& c : cases) {
    uint32_t offset = 0xAAAA, size = 0xBBBB;
    EXPECT_EQ(ChunkFlashSpan(t, c.k, &offset, &size), c.ok) << c.k;
    EXPECT_EQ(offset, c.offset) << c.k;
    EXPECT_EQ(size, c.size) << c.k;
  }
}

// A box reporting nonsense must not make a dump or a move use a wrapped range.
TEST(ChunkFlashSpan, RefusesSpansThatWrap) {
  struct Case {
    const char* what;
    uint32_t lastLength;
    uint32_t firstNext;
    uint32_t k;
  } cases[] = {
      {"last length + 16 beyond 32 bits", 0xFFFFFFF0, 0x10000, 1},
      {"sum of spans beyond 32 bits", 0xFFFF0000, 0x200000, 1},
      {"span smaller than its header", 0x10, 0x10000, 1},
  };
  // In the first case 0xFFFFFFF0 + 16 wraps to 0. In the second, 0x200000 + 0xFFFF0010 passes 32
  // bits. In the third, 0x10 + 16 = 0x20 is smaller than the 128-byte header.
  for (const auto& c : cases) {
    TargetChunkTable t;
    t.chunkCount = 2;
    t.chunks[0].nextOffset = c.firstNext;
    t.chunks[1].nextOffset = 0;
    t.chunks[1].length = c.lastLength;
    uint32_t offset = 1, size = 2;
    EXPECT_FALSE(ChunkFlashSpan(t, c.k, &offset, &size)) << c.what;
    // A refusal writes neither output, so callers keep their own values.
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(size, 2u);
  }
}

}  // namespace
}  // namespace upg
