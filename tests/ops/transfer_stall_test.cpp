// A box that stops making progress in the middle of a data phase ends the
// transfer with 8 after the no-progress limit; a box that keeps going, however
// slowly, is never cut off.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "ops/transfers.h"
#include "tests/ops/p3_box.h"

namespace upg::test {
namespace {

// Acknowledges the first `good` frames of the data phase, then says nothing
// (or, with `garble`, answers every frame with a status of another tag).
class StallBox : public P3BoxTest {
 protected:
  void SetUp() override {
    P3BoxTest::SetUp();
    onCommand = [this](const LineFrame& f) { Reply(StatusFrame(f.tag, 0)); };
  }
  int good = 0;
  int seen = 0;
};

TEST_F(StallBox, DownloadToABoxGoneSilentEndsWith8AndTellsTheBox) {
  good = 1;
  onDataPhase = [this](const LineFrame& f) {
    if (seen++ < good) Reply(StatusFrame(f.tag, 0, NumberOf(f)));
  };
  // Noise, so packing declines and the data goes in three pieces.
  std::mt19937 rng(5);
  std::vector<uint8_t> data(3000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint64_t t0 = clock.nowMs();
  EXPECT_EQ(Download(data.data(), static_cast<uint32_t>(data.size()), &RecordProgress, &ReadCancel),
            rc::kTimeout);
  EXPECT_GE(clock.nowMs() - t0, kTransferStallLimitMs);
  EXPECT_LT(clock.nowMs() - t0, kTransferStallLimitMs + 10000);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, 3);
  EXPECT_EQ(frames.back().payload, (std::vector<uint8_t>{4, 0, 0, 0, 0}));
}

TEST_F(StallBox, DumpFromABoxThatStopsAfterTheSizeEndsWith8) {
  onDataPhase = [this](const LineFrame& f) {
    if (f.type == 2 && NumberOf(f) == 0) {
      uint8_t size[4] = {0, 0, 0x10, 0};  // 4096 bytes
      Reply(DataFrame(f.tag, 0, size));
    }
  };
  std::vector<uint8_t> buffer(8192);
  int size = 0;
  EXPECT_EQ(Dump(buffer.data(), buffer.size(), &size, &RecordProgress, &ReadCancel, 0x80, 4096), rc::kTimeout);
  EXPECT_EQ(size, 4096);
}

TEST_F(StallBox, ASlowButSteadyDumpIsNotCutOff) {
  // Every packet needs two requests: a miss costs the 2 s receive limit, so
  // 80 packets take far longer than the no-progress limit in all.
  std::map<uint32_t, int> asked;
  onDataPhase = [&](const LineFrame& f) {
    if (f.type != 2) return;
    const uint32_t n = NumberOf(f);
    if (n == 0) {
      uint8_t size[4] = {0, 1, 0x40, 0};  // 80 KiB
      return Reply(DataFrame(f.tag, 0, size));
    }
    if (asked[n]++ == 0) return;  // the first request of each packet is lost
    Reply(DataFrame(f.tag, n, std::vector<uint8_t>(1024, uint8_t(n))));
  };
  std::vector<uint8_t> buffer(0x14000);
  int size = 0;
  const uint64_t t0 = clock.nowMs();
  EXPECT_EQ(Dump(buffer.data(), buffer.size(), &size, &RecordProgress, &ReadCancel, 0x80, 0x14000), rc::kSuccess);
  EXPECT_GT(clock.nowMs() - t0, kTransferStallLimitMs);
  EXPECT_EQ(buffer[0x13FFF], 80);
}

}  // namespace
}  // namespace upg::test
