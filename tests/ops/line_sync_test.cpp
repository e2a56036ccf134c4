#include "ops/line_sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/port_ops.h"
#include "tests/support/fake_port.h"

namespace upg::test {
namespace {

// How the scripted box answers the banner.
enum class Box { Plain, Complement, OneByteWrong, ShortAnswer, NoEcho, Silent };

// Plays a box's command line: echoes each typed byte of "comtest 18\r", then
// answers the 18 banner bytes.
void PlayBox(FakePort& port, Box box) {
  port.onHostWrite = [box](FakePort& p, std::span<const uint8_t> bytes) {
    if (box == Box::Silent) return;
    if (bytes.size() == 1) {  // a typed character
      if (box != Box::NoEcho) p.reply(bytes, 1);
      return;
    }
    std::vector<uint8_t> answer(bytes.begin(), bytes.end());
    if (box != Box::Plain) {
      for (auto& b : answer) b = uint8_t(0xFF - b);
    }
    if (box == Box::OneByteWrong) answer[7] ^= 0x20;
    if (box == Box::ShortAnswer) answer.pop_back();
    p.reply(answer, 5);
  };
}

class LineSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PortOpenDevice("/dev/fake", 115200, 2, 1), rc::kSuccess); }
  size_t CarriageReturnsAlone() const {
    // Single 0x0D bytes that are not part of the typed command.
    const std::string all = port_.hostWrittenText();
    size_t count = 0;
    for (size_t pos = 0; (pos = all.find('\r', pos)) != std::string::npos; ++pos) {
      if (pos < 2 || all.compare(pos - 2, 2, "18") != 0) ++count;
    }
    return count;
  }
  FakeClock clock_;
  FakePort port_;
  FakeLinkGuard guard_{clock_, port_};
};

TEST_F(LineSyncTest, AnswerDecidesTheGeneration) {
  const struct { Box box; ResultCode code; uint32_t version; } cases[] = {
      {Box::Plain, rc::kSuccess, 32},
      {Box::Complement, rc::kSuccess, 48},
      {Box::OneByteWrong, rc::kTargetNotConnected, 0},
      {Box::ShortAnswer, rc::kTargetNotConnected, 0},
      {Box::Silent, rc::kTargetNotConnected, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.box));
    port_.clearHostWritten();
    PlayBox(port_, c.box);
    uint32_t version = 0;
    EXPECT_EQ(SyncLine(&version, nullptr, nullptr), c.code);
    EXPECT_EQ(version, c.version);  // written only on success
    if (c.code == rc::kSuccess) {
      EXPECT_EQ(port_.hostWrittenText(), std::string("comtest 18\r") + kSyncBanner);
    }
  }
}

TEST_F(LineSyncTest, WrongAnswerEveryTimeCostsAllAttempts) {
  PlayBox(port_, Box::OneByteWrong);
  uint32_t version = 0;
  ASSERT_EQ(SyncLine(&version, nullptr, nullptr), rc::kTargetNotConnected);
  const std::string expectedAttempt = std::string("comtest 18\r") + kSyncBanner;
  EXPECT_EQ(port_.hostWritten.size(), expectedAttempt.size() * kSyncAttempts);
}

TEST_F(LineSyncTest, MissingEchoEndsTheLineWithOneCarriageReturn) {
  PlayBox(port_, Box::NoEcho);
  uint32_t version = 0;
  ASSERT_EQ(SyncLine(&version, nullptr, nullptr), rc::kTargetNotConnected);
  // Each attempt types 'c', waits in vain, then sends a lone CR: nothing else.
  std::string oneAttempt = "c\r";
  std::string expected;
  for (int i = 0; i < kSyncAttempts; ++i) expected += oneAttempt;
  EXPECT_EQ(port_.hostWrittenText(), expected);
  EXPECT_EQ(CarriageReturnsAlone(), size_t(kSyncAttempts));
}

int g_progressCalls = 0;
int g_lastProgress = -1;
void CountProgress(int percent) {
  ++g_progressCalls;
  g_lastProgress = percent;
}
int g_cancelCalls = 0;
int CancelAtOnce() {
  ++g_cancelCalls;
  return 1;
}
int NeverCancel() { return 0; }

TEST_F(LineSyncTest, ProgressBeforeEveryFifthAttempt) {
  PlayBox(port_, Box::Silent);
  g_progressCalls = 0;
  uint32_t version = 0;
  ASSERT_EQ(SyncLine(&version, &CountProgress, &NeverCancel), rc::kTargetNotConnected);
  EXPECT_EQ(g_progressCalls, 40);
  EXPECT_EQ(g_lastProgress, 195);
}

TEST_F(LineSyncTest, CancelAtFirstCallWritesNothing) {
  PlayBox(port_, Box::Plain);
  g_cancelCalls = 0;
  uint32_t version = 7;
  EXPECT_EQ(SyncLine(&version, nullptr, &CancelAtOnce), rc::kUserCancelled);
  EXPECT_EQ(g_cancelCalls, 1);
  EXPECT_TRUE(port_.hostWritten.empty());
  EXPECT_EQ(version, 7u);
}

// At 1200 baud an echo alone takes about 9 ms plus the box's turnaround; the
// answer to the banner takes 165 ms of line time after 165 ms of sending.
TEST_F(LineSyncTest, SlowLineStillSyncs) {
  ASSERT_EQ(PortOpenDevice("/dev/fake", 1200, 2, 1), rc::kSuccess);
  const double charMs = LineSettings{1200, 2, 1}.charTimeUs() / 1000.0;
  port_.onHostWrite = [charMs](FakePort& p, std::span<const uint8_t> bytes) {
    const auto lineMs = [&](size_t n) { return uint32_t(n * charMs) + 1; };
    if (bytes.size() == 1) {
      p.reply(bytes, 2 * lineMs(1) + 30);  // there and back, plus a sluggish command line
      return;
    }
    std::vector<uint8_t> answer(bytes.begin(), bytes.end());
    for (auto& b : answer) b = uint8_t(0xFF - b);
    p.reply(answer, 2 * lineMs(answer.size()));
  };
  uint32_t version = 0;
  EXPECT_EQ(SyncLine(&version, nullptr, nullptr), rc::kSuccess);
  EXPECT_EQ(version, 48u);
}

}  // namespace
}  // namespace upg::test
