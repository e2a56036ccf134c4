/*
 * Tests protocol-2 raw downloads. The host types "transferraw <n>" and, once the box answers,
 * sends blocks of up to 1024 bytes, each followed by a big-endian CRC, with one answer letter per
 * block. DownloadP2Box keeps only the blocks it accepted, so `stored` must equal the source at the
 * end. The table checks how many rejections a block may take and what an unknown letter or a
 * refused command returns.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ops/transfers.h"
#include "tests/ops/p2_box.h"

namespace upg::test {
namespace {

// Stores blocks whose CRC matches; answers each block with the next letter of
// `answers` (then 'O'). A block with a bad CRC is answered 'E'.
class DownloadP2Box : public P2BoxTest {
 protected:
  void SetUp() override {
    P2BoxTest::SetUp();
    onCommand = [this](const std::string& text) {
      // The total is the number after the command word, e.g. 2500 from "transferraw 2500".
      total = std::stoul(text.substr(std::string("transferraw ").size()));
      Reply(std::string(1, firstAnswer));
    };
    onRaw = [this]() {
      // The expected size comes from what is already stored, so a rejected block is expected again
      // at full size; the third block of 2500 is 2500 - 2048 = 452.
      const size_t block = std::min<size_t>(1024, total - stored.size());
      // Bytes can arrive over several calls, so nothing is judged until the block and its 4 CRC
      // bytes are all here.
      if (raw.size() < block + 4) return;
      const auto data = Take(block);
      const auto crc = Take(4);
      blockSizes.push_back(block);
      char letter = 'O';
      if (!answers.empty()) {
        letter = answers.front();
        answers.erase(answers.begin());
      }
      if (GetBe32(crc.data()) != CrcOf(data)) letter = 'E';
      if (letter == 'O') stored.insert(stored.end(), data.begin(), data.end());
      Reply(std::string(1, letter));
    };
  }

  char firstAnswer = 'O';
  std::string answers;
  size_t total = 0;
  std::vector<size_t> blockSizes;
  std::vector<uint8_t> stored;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 1);
  return v;
}

TEST_F(DownloadP2Box, BlocksOf1024WithCrcAndPercentages) {
  const auto data = Pattern(2500);
  ASSERT_EQ(Download(data.data(), 2500, &RecordProgress, &ReadCancel), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"transferraw 2500\r"});
  EXPECT_EQ(blockSizes, (std::vector<size_t>{1024, 1024, 452}));
  EXPECT_EQ(stored, data);
  // These are the bytes sent times 100 over 2500, rounded down: 102400 / 2500 gives 40, 204800 /
  // 2500 gives 81, then 100.
  EXPECT_EQ(g_progress, (std::vector<int>{40, 81, 100}));
  EXPECT_EQ(LastTransferStats().lineBytes, 2500u);
  EXPECT_FALSE(LastTransferStats().packed);
}

struct P2DownloadCase {
  const char* name;
  char firstAnswer;
  const char* answers;
  ResultCode result;
  size_t blocksSent;
};

class P2DownloadCases : public DownloadP2Box, public ::testing::WithParamInterface<P2DownloadCase> {};

TEST_P(P2DownloadCases, RejectionsAndEndings) {
  const P2DownloadCase& c = GetParam();
  firstAnswer = c.firstAnswer;
  answers = c.answers;
  const auto data = Pattern(2500);
  EXPECT_EQ(Download(data.data(), 2500, &RecordProgress, &ReadCancel), c.result);
  EXPECT_EQ(blockSizes.size(), c.blocksSent);
  if (c.result == rc::kSuccess) {
    EXPECT_EQ(stored, data);
  }
}

// A block rejected four times is sent a fifth time (1 + 5 + 1 = 7 sends). A fifth rejection ends
// the download after 6 sends. Rejections count per block, so four on each of 3 blocks still
// succeeds in 15 sends.
INSTANTIATE_TEST_SUITE_P(
    Table, P2DownloadCases,
    ::testing::Values(P2DownloadCase{"FourRejectionsThenAccepted", 'O', "OEEEEO", rc::kSuccess, 7},
                      P2DownloadCase{"FiveRejectionsInARow", 'O', "OEEEEE", rc::kOverrunRetries, 6},
                      P2DownloadCase{"RejectionsOfDifferentBlocksDoNotAddUp", 'O', "EEEEOEEEEOEEEEO",
                                     rc::kSuccess, 15},
                      P2DownloadCase{"UnknownLetter", 'O', "OX", rc::kNotRecognized, 2},
                      P2DownloadCase{"CommandRefused", 'E', "", rc::kTargetError, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadP2Box, SilentBoxAfterBlockIsTimeout) {
  onRaw = nullptr;
  const auto data = Pattern(100);
  EXPECT_EQ(Download(data.data(), 100, &RecordProgress, &ReadCancel), rc::kTimeout);
}

TEST_F(DownloadP2Box, CancelIsPolledPerBlock) {
  g_cancel = [this]() { return blockSizes.size() >= 1 ? 1 : 0; };
  const auto data = Pattern(2500);
  EXPECT_EQ(Download(data.data(), 2500, &RecordProgress, &ReadCancel), rc::kUserCancelled);
  EXPECT_EQ(blockSizes.size(), 1u);
}

}  // namespace
}  // namespace upg::test
