/*
 * Tests the job event helpers with a table of cases each. FitTextBlock caps a text at 255 bytes
 * without splitting a multi-byte character, keeping a trailing CR LF or LF. JobLog reaches the
 * sink only when its level passes the context's warningLevel. PostResultText turns a known result
 * code into its message line. The fixture collects the text of Log events and destroys the
 * singleton context around each test, so every test starts from a fresh context.
 */
#include "jobs/job_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/session.h"

namespace upg {
namespace {

TEST(FitTextBlockTest, LongTextsAreCutAtWholeCharactersKeepingTheirLineBreak) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  // A long text loses bytes from its body so the break still ends it: 300 'a' plus CR LF becomes
  // 253 'a' plus CR LF, exactly 255 bytes.
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"short text unchanged", "OK", "OK"},
      {"exactly 255", std::string(255, 'a'), std::string(255, 'a')},
      {"long, CR LF kept", std::string(300, 'a') + "\r\n", std::string(253, 'a') + "\r\n"},
      {"long, LF kept", std::string(300, 'a') + "\n", std::string(254, 'a') + "\n"},
      {"long, no break", std::string(300, 'a'), std::string(255, 'a')},
      // The cut would fall inside é: the whole character goes.
      {"multi-byte at the cut", std::string(254, 'a') + e + std::string(10, 'b'), std::string(254, 'a')},
      {"multi-byte before the cut", std::string(253, 'a') + e + std::string(10, 'b'), std::string(253, 'a') + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = FitTextBlock(c.text);
    // The cap is checked apart from the exact match, so an overlong result is reported even when
    // the expectation itself is wrong.
    EXPECT_LE(out.size(), 255u);
    EXPECT_EQ(out, c.expected);
  }
}

class JobLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Destroyed before the sink is set, so Instance() below builds a context whose warningLevel
    // starts at 0.
    UpgradeContext::Destroy();
    SetJobSink([this](const JobEvent& e) {
      // Only Log events are kept; lines[0] is the first text logged.
      if (e.kind == JobEventKind::Log) lines.push_back(e.text);
    });
  }
  void TearDown() override {
    // The sink captures this, so it is removed before the fixture object goes away.
    SetJobSink(nullptr);
    UpgradeContext::Destroy();
  }
  std::vector<std::string> lines;
};

TEST_F(JobLogTest, ThresholdThinsOutWarningsButNeverLinkErrors) {
  const struct {
    uint32_t warningLevel;
    uint32_t level;
    bool shown;
  } cases[] = {
      {0, 0, true}, {0, 2, true}, {2, 2, true}, {3, 2, false}, {3, 1, false},
      {3, 0, true},  // a link error always reaches the log
      {3, 3, true},  {0xFFFFFFFF, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.warningLevel) + "/" + std::to_string(c.level));
    // lines is shared by all cases, so it is emptied each round.
    lines.clear();
    UpgradeContext::Instance()->warningLevel = c.warningLevel;
    // The check on lines[0] shows the arguments are expanded before the text reaches the sink.
    JobLog(c.level, "\r\n->Error:%s", "Time out");
    EXPECT_EQ(!lines.empty(), c.shown);
    if (c.shown) {
      EXPECT_EQ(lines[0], "\r\n->Error:Time out");
    }
  }
}

TEST_F(JobLogTest, ResultTextsComeWithTheirLineBreakAndUnknownCodesPostNothing) {
  PostResultText(2);
  // This unknown code posts no Log event, so the single line comes from code 2.
  PostResultText(0x7777);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Can not connect serial port!\r\n");
}

}  // namespace
}  // namespace upg
