#include <gtest/gtest.h>

#include "image/chunk_table.h"
#include "ops/target_query.h"
#include "tests/ops/p2_box.h"
#include "tests/ops/p3_box.h"

namespace upg::test {
namespace {

// Flash size code, type byte, then `chunks` 128-byte headers.
std::vector<uint8_t> ChunkTableBytes(int chunks) {
  std::vector<uint8_t> t = {0x04, 0x01};
  for (int i = 0; i < chunks; ++i) {
    ChunkInfo c;
    c.id = 0xE3000010u + uint32_t(i);
    c.length = 1000 * uint32_t(i + 1);
    c.nextOffset = 0x10000;
    std::snprintf(c.name, sizeof c.name, "chunk%d", i);
    uint8_t header[kChunkHeaderSize];
    MakeChunkHeader(c, header);
    t.insert(t.end(), header, header + kChunkHeaderSize);
  }
  return t;
}

class QueryP3 : public P3BoxTest {
 protected:
  void SetUp() override {
    P3BoxTest::SetUp();
    onCommand = [this](const LineFrame& f) {
      if (f.text() == "version\r") Reply(DataFrame(f.tag, 0, versionBytes));
      if (f.text() == "chunk\r") Reply(DataFrame(f.tag, 0, ChunkTableBytes(2)));
    };
  }
  std::vector<uint8_t> versionBytes = {0, 0, 0, 0x30};
};

TEST_F(QueryP3, VersionThenChunks) {
  uint32_t version = 0;
  TargetChunkTable table;
  ASSERT_EQ(QueryTarget(&version, table), rc::kSuccess);
  EXPECT_EQ(commands, (std::vector<std::string>{"version\r", "chunk\r"}));
  EXPECT_EQ(version, 0x30u);
  EXPECT_EQ(table.chunkCount, 2u);
  EXPECT_EQ(table.chunks[1].id, 0xE3000011u);
}

// The wait for the chunk table's reply covers the command and the reply's
// start; the table itself has its own limit once its header is in. A box
// that says nothing at 1200 bit/s is given up after five attempts of the
// box's own 5 s, not after five waits stretched for a 2 KiB table.
TEST_F(QueryP3, ASilentBoxAtALowRateIsWaitedForByTheBoxsOwnTime) {
  PortClose();
  OpenLine(1200, 2);
  onCommand = nullptr;
  TargetChunkTable table;
  const uint64_t start = clock.nowMs();
  EXPECT_NE(QueryChunks(table), rc::kSuccess);
  EXPECT_EQ(commands.size(), 5u);
  EXPECT_GE(clock.nowMs() - start, 5u * 5000);
  EXPECT_LT(clock.nowMs() - start, 5u * 6000);
}

TEST_F(QueryP3, ShortVersionReplyIsRefusedAndChunksAreNotAsked) {
  versionBytes = {0, 0, 0};  // 4-byte number + 3 bytes: one short of a version
  uint32_t version = 77;
  TargetChunkTable table;
  EXPECT_EQ(QueryTarget(&version, table), rc::kPacketNotRecognized);
  EXPECT_EQ(version, 77u);
  EXPECT_EQ(commands, std::vector<std::string>{"version\r"});
}

// A protocol-2 box answering "version -r\r" with `prefix`, then the table
// bytes and their CRC (or a wrong one).
class QueryP2 : public P2BoxTest {
 protected:
  void SetUp() override {
    P2BoxTest::SetUp();
    onCommand = [this](const std::string&) {
      Reply(prefix);
      Reply(table);
      Reply(Be32Bytes(CrcOf(table) ^ (badCrc ? 1u : 0u)));
    };
  }
  std::vector<uint8_t> prefix;
  std::vector<uint8_t> table;
  bool badCrc = false;
};

struct P2QueryCase {
  const char* name;
  std::vector<uint8_t> prefix;
  int chunks;
  bool badCrc;
  ResultCode result;
  uint32_t version;
  uint32_t count;
};

class QueryP2Cases : public QueryP2, public ::testing::WithParamInterface<P2QueryCase> {};

TEST_P(QueryP2Cases, ReplyForms) {
  const P2QueryCase& c = GetParam();
  prefix = c.prefix;
  table = ChunkTableBytes(c.chunks);
  if (c.chunks < 0) table.clear();
  badCrc = c.badCrc;
  uint32_t version = 99;
  TargetChunkTable out;
  out.chunkCount = 5;
  EXPECT_EQ(QueryTarget(&version, out), c.result);
  EXPECT_EQ(commands, std::vector<std::string>{"version -r\r"});
  EXPECT_EQ(version, c.version);
  EXPECT_EQ(out.chunkCount, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryP2Cases,
    ::testing::Values(P2QueryCase{"Announced21", {0xB7, 0x21, 0x01, 0x02}, 2, false, rc::kSuccess, 33, 2},
                      P2QueryCase{"NoAnnouncement", {0x01, 0x02}, 2, false, rc::kSuccess, 0, 2},
                      P2QueryCase{"EmptyTable", {0x00, 0x00}, -1, false, rc::kSuccess, 0, 0},
                      P2QueryCase{"BadCrc", {0x01, 0x02}, 2, true, rc::kReadDataError, 0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryP2, TableLargerThanTheReplyBufferIsDrainedAndRefused) {
  table.assign(3000, 0x42);
  prefix = {0x0B, 0xB8};  // 3000
  uint32_t version = 0;
  TargetChunkTable out;
  EXPECT_EQ(QueryTargetP2(&version, out), rc::kTimeout);
  EXPECT_EQ(out.chunkCount, 0u);
  EXPECT_EQ(port.pendingReplyCount(), 0u);  // nothing left to spoil the next command
}

TEST_F(QueryP2, SilentOrMuteBox) {
  onCommand = nullptr;
  uint32_t version = 0;
  TargetChunkTable out;
  EXPECT_EQ(QueryTargetP2(&version, out), rc::kTimeout);
  typing = true;
  echo = false;
  EXPECT_EQ(QueryTargetP2(&version, out), rc::kSendCommandError);
}

}  // namespace
}  // namespace upg::test
