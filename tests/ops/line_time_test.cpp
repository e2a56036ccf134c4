// At low bit rates a 1 KiB frame takes longer on the line than the protocol's
// own reply limits; the transfers must wait for the line, not count misses.
#include <gtest/gtest.h>

#include <random>

#include "ops/transfers.h"
#include "tests/ops/p2_box.h"
#include "tests/ops/p3_box.h"

namespace upg::test {
namespace {

// Counts the bytes the host's frame took on the line: the payload plus 19 bytes before it and 4
// after it. Replies pass this as hostBytes, so a paced reply starts only after the host's frame
// has crossed the line.
size_t FrameBytes(const LineFrame& f) { return 19 + f.payload.size() + 4; }

class SlowLineP3 : public P3BoxTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    P3BoxTest::SetUp();
    // The base SetUp opened the line at 115200; it is closed here so it can be reopened at the
    // parameter's rate.
    PortClose();
    OpenLine(GetParam(), 2);  // 8E1
    // With pacing on, replies arrive at line speed, so a 1 KiB reply at 1200 takes far longer than
    // at 115200.
    Pace(true);
  }
};

TEST_P(SlowLineP3, KibibytePacketsGoThroughWithoutMisses) {
  std::vector<uint8_t> stored;
  std::vector<uint8_t> data(2048);
  std::mt19937 rng(3);  // noise, so packing declines and the pieces are full size
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  onCommand = [this](const LineFrame& f) { Reply(StatusFrame(f.tag, 0), FrameBytes(f)); };
  onDataPhase = [&](const LineFrame& f) {
    const uint32_t n = NumberOf(f);
    if (f.type == 1) {  // download piece: store and acknowledge
      // Skips the 4-byte big-endian packet number that NumberOf reads, so only data bytes are
      // stored.
      stored.insert(stored.end(), f.payload.begin() + 4, f.payload.end());
      Reply(StatusFrame(f.tag, 0, n), FrameBytes(f));
    } else if (f.type == 2 && n == 0) {  // dump size packet
      Reply(DataFrame(f.tag, 0, Be32Bytes(2048)), FrameBytes(f));
    } else if (f.type == 2) {  // dump packet n
      // Packet numbers are 1-based: n=1 returns bytes 0..1023 and n=2 returns bytes 1024..2047.
      Reply(DataFrame(f.tag, n, std::vector<uint8_t>(data.begin() + (n - 1) * 1024, data.begin() + n * 1024)),
            FrameBytes(f));
    }
  };

  ASSERT_EQ(Download(data.data(), 2048, &RecordProgress, &ReadCancel), rc::kSuccess);
  EXPECT_EQ(stored, data);
  EXPECT_EQ(DataPhaseTrace(), "D1 D2");  // no number packet: nothing was missed

  // Forgets the download frames so the trace below covers the dump alone.
  frames.clear();
  std::vector<uint8_t> buffer(4096, 0);
  int size = 0;
  ASSERT_EQ(Dump(buffer.data(), buffer.size(), &size, &RecordProgress, &ReadCancel, 0, 2048), rc::kSuccess);
  EXPECT_EQ(DataPhaseTrace(), "N0 N1 N2");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  // No level-2 transfer warnings were logged at any rate.
  EXPECT_TRUE(TransferLog().empty());
}

INSTANTIATE_TEST_SUITE_P(BitRates, SlowLineP3, ::testing::Values(9600, 2400, 1200));

class SlowLineP2 : public P2BoxTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    P2BoxTest::SetUp();
    PortClose();
    OpenLine(GetParam(), 2);
    Pace(true);
    SetProtocolVersion(32);
  }
};

TEST_P(SlowLineP2, KibibyteDumpPacketsGoThroughWithoutRejections) {
  std::vector<uint8_t> flash(2048);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 29 + 7);
  std::vector<std::string> replies;
  uint32_t next = 0;
  onCommand = [&](const std::string&) { Reply(Be32Bytes(2048)); };
  onRaw = [&]() {
    while (!raw.empty()) {
      // Each 'H' asks for the next packet: the number, the length 1024, the body and the body's
      // CRC, all big-endian, paced after the one request byte.
      if (raw[0] == 'H') {
        Take(1);
        std::vector<uint8_t> packet = Be32Bytes(next);
        const auto len = Be32Bytes(1024);
        packet.insert(packet.end(), len.begin(), len.end());
        std::vector<uint8_t> body(flash.begin() + next * 1024, flash.begin() + (next + 1) * 1024);
        packet.insert(packet.end(), body.begin(), body.end());
        const auto crc = Be32Bytes(CrcOf(body));
        packet.insert(packet.end(), crc.begin(), crc.end());
        Reply(packet, 1);
      } else if (raw.size() >= 9) {
        const auto reply = Take(9);
        replies.push_back(std::string(1, char(reply[0])) + std::to_string(GetBe32(&reply[1])));
        if (reply[0] == 'O') ++next;
      } else {
        // Fewer than 9 bytes are pending, so it waits for the host's next write.
        return;
      }
    }
  };
  std::vector<uint8_t> buffer(4096, 0);
  int size = 0;
  ASSERT_EQ(Dump(buffer.data(), buffer.size(), &size, &RecordProgress, &ReadCancel, 0, 2048), rc::kSuccess);
  // Exactly one 'O' per packet means no packet was rejected or asked for again.
  EXPECT_EQ(replies, (std::vector<std::string>{"O0", "O1"}));
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), buffer.begin()));
}

INSTANTIATE_TEST_SUITE_P(BitRates, SlowLineP2, ::testing::Values(9600, 2400, 1200));

}  // namespace
}  // namespace upg::test
