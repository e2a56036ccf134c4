#include <gtest/gtest.h>

#include <optional>

#include "ops/transfers.h"
#include "tests/ops/p3_box.h"

namespace upg::test {
namespace {

// One thing the box sends during the burn, `afterMs` after the previous one.
struct BurnEvent {
  uint32_t afterMs;
  std::string what;  // "B0512" progress, "F", "E", "S<code>" or "S1:<number>" status
};

std::vector<BurnEvent> Repeat(const BurnEvent& e, int times) { return std::vector<BurnEvent>(times, e); }

class BurnBox : public P3BoxTest {
 protected:
  void SetUp() override {
    P3BoxTest::SetUp();
    onCommand = [this](const LineFrame& f) {
      if (f.sequenceByte == 0) {
        Reply(StatusFrame(f.tag, 0));
        Schedule(f.tag, events);
      } else if (requeryAnswers.empty()) {
        ++requeries;
      } else {
        ++requeries;
        const auto [code, then] = requeryAnswers.front();
        requeryAnswers.erase(requeryAnswers.begin());
        Reply(StatusFrame(f.tag, code));
        Schedule(f.tag, then);
      }
    };
  }

  void Schedule(uint32_t tag, const std::vector<BurnEvent>& list) {
    uint32_t at = 0;
    for (const auto& e : list) {
      at += e.afterMs;
      Reply(Frame(tag, e.what), 0, at);
    }
  }
  static std::vector<uint8_t> Frame(uint32_t tag, const std::string& what) {
    if (what[0] == 'S') {
      const auto colon = what.find(':');
      const auto code = static_cast<uint8_t>(std::stoul(what.substr(1, colon)));
      const uint32_t number = colon == std::string::npos ? 0 : std::stoul(what.substr(colon + 1));
      return StatusFrame(tag, code, number);
    }
    return DataFrame(tag, 0, std::vector<uint8_t>(what.begin(), what.end()));
  }

  std::vector<BurnEvent> events;
  // Answers to re-queries: a status code, then more events.
  std::vector<std::pair<uint8_t, std::vector<BurnEvent>>> requeryAnswers;
  int requeries = 0;
};

struct BurnCase {
  const char* name;
  uint32_t total;
  std::vector<BurnEvent> events;
  ResultCode result;
  std::vector<int> progress;
};

class BurnP3Cases : public BurnBox, public ::testing::WithParamInterface<BurnCase> {};

TEST_P(BurnP3Cases, ResultAndPercentages) {
  const BurnCase& c = GetParam();
  events = c.events;
  EXPECT_EQ(Burn(c.total, &RecordProgress), c.result);
  EXPECT_EQ(g_progress, c.progress);
  EXPECT_EQ(commands.front(), "burn\r");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnP3Cases,
    ::testing::Values(
        BurnCase{"HalfOfOneMebibyte", 1048576, {{100, "B0512"}, {100, "F"}}, 0, {50, 100}},
        BurnCase{"ClampedAt100", 100000, {{100, "B9999"}, {100, "F"}}, 0, {100, 100}},
        BurnCase{"TotalZeroDoesNotDivide", 0, {{100, "B0010"}, {100, "S3"}}, 0, {100, 100}},
        BurnCase{"ErrorLetter", 1048576, {{100, "B0100"}, {100, "E"}}, rc::kBurnError, {9}},
        BurnCase{"RefusalNumberedZeroIsBurnError", 1048576, {{100, "S1:0"}}, rc::kBurnError, {}},
        BurnCase{"BoxCodeReturned", 1048576, {{100, "S1:65540"}}, rc::kStbNothingToBurn, {}},
        BurnCase{"AllDoneStatus", 1048576, {{100, "S2"}, {9000, "S2"}, {9000, "S3"}}, 0, {100}}),
    [](const auto& info) { return std::string(info.param.name); });

// A long erase: busy statuses or repeated reports of the same kilobytes
// keep the burn waiting for as long as they come.
TEST_F(BurnBox, BusyForTenMinutesThenAllDoneSucceeds) {
  events = Repeat({5000, "S2"}, 120);  // 600 s
  events.push_back({5000, "S3"});
  const uint64_t start = clock.nowMs();
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_GE(clock.nowMs() - start, 600000u);
  EXPECT_EQ(requeries, 0);
  EXPECT_EQ(g_progress, std::vector<int>{100});
}

TEST_F(BurnBox, TheSameKilobytesForTenMinutesThenDoneSucceeds) {
  events = Repeat({5000, "B0100"}, 120);  // 600 s
  events.push_back({5000, "F"});
  const uint64_t start = clock.nowMs();
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_GE(clock.nowMs() - start, 600000u);
  EXPECT_EQ(requeries, 0);
  EXPECT_EQ(g_progress.back(), 100);
}

// Packets of another tag and broken frames are not the burn's reports: they
// count as misses, so five of them lead to the re-query.
TEST_F(BurnBox, OtherTagsAndBrokenFramesAreMisses) {
  onCommand = [this](const LineFrame& f) {
    if (f.sequenceByte == 0) {
      Reply(StatusFrame(f.tag, 0));
      std::vector<uint8_t> broken = Frame(f.tag, "B0100");
      broken.back() ^= 0xFF;  // a broken checksum
      // Well-formed reports and ends of another command count for nothing
      // here: taken as the burn's, they would end a burn that may still run.
      const std::vector<std::vector<uint8_t>> misses = {StatusFrame(f.tag + 1, 2), broken, Frame(f.tag + 1, "B0900"),
                                                        Frame(f.tag + 1, "F"), StatusFrame(f.tag + 1, 3)};
      for (size_t i = 0; i < misses.size(); ++i) Reply(misses[i], 0, uint32_t(i + 1) * 1000);
    } else {
      ++requeries;
      Reply(StatusFrame(f.tag, 0));
    }
  };
  const uint64_t start = clock.nowMs();
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_EQ(requeries, 1);
  EXPECT_LT(clock.nowMs() - start, 10000u);
  EXPECT_EQ(g_progress, std::vector<int>{100});
}

// The box burns, but its answers to "burn\r" and to the repeats the host
// sends while it burns are lost on the line. The host waits under the burn's
// tag as for an answered burn, and only the box's refusal proves that the
// burn did not start.
struct LostAnswerCase {
  const char* name;
  std::vector<BurnEvent> events;  // after the command, under its tag
  // What answers the re-query (a repeat after the five the command exchange
  // sends), if anything: a status code and the number with it.
  std::optional<std::pair<uint8_t, uint32_t>> requeryAnswer;
  ResultCode result;
  bool mayStillRun;
};

void PrintTo(const LostAnswerCase& c, std::ostream* os) { *os << c.name; }

class BurnP3LostAnswer : public BurnBox, public ::testing::WithParamInterface<LostAnswerCase> {};

TEST_P(BurnP3LostAnswer, WaitsUnderTheBurnsTag) {
  const LostAnswerCase& c = GetParam();
  constexpr uint8_t kCommandAttempts = 5;
  onCommand = [this, &c](const LineFrame& f) {
    if (f.sequenceByte == 0) Schedule(f.tag, c.events);
    if (f.sequenceByte < kCommandAttempts || !c.requeryAnswer) return;
    ++requeries;
    Reply(StatusFrame(f.tag, c.requeryAnswer->first, c.requeryAnswer->second));
  };
  EXPECT_EQ(Burn(1048576, &RecordProgress), c.result);
  EXPECT_EQ(BurnMayStillRun(), c.mayStillRun);
  // Only the burn command and its repeats went out: never a new command.
  for (const auto& f : frames) {
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(f.text(), "burn\r");
    EXPECT_EQ(f.tag, frames.front().tag);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnP3LostAnswer,
    ::testing::Values(
        LostAnswerCase{"ReportsThenDone", [] {
                         auto e = Repeat({1000, "B0100"}, 14);
                         e.push_back({1000, "F"});
                         return e;
                       }(), std::nullopt, rc::kSuccess, false},
        LostAnswerCase{"SilentThenDoneAtTheRequery", {}, std::pair<uint8_t, uint32_t>{3, 0}, rc::kSuccess, false},
        LostAnswerCase{"RefusedAtTheRequery", {}, std::pair<uint8_t, uint32_t>{1, 0x10004}, rc::kStbNothingToBurn,
                       false},
        LostAnswerCase{"SilentForGood", {}, std::nullopt, rc::kNoPacket, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The box's own refusal of the command proves that it is not burning: the
// burn ends at once and the box may be restarted.
TEST_F(BurnBox, RefusedCommandEndsAtOnce) {
  onCommand = [this](const LineFrame& f) { Reply(StatusFrame(f.tag, 1, 0x10004)); };
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kStbNothingToBurn);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_FALSE(BurnMayStillRun());
}

TEST_F(BurnBox, RisingReportsKeepALongBurnAlive) {
  for (int kb = 1; kb <= 60; ++kb) {  // 300 s, each report higher than the last
    char digits[6];
    std::snprintf(digits, sizeof digits, "B%04d", kb * 10);
    events.push_back({5000, digits});
  }
  events.push_back({1000, "F"});
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_EQ(g_progress.back(), 100);
}

TEST_F(BurnBox, SilenceEndsInRequeryThatReportsDone) {
  requeryAnswers.push_back({0, {}});
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_EQ(requeries, 1);
  EXPECT_EQ(g_progress, std::vector<int>{100});
  // The re-query keeps the burn's tag and raises the sequence byte.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].tag, frames[0].tag);
  EXPECT_EQ(frames[1].sequenceByte, 1);
}

TEST_F(BurnBox, BusyRequeryGoesBackToWaiting) {
  requeryAnswers.push_back({2, {{3000, "B0900"}, {3000, "F"}}});
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_EQ(requeries, 1);
  EXPECT_EQ(g_progress, (std::vector<int>{87, 100}));
}

// A box that answers every re-query with busy is still burning: it is asked
// again after every five quiet periods, for as long as it takes.
TEST_F(BurnBox, BusyRequeriesKeepWaitingUntilTheBoxEnds) {
  for (int i = 0; i < 20; ++i) requeryAnswers.push_back({2, {}});
  requeryAnswers.push_back({0, {}});
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_EQ(requeries, 21);
}

// A box that answers nothing at all, not even the re-query, is gone: the
// burn ends with the re-query's failure.
TEST_F(BurnBox, SilenceWithoutAnAnswerToTheRequeryFails) {
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kNoPacket);
  EXPECT_GE(requeries, 1);
}

}  // namespace
}  // namespace upg::test
