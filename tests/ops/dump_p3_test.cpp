#include <gtest/gtest.h>

#include <map>

#include "ops/transfers.h"
#include "tests/ops/p3_box.h"

namespace upg::test {
namespace {

// A box that answers "dump" with status 0, number packet 0 with the size
// packet and number k with 1 KiB of its flash (less for the last packet).
// `special` replaces the answer to chosen requests: "S" silence, "B" blank
// packet, "E<n>" error status n, "C3" status 3, "X<len>" a data packet of
// that many bytes instead of the proper size.
class DumpBox : public P3BoxTest {
 protected:
  void SetUp() override {
    P3BoxTest::SetUp();
    onCommand = [this](const LineFrame& f) { Reply(StatusFrame(f.tag, 0)); };
    onDataPhase = [this](const LineFrame& f) {
      if (f.type != 2) return;
      const uint32_t n = NumberOf(f);
      const int request = requests++;
      auto it = special.find(request);
      const std::string action = it == special.end() ? "" : it->second;
      if (action == "S") return;
      if (action == "C3") return Reply(StatusFrame(f.tag, 3));
      if (!action.empty() && action[0] == 'E') return Reply(StatusFrame(f.tag, 1, std::stoul(action.substr(1))));
      if (n == 0) {
        uint8_t size[4];
        PutBe32(size, announced);
        return Reply(DataFrame(f.tag, 0, size));
      }
      const size_t from = (n - 1) * 1024;
      size_t count = std::min<size_t>(1024, flash.size() > from ? flash.size() - from : 0);
      if (!action.empty() && action[0] == 'X') count = std::stoul(action.substr(1));
      if (action == "B") return Reply(BlankDataFrame(f.tag, n, static_cast<uint32_t>(count)));
      std::vector<uint8_t> data(count, 0x11);
      for (size_t i = 0; i < count && from + i < flash.size(); ++i) data[i] = flash[from + i];
      Reply(DataFrame(f.tag, n, data));
    };
  }

  void UseFlash(size_t n) {
    flash.resize(n);
    for (size_t i = 0; i < n; ++i) flash[i] = static_cast<uint8_t>(i * 13 + 5);
    announced = static_cast<uint32_t>(n);
  }

  ResultCode RunDump(size_t capacity) {
    // Room past capacity, filled with a guard value, shows any overrun.
    buffer.assign(capacity + 64, 0xA5);
    return Dump(buffer.data(), capacity, &size, &RecordProgress, &ReadCancel, 0x30080, 2500);
  }
  bool GuardIntact(size_t capacity) const {
    for (size_t i = capacity; i < buffer.size(); ++i) {
      if (buffer[i] != 0xA5) return false;
    }
    return true;
  }

  std::vector<uint8_t> flash;
  uint32_t announced = 0;
  std::map<int, std::string> special;  // request index -> answer
  int requests = 0;
  std::vector<uint8_t> buffer;
  int size = -1;
};

TEST_F(DumpBox, FillsExactlyTheAnnouncedBytes) {
  UseFlash(2500);
  ASSERT_EQ(RunDump(8192), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"dump 196736 2500\r"});
  EXPECT_EQ(size, 2500);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), buffer.begin()));
  EXPECT_EQ(buffer[2500], 0xA5);  // nothing beyond the announced bytes
  EXPECT_EQ(DataPhaseTrace(), "N0 N1 N2 N3");
  EXPECT_EQ(g_progress, (std::vector<int>{40, 81, 100}));
}

TEST_F(DumpBox, BlankPacketArrivesAsErasedFlash) {
  UseFlash(2500);
  special[2] = "B";  // request 2 is packet 2
  ASSERT_EQ(RunDump(8192), rc::kSuccess);
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 1024, buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 1024, buffer.begin() + 2048, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(flash.begin() + 2048, flash.end(), buffer.begin() + 2048));
}

struct DumpEndCase {
  const char* name;
  uint32_t announced;
  size_t capacity;
  std::map<int, std::string> special;
  ResultCode result;
  // The host refused the dump itself: the box must hear a cancel status, or
  // it would stay in its data phase.
  bool boxTold = false;
};

class DumpEnds : public DumpBox, public ::testing::WithParamInterface<DumpEndCase> {};

TEST_P(DumpEnds, EndsWithCodeAndNothingPastCapacity) {
  const DumpEndCase& c = GetParam();
  UseFlash(4096);
  announced = c.announced;
  special = c.special;
  EXPECT_EQ(RunDump(c.capacity), c.result);
  EXPECT_TRUE(GuardIntact(c.capacity));
  const std::string trace = DataPhaseTrace();
  EXPECT_EQ(trace.size() >= 2 && trace.substr(trace.size() - 2) == "S4", c.boxTold) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DumpEnds,
    ::testing::Values(
        DumpEndCase{"SizeZeroIsGenericError", 0, 4096, {}, rc::kGenericError},
        DumpEndCase{"SizeAboveCapacity", 3000, 2048, {}, rc::kDumpLenError, true},
        DumpEndCase{"SizeAboveInt", 0x80000000u, 4096, {}, rc::kDumpLenError, true},
        // 2000 announced and room for 2000, but the box sends two full packets.
        DumpEndCase{"PacketPastCapacity", 2000, 2000, {{2, "X1024"}}, rc::kDumpLenError, true},
        DumpEndCase{"RefusalNumberedZeroIsTargetError", 4096, 8192, {{2, "E0"}}, rc::kTargetError},
        DumpEndCase{"BoxCodeIsReturned", 4096, 8192, {{1, "E65539"}}, rc::kStbChunkNotFound},
        DumpEndCase{"SmallErrorNumberIsReturned", 4096, 8192, {{1, "E8"}}, rc::kTimeout},
        DumpEndCase{"Status3IsNotDumpAll", 4096, 8192, {{3, "C3"}}, rc::kStbNotDumpAll}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpBox, SilencesAreRetriedWithWarningDotsAndOk) {
  UseFlash(2500);
  special = {{2, "S"}, {3, "S"}, {4, "S"}, {5, "S"}};  // packet 2 four times
  ASSERT_EQ(RunDump(8192), rc::kSuccess);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), buffer.begin()));
  EXPECT_EQ(DataPhaseTrace(), "N0 N1 N2 N2 N2 N2 N2 N3");
  EXPECT_EQ(TransferLog(), (std::vector<std::string>{"\r\n->Warning:dump packet:2 Error! Retry.", ".", "OK"}));
}

TEST_F(DumpBox, CancelSendsCancelStatus) {
  UseFlash(2500);
  g_cancel = [this]() { return requests >= 2 ? 1 : 0; };
  EXPECT_EQ(RunDump(8192), rc::kUserCancelled);
  EXPECT_EQ(DataPhaseTrace(), "N0 N1 S4");
}

}  // namespace
}  // namespace upg::test
