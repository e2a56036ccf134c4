// Random and mutated frames thrown at the receiver: whatever the line
// carries, it must neither crash nor write past the record (the sanitizer
// build watches the latter).
#include <gtest/gtest.h>

#include <random>

#include "link/packet.h"
#include "tests/link/link_fixture.h"

namespace upg::test {
namespace {

class PacketFuzzTest : public LinkTest {};

std::vector<uint8_t> Mutate(std::vector<uint8_t> frame, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 4);
  const int flips = 1 + int(rng() % 4);
  for (int i = 0; i < flips && !frame.empty(); ++i) {
    const size_t at = rng() % frame.size();
    switch (kind(rng)) {
      case 0: frame[at] = uint8_t(rng()); break;
      case 1: frame.erase(frame.begin() + std::ptrdiff_t(at)); break;
      case 2: frame.insert(frame.begin() + std::ptrdiff_t(at), uint8_t(rng())); break;
      case 3: frame.resize(at); break;
      default:  // a length field that lies, with a matching header CRC
        if (frame.size() >= 19) {
          const uint32_t len = rng() % 5000;
          auto rebuilt = EncodeFrame(frame[4], 1, std::span<const uint8_t>(frame).subspan(19, std::min<size_t>(frame.size() - 19, 64)),
                                     0, frame[5], len);
          frame = rebuilt;
        }
    }
  }
  return frame;
}

TEST_F(PacketFuzzTest, RandomAndMutatedFramesNeverBreakTheReceiver) {
  std::mt19937 rng(20261212);
  const std::vector<std::vector<uint8_t>> seeds = {
      StatusFrame(1, 1, 0x10003), DataFrame(2, 7, std::vector<uint8_t>(300, 0xA5)), BlankDataFrame(3, 1, 1024),
      DataFrame(4, 1, std::vector<uint8_t>(2040, 1)), EncodeFrame(0, 5, {})};
  int received = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> line;
    if (round % 5 == 0) {
      line.resize(rng() % 200);
      for (auto& b : line) b = (rng() % 4 == 0) ? uint8_t("HEAD"[rng() % 4]) : uint8_t(rng());
    } else {
      line = Mutate(seeds[rng() % seeds.size()], rng);
    }
    PortPurge();
    port_.reply(line);
    for (int tries = 0; tries < 8 && port_.queuedCount() > 0; ++tries) {
      PacketRecord record;
      const ResultCode code = ReceivePacket(record, 50);
      ASSERT_TRUE(code == 0 || (code >= rc::kNoPacket && code <= rc::kPacketNotRecognized)) << code;
      if (code == 0) {
        ++received;
        ASSERT_LE(record.length, kPacketPayloadSize);
      }
    }
  }
  EXPECT_GT(received, 0);  // the mutations leave some frames intact
}

}  // namespace
}  // namespace upg::test
