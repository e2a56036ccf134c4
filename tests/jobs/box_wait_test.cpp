// A station line's waits between boxes, in virtual time against a box that
// answers the sync only while it is "on the line".
#include "jobs/box_wait.h"

#include <gtest/gtest.h>

#include <functional>

#include "jobs/jobs.h"
#include "link/port_ops.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"

namespace upg::test {
namespace {

class BoxWait : public ::testing::Test {
 protected:
  void SetUp() override {
    port.onHostWrite = [this](FakePort& p, std::span<const uint8_t> bytes) {
      if (!present(clock.nowMs())) return;
      if (bytes.size() == 1) {
        p.reply(bytes, 1);  // the boot code echoes what is typed
      } else if (bytes.size() == 18) {
        std::vector<uint8_t> answer(bytes.begin(), bytes.end());
        for (auto& b : answer) b = uint8_t(0xFF - b);
        p.reply(answer, 2);
        ++answers;
      }
    };
  }
  void TearDown() override { DropHandedOverLine(); }

  FakeClock clock{0};
  FakePort port;
  FakeLinkGuard guard{clock, port};
  std::function<bool(uint64_t)> present = [](uint64_t) { return false; };
  int answers = 0;
};

// The time the box last answers, and the earliest the line may call it gone.
TEST_F(BoxWait, GoneOnlyAfterTwoSecondsOfSilenceInARow) {
  const struct {
    const char* what;
    std::function<bool(uint64_t)> present;
    uint64_t lastAnswerBy;
  } cases[] = {
      {"answers for 5 s, then silent", [](uint64_t t) { return t < 5000; }, 5000},
      // Silent for 1.5 s at a time, then answering for 0.3 s: never 2 s in
      // a row until the last answer, at 9 s.
      {"flickers until 9 s", [](uint64_t t) { return t < 10000 && t % 1800 >= 1500; }, 9000},
      {"already silent", [](uint64_t) { return false; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t start = clock.nowMs();
    present = [&](uint64_t t) { return c.present(t - start); };
    ASSERT_EQ(WaitForBoxGone(kBoxGoneQuietMs, nullptr), rc::kSuccess);
    const uint64_t took = clock.nowMs() - start;
    EXPECT_GE(took, c.lastAnswerBy + kBoxGoneQuietMs - 500);
    EXPECT_LE(took, c.lastAnswerBy + kBoxGoneQuietMs + 1000);
    EXPECT_EQ(CurrentPort(), nullptr);  // the line is left closed
  }
}

TEST_F(BoxWait, NextBoxIsHandedOverOnTheLineThatFoundIt) {
  present = [](uint64_t t) { return t >= 4000; };
  ASSERT_EQ(WaitForNextBox(nullptr), rc::kSuccess);
  EXPECT_GE(clock.nowMs(), 4000u);
  EXPECT_EQ(answers, 1);
  ASSERT_NE(CurrentPort(), nullptr);
  EXPECT_EQ(port.openCount, 1);  // one open for the whole wait
  DropHandedOverLine();
  EXPECT_EQ(CurrentPort(), nullptr);
}

TEST_F(BoxWait, BothWaitsEndOnCancel) {
  static FakeClock* shared = nullptr;
  shared = &clock;
  auto cancelAfter30s = []() -> int { return shared->nowMs() > 30000 ? 1 : 0; };
  present = [](uint64_t) { return false; };
  EXPECT_EQ(WaitForNextBox(cancelAfter30s), rc::kUserCancelled);
  EXPECT_EQ(CurrentPort(), nullptr);
  present = [](uint64_t) { return true; };
  EXPECT_EQ(WaitForBoxGone(kBoxGoneQuietMs, cancelAfter30s), rc::kUserCancelled);
  EXPECT_EQ(CurrentPort(), nullptr);
}

TEST_F(BoxWait, ALineThatCannotBeOpenedCountsAsSilent) {
  port.failOpen = true;
  const uint64_t start = clock.nowMs();
  ASSERT_EQ(WaitForBoxGone(kBoxGoneQuietMs, nullptr), rc::kSuccess);
  EXPECT_GE(clock.nowMs() - start, kBoxGoneQuietMs);
}

}  // namespace
}  // namespace upg::test
