#include <gtest/gtest.h>

#include <set>

#include "ops/transfers.h"
#include "tests/ops/p2_box.h"

namespace upg::test {
namespace {

uint32_t LeFieldCheck(uint32_t v) {
  std::vector<uint8_t> b = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return CrcOf(b);
}

// A numbered-packet dump box. For every 'H' it sends the next planned
// packet's header (with checks from version 33), on 'G' (or at once before
// 33) the body, then waits for the 9-byte reply: 'O' moves on, 'E' repeats.
class DumpP2Box : public P2BoxTest {
 protected:
  struct Planned {
    uint32_t index;
    uint32_t length;
    bool blank = false;
    bool bigEndianChecks = false;  // the checks over the wrong byte order
    bool headerLost = false;       // the header never reaches the host, once
  };

  void SetUp() override {
    P2BoxTest::SetUp();
    onCommand = [this](const std::string&) {
      if (announceTotal) Reply(Be32Bytes(totalToAnnounce));
    };
    onRaw = [this]() {
      while (!raw.empty()) {
        if (state == kWaitReply) {
          if (raw.size() < 9) return;
          const auto reply = Take(9);
          replies.push_back(std::string(1, char(reply[0])) + std::to_string(GetBe32(&reply[1])));
          EXPECT_EQ(GetBe32(&reply[5]), CrcOf(std::vector<uint8_t>(reply.begin(), reply.begin() + 5)));
          if (reply[0] == 'O') ++next;
          state = kWaitHeaderRequest;
          continue;
        }
        const uint8_t letter = Take(1)[0];
        if (state == kWaitHeaderRequest && letter == 'H') {
          SendHeader();
        } else if (state == kWaitHeaderAnswer) {
          if (letter == 'G') {
            SendBody();
          } else {
            ++headerRejects;
            if (next < plan.size()) plan[next].bigEndianChecks = false;  // send it right next time
            state = kWaitHeaderRequest;
          }
        }
      }
    };
  }

  void SendHeader() {
    if (next >= plan.size()) return;
    Planned& p = plan[next];
    // Lost on the line: the box goes on as if the host had it.
    const bool lost = p.headerLost;
    p.headerLost = false;
    std::vector<uint8_t> h = Be32Bytes(p.index);
    const auto len = Be32Bytes(p.length);
    h.insert(h.end(), len.begin(), len.end());
    if (ProtocolVersionP2() >= 33) {
      const auto c1 = Be32Bytes(p.bigEndianChecks ? CrcOf(Be32Bytes(p.index)) : LeFieldCheck(p.index));
      const auto c2 = Be32Bytes(p.bigEndianChecks ? CrcOf(Be32Bytes(p.length)) : LeFieldCheck(p.length));
      h.insert(h.end(), c1.begin(), c1.end());
      h.insert(h.end(), c2.begin(), c2.end());
      if (!lost) Reply(h);
      state = kWaitHeaderAnswer;
    } else {
      if (!lost) Reply(h);
      SendBody();
    }
  }

  void SendBody() {
    const Planned& p = plan[next];
    std::vector<uint8_t> body;
    if (p.blank) {
      body = {'B', 'L', 'A', 'N', 'K', 'P', 'C', 'K'};
    } else {
      // A header pointing outside the flash still gets a body of its length.
      const size_t from = std::min(size_t(p.index) * 1024, flash.size());
      body.assign(flash.begin() + from, flash.begin() + std::min(from + p.length, flash.size()));
      body.resize(p.length, 0x3C);
    }
    const auto crc = Be32Bytes(CrcOf(body));
    body.insert(body.end(), crc.begin(), crc.end());
    Reply(body);
    state = kWaitReply;
  }

  void UseFlash(size_t n) {
    flash.resize(n + 2048);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + 3);
    totalToAnnounce = static_cast<uint32_t>(n);
    plan.clear();
    for (uint32_t k = 0; k * 1024 < n; ++k) plan.push_back({k, std::min<uint32_t>(1024, uint32_t(n) - k * 1024)});
  }

  ResultCode RunDump(size_t capacity, uint32_t asked) {
    buffer.assign(capacity + 64, 0xA5);
    return Dump(buffer.data(), capacity, &size, &RecordProgress, &ReadCancel, 0x100, asked);
  }
  // A box of this version back at its command line, with a fresh plan over
  // n bytes of flash: for tests that dump once per version.
  void FreshBox(uint32_t version, size_t n) {
    SetProtocolVersion(version);
    announceTotal = version <= 32;
    UseFlash(n);
    typing = true;
    next = 0;
    state = kWaitHeaderRequest;
    replies.clear();
    headerRejects = 0;
  }
  bool Matches(size_t n) const { return std::equal(flash.begin(), flash.begin() + n, buffer.begin()); }
  bool GuardIntact(size_t capacity) const {
    return std::all_of(buffer.begin() + capacity, buffer.end(), [](uint8_t b) { return b == 0xA5; });
  }

  enum State { kWaitHeaderRequest, kWaitHeaderAnswer, kWaitReply };
  State state = kWaitHeaderRequest;
  std::vector<uint8_t> flash;
  std::vector<Planned> plan;
  size_t next = 0;
  bool announceTotal = true;
  uint32_t totalToAnnounce = 0;
  int headerRejects = 0;
  std::vector<std::string> replies;
  std::vector<uint8_t> buffer;
  int size = -1;
};

TEST_F(DumpP2Box, Version32ReadsTheTotalAndFillsIt) {
  UseFlash(2500);
  ASSERT_EQ(RunDump(8192, 2500), rc::kSuccess);
  EXPECT_EQ(commands, std::vector<std::string>{"dump 256 2500\r"});
  EXPECT_EQ(size, 2500);
  EXPECT_TRUE(Matches(2500));
  EXPECT_EQ(buffer[2500], 0xA5);
  EXPECT_EQ(replies, (std::vector<std::string>{"O0", "O1", "O2"}));
  EXPECT_EQ(g_progress, (std::vector<int>{40, 81, 100}));
}

TEST_F(DumpP2Box, Version33TakesTheAskedLengthWithoutReadingATotal) {
  SetProtocolVersion(33);
  UseFlash(2500);
  announceTotal = false;
  ASSERT_EQ(RunDump(8192, 2500), rc::kSuccess);
  EXPECT_EQ(size, 2500);
  EXPECT_TRUE(Matches(2500));
  EXPECT_EQ(headerRejects, 0);
}

TEST_F(DumpP2Box, Version33AskedZeroReadsTheTotal) {
  SetProtocolVersion(33);
  UseFlash(1500);
  ASSERT_EQ(RunDump(8192, 0), rc::kSuccess);
  EXPECT_EQ(size, 1500);
  EXPECT_TRUE(Matches(1500));
}

TEST_F(DumpP2Box, HeaderChecksOverBigEndianBytesAreRejectedWithH) {
  SetProtocolVersion(33);
  UseFlash(2500);
  announceTotal = false;
  plan[1].bigEndianChecks = true;
  ASSERT_EQ(RunDump(8192, 2500), rc::kSuccess);
  EXPECT_EQ(headerRejects, 1);
  EXPECT_TRUE(Matches(2500));
}

TEST_F(DumpP2Box, ABoxSendingOnlyGarbledHeadersEndsWith8) {
  SetProtocolVersion(33);
  UseFlash(2048);
  announceTotal = false;
  for (auto& p : plan) p.bigEndianChecks = true;
  onRaw = [this]() {
    while (!raw.empty()) {
      const uint8_t letter = Take(1)[0];
      if (letter == 'H') {
        plan[next].bigEndianChecks = true;  // never sent right
        SendHeader();
      }
    }
  };
  const uint64_t t0 = clock.nowMs();
  EXPECT_EQ(RunDump(8192, 2048), rc::kTimeout);
  EXPECT_GE(clock.nowMs() - t0, kTransferStallLimitMs);
}

TEST_F(DumpP2Box, BlankMarkerFillsErasedBytes) {
  UseFlash(2500);
  plan[1].blank = true;
  ASSERT_EQ(RunDump(8192, 2500), rc::kSuccess);
  EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 1024, buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + 1024, buffer.begin() + 2048, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(flash.begin() + 2048, flash.begin() + 2500, buffer.begin() + 2048));
}

struct ShortTailCase {
  uint32_t total;  // the last packet holds total % 1024 bytes
  bool blank;
};

class DumpP2ShortTail : public DumpP2Box, public ::testing::WithParamInterface<ShortTailCase> {};

TEST_P(DumpP2ShortTail, FinalPacketShorterThanTheMarkerIsReadRight) {
  const ShortTailCase& c = GetParam();
  UseFlash(c.total);
  plan.back().blank = c.blank;
  ASSERT_EQ(RunDump(8192, c.total), rc::kSuccess);
  EXPECT_EQ(replies.back(), "O" + std::to_string(c.total / 1024));
  EXPECT_TRUE(Matches(1024));
  const uint8_t* tail = buffer.data() + 1024;
  for (uint32_t i = 0; i < c.total - 1024; ++i) {
    ASSERT_EQ(tail[i], c.blank ? 0xFF : flash[1024 + i]) << "byte " << i;
  }
  EXPECT_EQ(buffer[c.total], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Table, DumpP2ShortTail,
                         ::testing::Values(ShortTailCase{1025, false}, ShortTailCase{1027, false},
                                           ShortTailCase{1031, false}, ShortTailCase{1035, false},
                                           ShortTailCase{1036, false}, ShortTailCase{1025, true},
                                           ShortTailCase{1030, true}, ShortTailCase{1034, true}));

TEST_F(DumpP2Box, RepeatedPacketIsStoredAgainButCountedOnce) {
  UseFlash(2500);
  // The box sends packet 0 twice (our first 'O' reached it garbled).
  plan.insert(plan.begin() + 1, plan[0]);
  ASSERT_EQ(RunDump(8192, 2500), rc::kSuccess);
  EXPECT_EQ(replies, (std::vector<std::string>{"O0", "O0", "O1", "O2"}));
  EXPECT_TRUE(Matches(2500));  // packet 2 was not skipped
}

struct BadHeaderCase {
  const char* name;
  uint32_t index;
  uint32_t length;
  size_t capacity;
};

class DumpP2BadHeader : public DumpP2Box, public ::testing::WithParamInterface<BadHeaderCase> {};

// Before 2.1 nothing checks a header, so one that cannot be taken is most
// likely a line fault: it is refused with 'E' for the packet we wait for and
// asked for again; a box that keeps sending it ends the dump with 14.
TEST_P(DumpP2BadHeader, Version32AsksAgainThenEndsWith14WithoutWritingPastTheBuffer) {
  const BadHeaderCase& c = GetParam();
  UseFlash(4096);
  plan[1] = {c.index, c.length};
  EXPECT_EQ(RunDump(c.capacity, 4096), rc::kDumpLenError);
  EXPECT_TRUE(GuardIntact(c.capacity));
  EXPECT_EQ(replies, (std::vector<std::string>{"O0", "E1", "E1", "E1", "E1", "E1"}));
}

TEST_P(DumpP2BadHeader, Version32TakesTheGoodHeaderThatComesNext) {
  const BadHeaderCase& c = GetParam();
  UseFlash(4096);
  const Planned good = plan[1];
  plan[1] = {c.index, c.length};
  plan.insert(plan.begin() + 2, good);
  // The refused packet is not the one sent again: the box moves on to the
  // good one, as after a line fault.
  onRaw = [this, inner = onRaw]() {
    if (state == kWaitReply && raw.size() >= 9 && raw[0] == 'E') ++next;
    inner();
  };
  ASSERT_EQ(RunDump(c.capacity < 4096 ? 8192 : c.capacity, 4096), rc::kSuccess);
  EXPECT_TRUE(Matches(4096));
}

// From 2.1 a header that passed its checks and still does not fit is the
// box's own fault: asking again would only bring it back.
TEST_P(DumpP2BadHeader, Version33EndsWith14AtOnce) {
  const BadHeaderCase& c = GetParam();
  SetProtocolVersion(33);
  announceTotal = false;
  UseFlash(4096);
  plan[1] = {c.index, c.length};
  EXPECT_EQ(RunDump(c.capacity, 4096), rc::kDumpLenError);
  EXPECT_TRUE(GuardIntact(c.capacity));
  EXPECT_EQ(replies, std::vector<std::string>{"O0"});
  EXPECT_EQ(headerRejects, 0);  // not refused and asked for again either
}

INSTANTIATE_TEST_SUITE_P(Table, DumpP2BadHeader,
                         ::testing::Values(BadHeaderCase{"LengthZero", 1, 0, 8192},
                                           BadHeaderCase{"LengthAbove1024", 1, 1025, 8192},
                                           BadHeaderCase{"IndexBeyondTotal", 4, 1024, 8192},
                                           BadHeaderCase{"IndexBeyondCapacity", 0x400000, 1024, 8192}),
                         [](const auto& info) { return std::string(info.param.name); });

// A header lost on the line is asked for again, each version the way its
// box understands ('H' refuses a header from 2.1 on, 'E' a packet before).
TEST_F(DumpP2Box, ALostHeaderIsAskedForAgain) {
  for (const uint32_t version : {32u, 33u}) {
    SCOPED_TRACE(version);
    FreshBox(version, 4096);
    plan[1].headerLost = true;
    plan[3].headerLost = true;
    ASSERT_EQ(RunDump(8192, 4096), rc::kSuccess);
    EXPECT_TRUE(Matches(4096));
    EXPECT_EQ(headerRejects, version == 33 ? 2 : 0);
  }
}

// From 2.1 on, when the line loses the host's 'H' instead of the box's
// header, the box is still waiting for a request: a single 'H' after the
// miss is that request. Refusing first and asking again would have the box
// take the refusal as the request and the request as the refusal of the
// header it sent, one letter out of step for the rest of the dump.
TEST_F(DumpP2Box, ALostRequestFrom21IsMadeGoodWithOneH) {
  FreshBox(33, 5120);
  std::set<size_t> lose = {1, 3};  // packets whose first request the line loses
  onRaw = [this, answering = onRaw, lose]() mutable {
    if (state == kWaitHeaderRequest && !raw.empty() && raw.front() == 'H' && lose.erase(next) > 0) {
      raw.erase(raw.begin());
    }
    answering();
  };
  ASSERT_EQ(RunDump(8192, 5120), rc::kSuccess);
  EXPECT_TRUE(Matches(5120));
  EXPECT_EQ(headerRejects, 0);
  EXPECT_EQ(replies, (std::vector<std::string>{"O0", "O1", "O2", "O3", "O4"}));
}

TEST_F(DumpP2Box, ABoxThatStopsSendingHeadersEndsWith8) {
  const auto answering = onRaw;
  for (const uint32_t version : {32u, 33u}) {
    SCOPED_TRACE(version);
    FreshBox(version, 4096);
    // The first packet goes through, then the box hears the host and
    // answers nothing.
    onRaw = [this, answering]() {
      if (next == 0) return answering();
      raw.clear();
    };
    const uint64_t t0 = clock.nowMs();
    EXPECT_EQ(RunDump(8192, 4096), rc::kTimeout);
    EXPECT_EQ(replies, std::vector<std::string>{"O0"});
    // A few asks, not the whole stall limit.
    EXPECT_LT(clock.nowMs() - t0, kTransferStallLimitMs / 4);
  }
}

// From 2.1 the box sends nothing before its first header: if that never
// comes, the box did not take the command (its line held something else),
// and asking again would only put more letters on its command line.
TEST_F(DumpP2Box, NoFirstHeaderFrom21EndsWith8AfterOneAsk) {
  FreshBox(33, 4096);
  onRaw = [this]() {};
  EXPECT_EQ(RunDump(8192, 4096), rc::kTimeout);
  EXPECT_EQ(raw, std::vector<uint8_t>{'H'});
}

TEST_F(DumpP2Box, TotalAboveCapacityIs14BeforeAnyPacket) {
  UseFlash(4096);
  EXPECT_EQ(RunDump(2048, 4096), rc::kDumpLenError);
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(GuardIntact(2048));
}

TEST_F(DumpP2Box, TotalZeroIsSuccessWithSizeZero) {
  UseFlash(0);
  EXPECT_EQ(RunDump(8192, 0), rc::kSuccess);
  EXPECT_EQ(size, 0);  // reported as it is; the plan refuses an empty dump
}

TEST_F(DumpP2Box, CancelIsPolledPerPacket) {
  UseFlash(4096);
  g_cancel = [this]() { return replies.size() >= 2 ? 1 : 0; };
  EXPECT_EQ(RunDump(8192, 4096), rc::kUserCancelled);
  EXPECT_EQ(replies.size(), 2u);
}

enum class P1Crc { kGood, kBad, kNone };

// The oldest box streams its whole flash after "dump\r" and 'O'.
class DumpP1Box : public P2BoxTest {
 protected:
  void SetUp() override {
    P2BoxTest::SetUp();
    SetProtocolVersion(16);
    flash.resize(5000);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 11 + 1);
    onCommand = [this](const std::string&) { Reply(Be32Bytes(announced)); };
    onRaw = [this]() {
      if (Take(1)[0] != 'O') return;
      Reply(flash);
      if (crc == P1Crc::kGood) Reply(Be32Bytes(CrcOf(flash)));
      if (crc == P1Crc::kBad) Reply(Be32Bytes(CrcOf(flash) ^ 1));
    };
  }
  std::vector<uint8_t> flash;
  uint32_t announced = 5000;
  P1Crc crc = P1Crc::kGood;
  std::vector<uint8_t> buffer;
  int size = -1;
};

struct P1Case {
  const char* name;
  uint32_t start, length;
  P1Crc crc;
  uint32_t announced;
  size_t capacity;
  ResultCode result;
};

class DumpP1Cases : public DumpP1Box, public ::testing::WithParamInterface<P1Case> {};

TEST_P(DumpP1Cases, RangeOfTheStreamLandsAtTheFront) {
  const P1Case& c = GetParam();
  crc = c.crc;
  announced = c.announced;
  buffer.assign(c.capacity + 64, 0xA5);
  EXPECT_EQ(Dump(buffer.data(), c.capacity, &size, &RecordProgress, &ReadCancel, c.start, c.length), c.result);
  EXPECT_EQ(commands, std::vector<std::string>{"dump\r"});
  EXPECT_TRUE(std::all_of(buffer.begin() + c.capacity, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
  if (c.result == rc::kSuccess || c.result == rc::kReadDataError) {
    const uint32_t kept = c.length == 0 ? c.announced : c.length;
    EXPECT_EQ(size, static_cast<int>(kept));
    EXPECT_TRUE(std::equal(flash.begin() + c.start, flash.begin() + c.start + kept, buffer.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DumpP1Cases,
    ::testing::Values(P1Case{"Whole", 0, 0, P1Crc::kGood, 5000, 8192, rc::kSuccess},
                      P1Case{"ChunkRange", 1200, 2100, P1Crc::kGood, 5000, 4096, rc::kSuccess},
                      P1Case{"RangeToTheEnd", 4000, 1000, P1Crc::kGood, 5000, 1000, rc::kSuccess},
                      P1Case{"NoCrcIsAccepted", 1200, 2100, P1Crc::kNone, 5000, 4096, rc::kSuccess},
                      P1Case{"BadCrc", 0, 0, P1Crc::kBad, 5000, 8192, rc::kReadDataError},
                      P1Case{"RangePastTheFlash", 4000, 1001, P1Crc::kGood, 5000, 8192, rc::kDumpLenError},
                      P1Case{"NegativeLength", 0, 0, P1Crc::kGood, 0x80000000u, 8192, rc::kDumpLenError},
                      P1Case{"WholeAboveCapacity", 0, 0, P1Crc::kGood, 5000, 4096, rc::kDumpLenError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpP1Box, ProgressAtEvery1024thByteAndTheLast) {
  buffer.assign(8192, 0);
  ASSERT_EQ(DumpP1(buffer.data(), 8192, &size, &RecordProgress, &ReadCancel), rc::kSuccess);
  // (i + 1) * 100 / 5000 for i = 0, 1024, 2048, 3072, 4096, then the last byte.
  EXPECT_EQ(g_progress, (std::vector<int>{0, 20, 40, 61, 81, 100}));
  EXPECT_EQ(size, 5000);
}

}  // namespace
}  // namespace upg::test
