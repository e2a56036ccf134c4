/*
 * Checks protocol-2 text commands against the scripted box of P2BoxTest: `onCommand` supplies the
 * box's answer and `commands` records each line the host typed. One answer letter decides the
 * result, a missing echo fails the send, and Reboot waits for no answer.
 */
#include <gtest/gtest.h>

#include "ops/transfers.h"
#include "tests/ops/p2_box.h"

namespace upg::test {
namespace {

struct LetterCase {
  const char* name;
  const char* answer;  // what the box sends after the command ("" nothing)
  ResultCode result;
};

class P2LetterCommands : public P2BoxTest, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(P2LetterCommands, AddressAndMoveJudgeTheOneLetter) {
  const LetterCase& c = GetParam();
  // An empty answer makes Reply send nothing, which is what turns the NoAnswer case into a
  // timeout.
  onCommand = [&](const std::string&) { Reply(std::string(c.answer)); };
  EXPECT_EQ(SetAddress(4096), c.result);
  typing = true;
  // Numbers are typed in decimal: 0xE3000010 goes out as 3808428048 and 0x20000 as 131072.
  EXPECT_EQ(MoveChunk(0xE3000010u, 0x20000), c.result);
  EXPECT_EQ(commands, (std::vector<std::string>{"address 4096\r", "move 3808428048 131072\r"}));
}

INSTANTIATE_TEST_SUITE_P(Table, P2LetterCommands,
                         ::testing::Values(LetterCase{"Accepted", "O", rc::kSuccess},
                                           LetterCase{"OtherLetter", "E", rc::kTargetError},
                                           LetterCase{"NoAnswer", "", rc::kTimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(P2BoxTest, CommandWithoutEchoIsSendCommandError) {
  echo = false;
  EXPECT_EQ(SetAddress(0), rc::kSendCommandError);
  typing = true;
  EXPECT_EQ(Reboot(), rc::kSendCommandError);
}

TEST_F(P2BoxTest, RebootIsTypedAndNotAnswered) {
  EXPECT_EQ(Reboot(), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"reboot\r"});
}

// Version 0, as before any connect, is below 3 and so still gets the text command path.
TEST_F(P2BoxTest, VersionBelow3TakesProtocol2PathEvenBeforeConnect) {
  SetProtocolVersion(0);
  onCommand = [this](const std::string&) { Reply(std::string("O")); };
  EXPECT_EQ(SetAddress(0), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"address 0\r"});
}

}  // namespace
}  // namespace upg::test
