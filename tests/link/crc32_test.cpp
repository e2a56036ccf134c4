/*
 * Checks the table-driven Crc32Update against the bit-by-bit Crc32Bitwise and fixed values,
 * including the payload CRCs that appear in frames elsewhere in the tests.
 */
#include "link/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace upg {
namespace {

TEST(Crc32, PublishedCheckValueAndTableEntries) {
  const char* digits = "123456789";
  auto* p = reinterpret_cast<const uint8_t*>(digits);
  EXPECT_EQ(Crc32Update(kCrcStart, p, 9), 0x0376E6E7u);
  EXPECT_EQ(Crc32Bitwise(kCrcStart, p, 9), 0x0376E6E7u);
  // Zero bytes leave the running value unchanged.
  EXPECT_EQ(Crc32Update(kCrcStart, p, 0), kCrcStart);
  uint8_t one = 1, ff = 0xFF;
  // Starting from 0, single bytes 1 and 0xFF give table entries 1 and 0xFF.
  EXPECT_EQ(Crc32Bitwise(0, &one, 1), 0x04C11DB7u);
  EXPECT_EQ(Crc32Bitwise(0, &ff, 1), 0xB1F740B4u);
}

TEST(Crc32, FrameExamples) {
  const char* cmd = "version\r";
  // Same four bytes that end the version command frame in VersionCommandFrameIsByteExact.
  EXPECT_EQ(Crc32Update(kCrcStart, reinterpret_cast<const uint8_t*>(cmd), 8), 0xD0A96BC1u);
  const uint8_t blank[4] = {0, 0, 0, 1};
  // The payload CRC a blank data frame carries after its number 1; see
  // BlankDataPacketStandsForErasedFlash.
  EXPECT_EQ(Crc32Update(kCrcStart, blank, 4), 0xC3C5C0CCu);
  EXPECT_EQ(Crc32Update(kCrcStart, reinterpret_cast<const uint8_t*>("BLANKPCK"), 8), 0x8FA51470u);
}

}  // namespace
}  // namespace upg
