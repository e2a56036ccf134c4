/*
 * Tests the frame layer through a fake port. The sending side (SendPacket and its typed wrappers)
 * is checked byte for byte, or through DecodeFrames, on what the host wrote. The receiving side,
 * ReceivePacket, is given scripted line bytes and judged on its result code, how many bytes it
 * leaves queued, the log lines, and the decoded record. A frame has a 19-byte header whose last
 * four bytes are its CRC, then the payload, then a 4-byte payload CRC.
 */
#include "link/packet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "link/byte_order.h"
#include "link/crc32.h"
#include "tests/link/link_fixture.h"

namespace upg::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PacketTest : public LinkTest {};

TEST_F(PacketTest, VersionCommandFrameIsByteExact) {
  PacketRecord record;
  record.type = kCommandPacket;
  record.commandTag = 1;
  record.length = 8;
  std::memcpy(record.payload.data(), "version\r", 8);
  ASSERT_EQ(SendPacket(record), rc::kSuccess);
  // The trailing four bytes equal the CRC of "version\r" checked in crc32_test.
  const Bytes expected = Cat(Cat({0x48, 0x45, 0x41, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                  0x08, 0xF5, 0x52, 0xFE, 0xE9},
                                 Text("version\r")),
                             {0xD0, 0xA9, 0x6B, 0xC1});
  EXPECT_EQ(port_.hostWritten, expected);
}

TEST_F(PacketTest, EmptyPayloadCarriesCrcOfNothing) {
  PacketRecord record;
  record.type = kNumberPacket;
  ASSERT_EQ(SendPacket(record), rc::kSuccess);
  // 19 header bytes plus the 4-byte CRC; an empty payload still sends its CRC.
  ASSERT_EQ(port_.hostWritten.size(), 23u);
  EXPECT_EQ(Bytes(port_.hostWritten.begin() + 19, port_.hostWritten.end()), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(PacketTest, NewCommandsAdvanceTagResendsAdvanceSequence) {
  const uint32_t before = CurrentCommandTag();
  ASSERT_EQ(SendCommandPacket("burn\r", false), rc::kSuccess);
  ASSERT_EQ(SendCommandPacket("burn\r", true), rc::kSuccess);
  ASSERT_EQ(SendCommandPacket("burn\r", true), rc::kSuccess);
  // A number packet carries the current tag and sequence byte (before + 1, 2), and the next new
  // command still takes before + 2 with sequence 0.
  ASSERT_EQ(SendNumberPacket(9), rc::kSuccess);  // carries the counters, changes nothing
  ASSERT_EQ(SendCommandPacket("reboot\r", false), rc::kSuccess);
  const auto frames = DecodeFrames(port_.hostWritten);
  ASSERT_EQ(frames.size(), 5u);
  const struct { uint32_t tag; uint8_t seq; uint8_t type; } want[] = {
      {before + 1, 0, 0}, {before + 1, 1, 0}, {before + 1, 2, 0}, {before + 1, 2, 2}, {before + 2, 0, 0}};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].tag, want[i].tag);
    EXPECT_EQ(frames[i].sequenceByte, want[i].seq);
    EXPECT_EQ(frames[i].type, want[i].type);
    EXPECT_TRUE(frames[i].headerCrcOk && frames[i].payloadCrcOk);
  }
  EXPECT_EQ(frames[0].text(), "burn\r");
}

TEST_F(PacketTest, PacketKindsLayOutTheirPayloads) {
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(SendDataPacket(7, data, 3), rc::kSuccess);
  ASSERT_EQ(SendNumberPacket(0x01020304), rc::kSuccess);
  ASSERT_EQ(SendStatusPacket(3, 0x10006), rc::kSuccess);
  const auto frames = DecodeFrames(port_.hostWritten);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, 1);
  // A data payload is the number in big-endian order followed by the bytes, so 7 becomes
  // {0,0,0,7}. A number packet is four big-endian bytes, and a status payload is the code byte
  // followed by the four-byte number, 0x10006 becoming {0,1,0,6}.
  EXPECT_EQ(frames[0].payload, Bytes({0, 0, 0, 7, 1, 2, 3}));
  EXPECT_EQ(frames[1].type, 2);
  EXPECT_EQ(frames[1].payload, Bytes({1, 2, 3, 4}));
  EXPECT_EQ(frames[2].type, 3);
  EXPECT_EQ(frames[2].payload, Bytes({3, 0, 1, 0, 6}));
}

// A packet is written in three parts (header, payload, CRC), and the first failing part chooses
// the code; each case logs exactly one line.
TEST_F(PacketTest, ShortWriteGivesTheCodeOfThePartThatFailed) {
  const struct { int goodWrites; ResultCode code; const char* logged; } cases[] = {
      {0, rc::kSendHeadError, "\r\n->Error:Send Packet Header Error!"},
      {1, rc::kSendPacketDataError, "\r\n->Error:Send Packet Data Error!"},
      {2, rc::kSendPacketCrcError, "\r\n->Error:Send Packet Data CRC Error!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goodWrites);
    log().clear();
    int writes = 0;
    // With no good writes the port must fail from the start, because the hook only runs after a
    // write.
    port_.failWrites = c.goodWrites == 0;
    port_.onHostWrite = [&](FakePort& p, std::span<const uint8_t>) {
      if (++writes >= c.goodWrites) p.failWrites = true;
    };
    EXPECT_EQ(SendStatusPacket(0, 0), c.code);
    EXPECT_EQ(log(), std::vector<std::string>{c.logged});
    port_.failWrites = false;
  }
  port_.onHostWrite = nullptr;
}

TEST_F(PacketTest, OversizeTextIsRefusedBeforeAnythingIsWritten) {
  const std::string huge(kPacketPayloadSize + 1, 'x');
  // One byte over kPacketPayloadSize fails before the header goes out.
  EXPECT_EQ(SendCommandPacket(huge.c_str(), false), rc::kSendPacketDataError);
  EXPECT_TRUE(port_.hostWritten.empty());
}

// --- receiving ---

const Bytes kStatusPayload = {1, 0, 1, 0, 3};

Bytes WithByteFlipped(Bytes frame, size_t at) {
  frame[at] ^= 0x01;
  return frame;
}

struct ReceiveCase {
  const char* name;
  Bytes line;
  ResultCode code;
  size_t leftQueued;
  // How many of the scripted bytes ReceivePacket left unread.
  std::vector<std::string> logged;
};

// The good frame is 19 + 5 + 4 = 28 bytes. For "header cut short" (10 bytes) the magic's 4 are
// consumed, and the exact read of the other 15 header bytes fails without consuming, leaving 6.
// For "bad header crc" the 19 header bytes are read and the 9 payload and CRC bytes stay. For
// "payload cut short", payload and CRC are awaited as one 9-byte read, so its 8 bytes stay. A
// length over the room is refused after the header without logging: 8 + 4 bytes stay, or 4 + 4 for
// a blank frame.
TEST_F(PacketTest, ReceiveJudgesEachWayAFrameCanFail) {
  const Bytes good = EncodeFrame(3, 0x01020304, kStatusPayload, 7);
  const ReceiveCase cases[] = {
      {"good", good, rc::kSuccess, 0, {}},
      {"garbage first", Cat({0x00, 0xFF, 'x', 'H', 'E', 'X', '\r', '\n'}, good), rc::kSuccess, 0, {}},
      {"lone HEA first", Cat(Text("HEA"), good), rc::kSuccess, 0, {}},
      {"doubled H", Cat(Text("H"), good), rc::kSuccess, 0, {}},
      {"nothing", {}, rc::kNoPacket, 0, {}},
      {"garbage only", Text("HEAxHEHxx"), rc::kNoPacket, 0, {}},
      {"header cut short", Bytes(good.begin(), good.begin() + 10), rc::kReceiveHeadError, 6,
       {"\r\n->Error:Receive packet head error!"}},
      {"bad header crc", WithByteFlipped(good, 16), rc::kHeadCrcError, 9, {"\r\n->Error:Check packet head CRC error!"}},
      {"payload cut short", Bytes(good.begin(), good.end() - 1), rc::kReceiveDataError, 8,
       {"\r\n->Error:Receive packet data error!"}},
      {"bad payload crc", WithByteFlipped(good, 20), rc::kDataCrcError, 0, {"\r\n->Error:Check packet data CRC error!"}},
      {"length above room", EncodeFrame(1, 1, Bytes(8, 0), 0, 0, 2045), rc::kPacketNotRecognized, 12, {}},
      {"blank length above room", BlankDataFrame(1, 1, 2045), rc::kPacketNotRecognized, 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log().clear();
    PortPurge();
    port_.reply(c.line);
    PacketRecord record;
    EXPECT_EQ(ReceivePacket(record, 1000), c.code);
    EXPECT_EQ(port_.queuedCount(), c.leftQueued);
    EXPECT_EQ(log(), c.logged);
    if (c.code == rc::kSuccess) {
      EXPECT_EQ(record.type, 3);
      EXPECT_EQ(record.commandTag, 0x01020304u);
      EXPECT_EQ(record.sequenceByte, 7);
      EXPECT_EQ(record.length, 5u);
      EXPECT_EQ(Bytes(record.payload.begin(), record.payload.begin() + 5), kStatusPayload);
    }
  }
}

// With nothing on the line, the whole limit passes in virtual time, and silence is not logged as
// an error.
TEST_F(PacketTest, NoPacketCostsTheLimitInVirtualTime) {
  PacketRecord record;
  const uint64_t start = clock_.nowMs();
  EXPECT_EQ(ReceivePacket(record, 1000), rc::kNoPacket);
  EXPECT_GE(clock_.nowMs() - start, 1000u);
  EXPECT_TRUE(log().empty());
}

// 2040 data bytes plus the 4-byte number make 2044; a blank count of 2044 expands to 4 + 2044 =
// 2048. One more (2045) is refused in the previous test.
TEST_F(PacketTest, LargestPayloadsFitTheRecord) {
  const struct { const char* name; Bytes frame; uint32_t length; uint8_t fill; } cases[] = {
      {"full data", DataFrame(5, 1, Bytes(2040, 0x5A)), 2044, 0x5A},
      {"full blank", BlankDataFrame(5, 1, 2044), 2048, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port_.reply(c.frame);
    PacketRecord record;
    ASSERT_EQ(ReceivePacket(record, 1000), rc::kSuccess);
    EXPECT_EQ(record.length, c.length);
    EXPECT_EQ(record.payload[c.length - 1], c.fill);
  }
}

TEST_F(PacketTest, BlankDataPacketStandsForErasedFlash) {
  const Bytes frame = BlankDataFrame(9, 1, 1024);
  // Only the number and its CRC travel.
  ASSERT_EQ(frame.size(), 19u + 4 + 4);
  EXPECT_EQ(Bytes(frame.begin() + 19, frame.end()), Bytes({0, 0, 0, 1, 0xC3, 0xC5, 0xC0, 0xCC}));
  port_.reply(frame);
  PacketRecord record;
  ASSERT_EQ(ReceivePacket(record, 1000), rc::kSuccess);
  EXPECT_EQ(record.length, 1028u);
  EXPECT_EQ(GetBe32(record.payload.data()), 1u);
  for (size_t i = 4; i < 1028; ++i) ASSERT_EQ(record.payload[i], 0xFF) << i;
  EXPECT_EQ(port_.queuedCount(), 0u);
}

// At 1200 baud a byte takes about 9 ms; a box whose bytes arrive one by one
// must still be heard (a 1 ms wait per magic byte would miss every frame).
class SlowLinePacketTest : public PacketTest {
 protected:
  // Set in the constructor so that LinkTest::SetUp opens the port at 1200 baud.
  SlowLinePacketTest() { baud_ = 1200; }
};

TEST_F(SlowLinePacketTest, FrameArrivingByteByByteIsReceived) {
  const Bytes frame = DataFrame(3, 2, Bytes(1000, 0x11));
  const double charMs = LineSettings{1200, 2, 1}.charTimeUs() / 1000.0;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Byte i arrives (i + 1) character times after the start, so the 1027-byte frame spreads over
    // roughly 9 s of virtual time, far past the 1000 ms passed in. Success shows that the waits
    // stretch with the line speed.
    port_.reply(std::span<const uint8_t>(&frame[i], 1), static_cast<uint32_t>((i + 1) * charMs));
  }
  PacketRecord record;
  ASSERT_EQ(ReceivePacket(record, 1000), rc::kSuccess);
  // 1000 data bytes plus the 4-byte number.
  EXPECT_EQ(record.length, 1004u);
}

}  // namespace
}  // namespace upg::test
