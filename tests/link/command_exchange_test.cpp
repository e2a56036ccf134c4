/*
 * Tests the command-exchange layer (RunCommand, RunDataCommand, RequeryCommand) against a scripted
 * fake box. Every command frame the host writes is recorded, then answered with the next scripted
 * Answer, and the reply is built from that frame's own tag. Table-driven cases check the returned
 * code, the captured log lines, and the tag and sequence byte of each sent frame. The script,
 * frames and log are cleared for each case, but the command tag keeps running across cases, so
 * each case measures tags from its own starting value.
 */
#include "link/command_exchange.h"

#include <gtest/gtest.h>

#include <deque>

#include "link/packet.h"
#include "tests/link/link_fixture.h"

namespace upg::test {
namespace {

using Bytes = std::vector<uint8_t>;

// What the scripted box does with one command frame.
enum class Act { Silent, Done, Done2, Executed, Fail, FailBadLength, WrongTag, Data, ShortData, NumberPacket, OddCode };
// One scripted reaction to one command frame; number is read only by Act::Fail, where it becomes
// the failure number in the status frame.
struct Answer {
  Act act;
  uint32_t number = 0;
};

class ExchangeTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // Runs for every frame the host writes. The frame is recorded before the script is checked, so
    // attempts that get no answer still count. Once the script runs out, later frames get no
    // reply, just as with Silent.
    port_.onHostFrame = [this](FakePort& p, const LineFrame& f) {
      frames_.push_back(f);
      if (script_.empty()) return;
      const Answer a = script_.front();
      script_.pop_front();
      // The reply arrives 5 ms of virtual time after the frame; for Silent, Reply gives no bytes,
      // so nothing arrives and the attempt times out.
      p.reply(Reply(a, f.tag), 5);
    };
  }

  // Most acts echo the frame's tag so the reply belongs to this command; WrongTag uses tag - 1,
  // which belongs to an earlier command. FailBadLength is a type-3 frame whose payload is 6 bytes
  // instead of a status payload's 5. ShortData is a type-1 frame with 2 bytes, fewer than the
  // 4-byte number a data payload starts with. OddCode carries status code 5, which no case counts
  // as success.
  static Bytes Reply(const Answer& a, uint32_t tag) {
    switch (a.act) {
      case Act::Silent: return {};
      case Act::Done: return StatusFrame(tag, 0);
      case Act::Done2: return StatusFrame(tag, 2);
      case Act::Executed: return StatusFrame(tag, 3);
      case Act::Fail: return StatusFrame(tag, 1, a.number);
      case Act::FailBadLength: return EncodeFrame(3, tag, Bytes{0, 0, 0, 0, 0, 0});
      case Act::WrongTag: return StatusFrame(tag - 1, 0);
      case Act::Data: return DataFrame(tag, 1, Bytes{'3', '.', '0'});
      case Act::ShortData: return EncodeFrame(1, tag, Bytes{0, 1});
      case Act::NumberPacket: return EncodeFrame(2, tag, Bytes{0, 0, 0, 1});
      case Act::OddCode: return StatusFrame(tag, 5, 0);
    }
    return {};
  }

  // Replaces any answers left over from the previous case.
  void Script(std::vector<Answer> answers) { script_.assign(answers.begin(), answers.end()); }
  static std::vector<Answer> Times(int n, Answer a) { return std::vector<Answer>(size_t(n), a); }

  std::deque<Answer> script_;
  std::vector<LineFrame> frames_;
};

// answers holds one entry per attempt; code is what the call must return.
struct ExchangeCase {
  const char* name;
  std::vector<Answer> answers;
  ResultCode code;
  std::vector<std::string> logged;  // "E<code>" stands for the error line of that code
};

// The error line as the technician sees it: the code's text with its CR LF
// (nothing for a code without text), then the command.
std::string ErrorLine(ResultCode code, const char* command) {
  const auto text = MessageText(code);
  // MessageText gives nothing for a code without text. For the code 41 case the line becomes
  // "\r\n->Error: in execute command:burn\r Retry.", with nothing between "Error:" and " in".
  return "\r\n->Error:" + (text ? *text + "\r\n" : std::string()) + " in execute command:" + command + " Retry.";
}

std::vector<std::string> Expand(const std::vector<std::string>& logged, const char* command) {
  std::vector<std::string> out;
  // Entries starting with 'E' become full error lines, e.g. "E27" goes through stoi("27") to
  // ErrorLine(27, command); "." and "OK" pass through unchanged.
  for (const auto& l : logged) out.push_back(l[0] == 'E' ? ErrorLine(std::stoi(l.substr(1)), command) : l);
  return out;
}

TEST_F(ExchangeTest, RunCommandRetriesAndLeavesItsTrail) {
  const char* cmd = "address 0\r";
  const std::vector<ExchangeCase> cases = {
      {"done at once", {{Act::Done}}, 0, {}},
      {"done with code 2", {{Act::Done2}}, 0, {}},
      {"silent then done", {{Act::Silent}, {Act::Done}}, 0, {"E27", "OK"}},
      {"silent five times", Times(5, {Act::Silent}), rc::kNoPacket, {"E27", ".", ".", ".", "."}},
      {"box code ends at once", {{Act::Fail, 0x10003}}, 0x10003, {}},
      {"small number retried", Times(5, {Act::Fail, 8}), rc::kTimeout, {"E8", ".", ".", ".", "."}},
      {"number 0 is a failure", Times(5, {Act::Fail, 0}), rc::kTargetError, {"E10", ".", ".", ".", "."}},
      {"number 0 then done", {{Act::Fail, 0}, {Act::Done}}, 0, {"E10", "OK"}},
      {"wrong length", Times(5, {Act::FailBadLength}), rc::kPacketNotRecognized, {"E32", ".", ".", ".", "."}},
      {"old tag then done", {{Act::WrongTag}, {Act::Done}}, 0, {"E32", "OK"}},
      {"data is not a status", Times(5, {Act::Data}), rc::kPacketNotRecognized, {"E32", ".", ".", ".", "."}},
      {"unknown number has empty text", Times(5, {Act::Fail, 41}), 41, {"E41", ".", ".", ".", "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log().clear();
    frames_.clear();
    Script(c.answers);
    // RunCommand takes one new tag for all its attempts, so every frame must carry tagBefore + 1,
    // with the sequence byte counting 0, 1, 2 across re-sends.
    const uint32_t tagBefore = CurrentCommandTag();
    // Sentinel value; the status is not checked here, only that writing through the pointer is
    // harmless.
    uint8_t status = 0xEE;
    EXPECT_EQ(RunCommand(cmd, 1000, &status), c.code);
    EXPECT_EQ(log(), Expand(c.logged, cmd));
    // Attempts stop at the first accepted reply and never exceed five. "silent then done" has 2
    // answers and gives 2 frames; "box code ends at once" has 1 answer, so that failure number is
    // not retried.
    const size_t attempts = std::min<size_t>(c.answers.size(), 5);
    ASSERT_EQ(frames_.size(), attempts);
    for (size_t i = 0; i < frames_.size(); ++i) {
      EXPECT_EQ(frames_[i].tag, tagBefore + 1);
      EXPECT_EQ(frames_[i].sequenceByte, i);
      EXPECT_EQ(frames_[i].text(), cmd);
    }
  }
}

TEST_F(ExchangeTest, ErrorLineForUnknownNumberHasEmptyMessage) {
  Script(Times(5, {Act::Fail, 41}));
  // Five failures with number 41 make sure the first logged line is the error line and not "OK".
  RunCommand("burn\r", 2000, nullptr);
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log()[0], "\r\n->Error: in execute command:burn\r Retry.");
}

TEST_F(ExchangeTest, RunCommandStoresTheStatusByte) {
  // Status code 2 counts as success just like 0, and the raw code is passed back through the
  // status pointer.
  Script({{Act::Done2}});
  uint8_t status = 0xEE;
  ASSERT_EQ(RunCommand("burn\r", 2000, &status), 0);
  EXPECT_EQ(status, 2);
}

struct DataCase {
  const char* name;
  std::vector<Answer> answers;
  ResultCode code;
  std::vector<std::string> logged;
  // Compared with how far CurrentCommandTag moves during the call.
  int newTags;  // how many different tags the attempts used
};

// A code-3 (executed) reply makes the next attempt use a new tag and logs nothing. In "silent then
// executed", attempt 1 times out and logs E27, attempt 2 gets code 3 and moves to a second tag,
// and attempts 3 to 5 time out under that tag. That gives 2 tags but only four log lines for five
// attempts.
TEST_F(ExchangeTest, RunDataCommandJudgesRepliesAndRenewsTagAfterCode3) {
  const char* cmd = "version\r";
  const std::vector<DataCase> cases = {
      {"data at once", {{Act::Data}}, 0, {}, 1},
      {"executed then data", {{Act::Executed}, {Act::Data}}, 0, {"OK"}, 2},
      {"executed five times", Times(5, {Act::Executed}), rc::kCommandExecuted, {}, 5},
      {"silent then executed", {{Act::Silent}, {Act::Executed}, {Act::Silent}, {Act::Silent}, {Act::Silent}},
       rc::kNoPacket, {"E27", ".", ".", "."}, 2},
      {"silent, executed last", {{Act::Silent}, {Act::Silent}, {Act::Silent}, {Act::Silent}, {Act::Executed}},
       rc::kCommandExecuted, {"E27", ".", ".", "."}, 1},
      {"box code", {{Act::Fail, 0x10002}}, 0x10002, {}, 1},
      {"number 0 is a failure", Times(5, {Act::Fail, 0}), rc::kTargetError, {"E10", ".", ".", ".", "."}, 1},
      {"payload shorter than a number", Times(5, {Act::ShortData}), rc::kPacketNotRecognized,
       {"E32", ".", ".", ".", "."}, 1},
      {"old tag", Times(5, {Act::WrongTag}), rc::kPacketNotRecognized, {"E32", ".", ".", ".", "."}, 1},
      {"odd status code", {{Act::OddCode}, {Act::Data}}, 0, {"E32", "OK"}, 1},
      {"number packet", {{Act::NumberPacket}, {Act::Data}}, 0, {"E32", "OK"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log().clear();
    frames_.clear();
    Script(c.answers);
    const uint32_t tagBefore = CurrentCommandTag();
    uint32_t length = 0;
    // A successful reply fills buffer with the data payload: the 4-byte number DataFrame puts
    // first, then the text "3.0". That is 4 + 3 = 7 bytes, which is why the text is read from
    // offset 4.
    uint8_t buffer[kPacketPayloadSize] = {};
    EXPECT_EQ(RunDataCommand(cmd, 1000, nullptr, &length, buffer), c.code);
    EXPECT_EQ(log(), Expand(c.logged, cmd));
    EXPECT_EQ(CurrentCommandTag(), tagBefore + uint32_t(c.newTags));
    if (c.code == 0) {
      EXPECT_EQ(length, 7u);
      EXPECT_EQ(std::string(buffer + 4, buffer + 7), "3.0");
    }
    // A new tag always starts at sequence byte 0, a re-send raises it.
    for (size_t i = 1; i < frames_.size(); ++i) {
      // Consecutive frames with the same tag are re-sends; otherwise the tag must go up by exactly
      // one.
      if (frames_[i].tag == frames_[i - 1].tag) {
        EXPECT_EQ(frames_[i].sequenceByte, frames_[i - 1].sequenceByte + 1);
      } else {
        EXPECT_EQ(frames_[i].tag, frames_[i - 1].tag + 1);
        EXPECT_EQ(frames_[i].sequenceByte, 0);
      }
    }
  }
}

// Requery re-asks about the current command: it never advances the tag and logs nothing, even when
// it fails. The RunCommand before it uses one tag with sequence byte 0.
TEST_F(ExchangeTest, RequeryKeepsTheTagAndLogsNothing) {
  Script({{Act::Executed}});
  ASSERT_EQ(RunCommand("burn\r", 2000, nullptr), 0);
  const uint32_t tag = CurrentCommandTag();
  const struct { const char* name; std::vector<Answer> answers; ResultCode code; } cases[] = {
      {"silent then done", {{Act::Silent}, {Act::Done}}, 0},
      {"number 0 every time", Times(5, {Act::Fail, 0}), rc::kTargetError},
      {"box code", {{Act::Fail, 0x10004}}, 0x10004},
      {"silent", Times(5, {Act::Silent}), rc::kNoPacket},
  };
  // The sequence byte keeps rising across all requery cases without being reset; uint8_t makes the
  // expected value wrap the same way the byte does.
  uint8_t lastSeq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log().clear();
    frames_.clear();
    Script(c.answers);
    EXPECT_EQ(RequeryCommand("burn\r", 2000, nullptr), c.code);
    EXPECT_TRUE(log().empty());
    for (const auto& f : frames_) {
      EXPECT_EQ(f.tag, tag);
      EXPECT_EQ(f.sequenceByte, uint8_t(lastSeq + 1));
      lastSeq = f.sequenceByte;
    }
  }
}

}  // namespace
}  // namespace upg::test
