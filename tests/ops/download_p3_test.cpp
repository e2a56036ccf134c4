/*
 * Drives protocol-3 downloads against DownloadBox, built on P3BoxTest. The host sends a `transfer`
 * command frame, then numbered data frames, which the box collects into `pieces` and answers from
 * a token script. The tests check the command text, with -z and the packed length when packing is
 * used. They also check the data-phase trace of data frames and number queries, progress, transfer
 * stats and the retry log. Box error codes, cancels and empty input must each end the download as
 * expected.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "compress/pack.h"
#include "ops/transfers.h"
#include "tests/ops/p3_box.h"

namespace upg::test {
namespace {

// Fixed-seed pseudo-random bytes: repeatable across runs, and the first test expects them to go
// unpacked.
std::vector<uint8_t> NoiseBytes(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The box's answers to the data-phase frames, one token per frame the host
// sends: A ack the number sent, W ack a wrong number, S say nothing,
// E<n> error status with number n, D all received. After the script: A.
class DownloadBox : public P3BoxTest {
 protected:
  void SetUp() override {
    P3BoxTest::SetUp();
    onCommand = [this](const LineFrame& f) { Reply(StatusFrame(f.tag, 0)); };
    // Only type 1 frames carry data, but every frame, whatever its type, takes one script token.
    onDataPhase = [this](const LineFrame& f) {
      if (f.type == 1) {
        const uint32_t n = NumberOf(f);
        // A new number appends a piece, and a repeated number replaces the last piece, so a resent
        // piece is stored once. The data is the payload after its first 4 bytes.
        if (n == pieces.size() + 1) pieces.emplace_back(f.payload.begin() + 4, f.payload.end());
        if (n == pieces.size()) pieces.back().assign(f.payload.begin() + 4, f.payload.end());
      }
      std::string token = "A";
      if (!script.empty()) {
        token = script.front();
        script.erase(script.begin());
      }
      const uint32_t n = NumberOf(f);
      if (token == "A") Reply(StatusFrame(f.tag, 0, n));
      if (token == "W") Reply(StatusFrame(f.tag, 0, n + 7));
      if (token == "D") Reply(StatusFrame(f.tag, 3));
      if (token[0] == 'E') Reply(StatusFrame(f.tag, 1, std::stoul(token.substr(1))));
    };
  }
  // Tokens are split on white space, e.g. "S A S" gives three answers.
  void SetScript(const std::string& tokens) {
    std::istringstream in(tokens);
    for (std::string t; in >> t;) script.push_back(t);
  }
  std::vector<uint8_t> Joined() const {
    std::vector<uint8_t> all;
    for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  std::vector<std::string> script;
  std::vector<std::vector<uint8_t>> pieces;
};

TEST_F(DownloadBox, UnpackableDataGoesInPiecesOf1024WithPercentages) {
  const auto data = NoiseBytes(2500);
  ASSERT_EQ(Download(data.data(), 2500, &RecordProgress, &ReadCancel), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"transfer 2500\r"});
  EXPECT_EQ(DataPhaseTrace(), "D1 D2 D3");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 1024u);
  EXPECT_EQ(pieces[1].size(), 1024u);
  EXPECT_EQ(pieces[2].size(), 452u);
  EXPECT_EQ(Joined(), data);
  EXPECT_EQ(g_progress, (std::vector<int>{40, 81, 100}));
  const TransferStats stats = LastTransferStats();
  EXPECT_EQ(stats.payloadBytes, 2500u);
  EXPECT_EQ(stats.lineBytes, 2500u);
  EXPECT_FALSE(stats.packed);
}

TEST_F(DownloadBox, PackableDataIsSentPackedAndProgressCountsLineBytes) {
  std::vector<uint8_t> data(60000);
  // Runs of 100 equal bytes cycling through 7 values, which pack far below the 60000 bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 100) % 7);
  std::vector<uint8_t> packed;
  ASSERT_EQ(PackForTransfer(data.data(), 60000, packed), rc::kSuccess);
  ASSERT_LT(packed.size(), 3000u);  // a couple of pieces at most

  ASSERT_EQ(Download(data.data(), 60000, &RecordProgress, &ReadCancel), rc::kSuccess);
  ASSERT_EQ(commands.size(), 1u);
  // The packed command names the unpacked length first, then the packed length.
  EXPECT_EQ(commands[0], "transfer -z 60000 " + std::to_string(packed.size()) + "\r");
  EXPECT_EQ(Joined(), packed);  // the box gets the packed stream unchanged
  EXPECT_EQ(g_progress.back(), 100);
  // There is one progress entry per 1024-byte piece of the packed stream, e.g. 2100 packed bytes
  // give 3 entries.
  EXPECT_EQ(g_progress.size(), (packed.size() + 1023) / 1024);
  const TransferStats stats = LastTransferStats();
  EXPECT_EQ(stats.payloadBytes, 60000u);
  EXPECT_EQ(stats.lineBytes, packed.size());
  EXPECT_TRUE(stats.packed);
}

struct MissCase {
  const char* name;
  const char* script;  // box answers, one per host frame
  ResultCode result;
  const char* trace;   // what the host sent in the data phase
  std::vector<std::string> log;
};

const std::string kWarn1 = "\r\n->Warning:download packet:1 Error! Retry.";
const std::string kWarn3 = "\r\n->Warning:download packet:3 Error! Retry.";

class DownloadMisses : public DownloadBox, public ::testing::WithParamInterface<MissCase> {};

TEST_P(DownloadMisses, RetriesAndLogTrail) {
  const MissCase& c = GetParam();
  SetScript(c.script);
  const auto data = NoiseBytes(2500);
  EXPECT_EQ(Download(data.data(), 2500, &RecordProgress, &ReadCancel), c.result);
  EXPECT_EQ(DataPhaseTrace(), c.trace);
  EXPECT_EQ(TransferLog(), c.log);
  if (c.result == rc::kSuccess && pieces.size() == 3) {
    EXPECT_EQ(Joined(), data);  // retries never garble what the box stores
  }
}

// S is silence, after which the host asks by number (N), and W makes the host resend the data.
// Error numbers 8 and 0 count as misses, while 65539 ends the download with that code. Misses add
// up across packets: the warning naming the current packet comes at the third miss, a dot at each
// later one, and OK after the packet goes through.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadMisses,
    ::testing::Values(
        MissCase{"WrongNumberResendsData", "W", 0, "D1 D1 D2 D3", {}},
        MissCase{"TimeoutAsksByNumber", "S", 0, "D1 N1 D2 D3", {}},
        MissCase{"AckAfterNumberQueryMovesOn", "S S", 0, "D1 N1 N1 D2 D3", {}},
        MissCase{"SmallErrorNumberIsAMiss", "E8", 0, "D1 N1 D2 D3", {}},
        MissCase{"ErrorNumberZeroIsAMiss", "E0", 0, "D1 N1 D2 D3", {}},
        MissCase{"BoxCodeEndsAtOnce", "A E65539", 65539, "D1 D2", {}},
        MissCase{"WarningAtThirdMissDotsThenOk", "S S S S", 0, "D1 N1 N1 N1 N1 D2 D3",
                 {kWarn1, ".", "OK"}},
        MissCase{"MissesSpreadOverPacketsAddUp", "S A S A S", 0, "D1 N1 D2 N2 D3 N3",
                 {kWarn3, "OK"}},
        MissCase{"AllReceivedStatusEndsEarly", "A D", 0, "D1 D2", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadBox, CancelInDataPhaseSendsCancelStatusThenReturns6) {
  g_cancel = [this]() { return frames.size() >= 2 ? 1 : 0; };  // after the command and piece 1
  const auto data = NoiseBytes(2500);
  EXPECT_EQ(Download(data.data(), 2500, &RecordProgress, &ReadCancel), rc::kUserCancelled);
  // After the cancel the host sends status 4 (S4) and no further data.
  EXPECT_EQ(DataPhaseTrace(), "D1 S4");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().payload, (std::vector<uint8_t>{4, 0, 0, 0, 0}));
}

// Cancel is read while the 200000 equal bytes are being packed, so not even the command frame goes
// out.
TEST_F(DownloadBox, CancelWhilePackingSendsNothing) {
  g_cancel = []() { return 1; };
  std::vector<uint8_t> data(200000, 0x5A);
  EXPECT_EQ(Download(data.data(), 200000, &RecordProgress, &ReadCancel), rc::kUserCancelled);
  EXPECT_TRUE(frames.empty());
}

TEST_F(DownloadBox, RefusedTransferCommandIsReturnedWithoutData) {
  // The box refuses the command with error status number 0x10001. That code comes back as
  // kStbAddressOverflow, and no data phase starts.
  onCommand = [this](const LineFrame& f) { Reply(StatusFrame(f.tag, 1, 0x10001)); };
  const auto data = NoiseBytes(100);
  EXPECT_EQ(Download(data.data(), 100, &RecordProgress, &ReadCancel), rc::kStbAddressOverflow);
  EXPECT_EQ(DataPhaseTrace(), "");
}

TEST_F(DownloadBox, EmptyDownloadSendsOnlyTheCommand) {
  // A null source with length 0 is accepted: the command carries 0 and no frames follow.
  EXPECT_EQ(Download(nullptr, 0, &RecordProgress, &ReadCancel), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"transfer 0\r"});
  EXPECT_EQ(DataPhaseTrace(), "");
}

}  // namespace
}  // namespace upg::test
