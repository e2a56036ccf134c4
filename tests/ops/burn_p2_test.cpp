#include <gtest/gtest.h>

#include "ops/transfers.h"
#include "tests/ops/p2_box.h"

namespace upg::test {
namespace {

// After "burn\r" the box answers 'O' and then sends each piece `afterMs`
// after the previous one.
struct RawEvent {
  uint32_t afterMs;
  std::string bytes;
};

class BurnP2Box : public P2BoxTest {
 protected:
  void SetUp() override {
    P2BoxTest::SetUp();
    onCommand = [this](const std::string&) {
      if (!answer.empty()) Reply(answer);
      uint32_t at = 0;
      for (const auto& e : events) {
        at += e.afterMs;
        Reply(e.bytes, 0, at);
      }
    };
  }
  std::vector<RawEvent> events;
  std::string answer = "O";  // what stands where the box's 'O' should
};

struct BurnP2Case {
  const char* name;
  uint32_t total;
  std::vector<RawEvent> events;
  ResultCode result;
  std::vector<int> progress;
};

class BurnP2Cases : public BurnP2Box, public ::testing::WithParamInterface<BurnP2Case> {};

TEST_P(BurnP2Cases, ResultAndPercentages) {
  const BurnP2Case& c = GetParam();
  events = c.events;
  EXPECT_EQ(Burn(c.total, &RecordProgress), c.result);
  EXPECT_EQ(g_progress, c.progress);
  EXPECT_EQ(commands, std::vector<std::string>{"burn\r"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnP2Cases,
    ::testing::Values(
        BurnP2Case{"HalfOfOneMebibyte", 1048576, {{100, "B0512xx"}, {100, "F"}}, 0, {50, 100}},
        BurnP2Case{"ClampedAt100", 100000, {{100, "B9999xx"}, {100, "F"}}, 0, {100, 100}},
        BurnP2Case{"NoiseIsIgnored", 1048576, {{100, "zz"}, {100, "B0256xx"}, {100, "F"}}, 0, {25, 100}},
        BurnP2Case{"ErrorWithDetail", 1048576, {{100, "E12345678"}}, rc::kBurnError, {}},
        BurnP2Case{"ErrorWithoutDetail", 1048576, {{100, "E123"}}, rc::kTimeout, {}},
        BurnP2Case{"CutReport", 1048576, {{100, "B05"}}, rc::kTimeout, {}},
        BurnP2Case{"SilentFor30Seconds", 1048576, {{100, "B0001xx"}, {31000, "F"}}, rc::kTimeout, {0}},
        BurnP2Case{"TotalZeroDoesNotDivide", 0, {{100, "B0003xx"}, {100, "F"}}, 0, {100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// A long erase: the box may repeat one report for minutes, and every
// well-formed report keeps the burn waiting, however long it takes.
TEST_F(BurnP2Box, TheSameKilobytesForTenMinutesThenDoneSucceeds) {
  events = std::vector<RawEvent>(60, RawEvent{10000, "B0100xx"});  // 600 s
  events.push_back({10000, "F"});
  const uint64_t start = clock.nowMs();
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
  EXPECT_GE(clock.nowMs() - start, 600000u);
  EXPECT_EQ(g_progress.back(), 100);
}

// Bytes that are not well-formed reports are not the box burning: they do
// not keep the burn waiting past the noise limit, whether they come alone or
// after a valid report.
struct NoiseCase {
  const char* name;
  std::vector<RawEvent> before;  // what comes ahead of the noise
  std::string noise;
};

class BurnP2Noise : public BurnP2Box, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(BurnP2Noise, EndsIn8AtTheNoiseLimit) {
  events = GetParam().before;
  const uint32_t lastValidAt = events.empty() ? 0 : events.back().afterMs;
  for (int i = 0; i < 13; ++i) events.push_back({10000, GetParam().noise});  // 130 s of noise
  events.push_back({10000, "F"});
  const uint64_t start = clock.nowMs();
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kTimeout);
  EXPECT_GE(clock.nowMs() - start, lastValidAt + kBurnNoiseLimitMs);
  EXPECT_LT(clock.nowMs() - start, lastValidAt + kBurnNoiseLimitMs + 15000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnP2Noise,
    ::testing::Values(NoiseCase{"StrayBytes", {}, "?"},
                      NoiseCase{"ReportWithoutDigits", {}, "B01x0xx"},
                      NoiseCase{"ErrorLetterWithoutDetail", {}, "E12"},
                      NoiseCase{"NoiseAfterAValidReport", {{5000, "B0100xx"}}, "?"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the '\r' of "burn\r" has left the host, the box may be burning
// whatever became of its echo or its 'O': the host listens by the burn's own
// rules. Only the box's end, or 30 s of silence (a burning box reports more
// often), ends the burn; nothing else is ever the end.
struct LostStartCase {
  const char* name;
  size_t echoBytes;    // typed bytes echoed before the echo is lost
  std::string answer;  // what stands where the 'O' should
  std::vector<RawEvent> events;
  ResultCode result;
  bool boxCommandSeen;  // the box got the whole "burn\r"
  uint32_t atLeastMs;   // the burn cannot have ended sooner
};

void PrintTo(const LostStartCase& c, std::ostream* os) { *os << c.name; }

class BurnP2LostStart : public BurnP2Box, public ::testing::WithParamInterface<LostStartCase> {};

TEST_P(BurnP2LostStart, WaitsForTheBoxBeforeItEnds) {
  const LostStartCase& c = GetParam();
  echoBytes = c.echoBytes;
  answer = c.answer;
  events = c.events;
  const uint64_t start = clock.nowMs();
  EXPECT_EQ(Burn(1048576, &RecordProgress), c.result);
  EXPECT_GE(clock.nowMs() - start, c.atLeastMs);
  EXPECT_EQ(commands.size(), c.boxCommandSeen ? 1u : 0u);
  // Each of these ends on the box's word or on its silence: it may be
  // restarted.
  EXPECT_FALSE(BurnMayStillRun());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnP2LostStart,
    ::testing::Values(
        LostStartCase{"AnswerLostFirstByteIsAReport", SIZE_MAX, "",
                      {{300, "B0100\r\n"}, {5000, "B0200\r\n"}, {5000, "F"}}, rc::kSuccess, true, 10300},
        LostStartCase{"AnswerGarbled", SIZE_MAX, "\xCF", {{2000, "B0100\r\n"}, {2000, "F"}}, rc::kSuccess,
                      true, 4000},
        LostStartCase{"AnswerLostThenAnError", SIZE_MAX, "", {{3000, "E12345678"}}, rc::kBurnError, true, 3000},
        LostStartCase{"EchoOfTheReturnLost", 4, "", {{1500, "B0100\r\n"}, {1500, "F"}}, rc::kSuccess, true, 3000},
        LostStartCase{"AnswerLostThenSilent", SIZE_MAX, "", {}, rc::kTimeout, true, 30000},
        LostStartCase{"AnswerGarbledThenSilent", SIZE_MAX, "x", {}, rc::kTargetError, true, 30000},
        LostStartCase{"EchoOfTheReturnLostThenSilent", 4, "", {}, rc::kSendCommandError, true, 30000},
        // Without its '\r' the box holds half a line: it cannot be burning.
        LostStartCase{"EchoLostBeforeTheReturn", 2, "", {}, rc::kSendCommandError, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Reports carry no checksum: one flipped bit turns 'B' into 'F' or 'E'. A
// letter followed by a report's digits and line end was a damaged report,
// not the box's end.
struct FlippedCase {
  const char* name;
  std::vector<RawEvent> events;
  ResultCode result;
  std::vector<int> progress;
};

void PrintTo(const FlippedCase& c, std::ostream* os) { *os << c.name; }

class BurnP2Flipped : public BurnP2Box, public ::testing::WithParamInterface<FlippedCase> {};

TEST_P(BurnP2Flipped, OnlyTheBoxsEndEndsTheBurn) {
  const FlippedCase& c = GetParam();
  events = c.events;
  EXPECT_EQ(Burn(1048576, &RecordProgress), c.result);
  EXPECT_EQ(g_progress, c.progress);
  // Everything the box sent was read: the burn did not end early.
  EXPECT_EQ(port.pendingReplyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BurnP2Flipped,
    ::testing::Values(
        FlippedCase{"ReportTurnedIntoDone", {{100, "F0256\r\n"}, {2000, "B0512\r\n"}, {2000, "F"}}, rc::kSuccess,
                    {25, 50, 100}},
        FlippedCase{"ReportTurnedIntoError", {{100, "E0256\r\n"}, {100, "B0512\r\n"}, {2000, "F"}}, rc::kSuccess,
                    {25, 50, 100}},
        FlippedCase{"ReportsInQuickSuccession", {{100, "F0256\r\nB0512\r\n"}, {100, "F"}}, rc::kSuccess,
                    {25, 50, 100}},
        FlippedCase{"ARealErrorStillEnds", {{100, "B0256\r\n"}, {100, "E12345678"}},
                    rc::kBurnError, {25}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BurnP2Box, NoiseLimitLeavesTheBoxPossiblyBurning) {
  for (int i = 0; i < 13; ++i) events.push_back({10000, "?"});
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kTimeout);
  EXPECT_TRUE(BurnMayStillRun());
}

TEST_F(BurnP2Box, RisingReportsOutlastTheNoiseLimit) {
  for (int i = 1; i <= 30; ++i) {  // 300 s of steady progress
    char report[8];
    std::snprintf(report, sizeof report, "B%04dxx", i * 30);
    events.push_back({10000, report});
  }
  events.push_back({100, "F"});
  EXPECT_EQ(Burn(1048576, &RecordProgress), rc::kSuccess);
}

}  // namespace
}  // namespace upg::test
