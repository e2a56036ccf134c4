// Injected faults do what they say, on the reply they are aimed at.
// Replies are counted from 1: the sync answer is reply 1, so the answer to
// the first command is reply 2. Incoming units likewise: the sync banner is 1.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sim/fixture_dir.h"
#include "tests/sim/p3_host.h"

namespace upg::simtest {
namespace {

enum class Seen { Answer, Nothing, Broken, Twice, Error10003, LateAnswer, RepeatFirst };

TEST(BoxSimFaults, ReplyFaultsOnTheFirstCommandAnswer) {
  struct Case {
    const char* fault;
    Seen first;       // what the host sees for its command
    bool repeatGood;  // whether a repeat under the same tag is then answered
  } cases[] = {
      {"drop:2", Seen::Nothing, true},
      {"corrupt:2", Seen::Broken, true},
      {"delay:2:800", Seen::LateAnswer, true},
      {"dup:2", Seen::Twice, true},
      {"error:2:0x10003", Seen::Error10003, false},
      {"silent:2", Seen::Nothing, false},
      {"rx-corrupt:2", Seen::Nothing, true},
      {"reorder:2", Seen::RepeatFirst, true},
      {"drop:9", Seen::Answer, true},
      // Host bytes: 29 of the sync, then the command's frame; byte 34 is its
      // type, so the header's checksum fails and the frame is dropped.
      {"host-drop:34", Seen::Nothing, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    P3Host h({"--no-pacing", "--fault", c.fault});
    ASSERT_TRUE(h.Sync());
    auto r = h.Command("address 0", 400);
    switch (c.first) {
      case Seen::Answer:
        ASSERT_TRUE(r);
        EXPECT_EQ(StatusCode(*r), 0);
        break;
      case Seen::Nothing:
      case Seen::RepeatFirst:
        EXPECT_FALSE(r);
        break;
      case Seen::Broken:
        EXPECT_FALSE(r && r->tag == h.tag && r->payload == (Bytes{0, 0, 0, 0, 0}));
        h.host.Read(4096, 300);  // whatever is left of it
        break;
      case Seen::LateAnswer:
        EXPECT_FALSE(r);
        r = ReadFrame(h.host, 3000);
        ASSERT_TRUE(r);
        EXPECT_EQ(StatusCode(*r), 0);
        break;
      case Seen::Twice: {
        ASSERT_TRUE(r);
        auto second = ReadFrame(h.host, 1000);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->payload, r->payload);
        break;
      }
      case Seen::Error10003:
        ASSERT_TRUE(r);
        EXPECT_EQ(StatusCode(*r), 1);
        EXPECT_EQ(StatusNumber(*r), 0x10003u);
        break;
    }
    auto again = h.Repeat("address 0", 600);
    if (c.first == Seen::RepeatFirst) {
      // The held answer follows the answer to the repeat.
      ASSERT_TRUE(again);
      EXPECT_EQ(again->seq, 1);
      auto held = ReadFrame(h.host, 1000);
      ASSERT_TRUE(held);
      EXPECT_EQ(held->seq, 0);
    } else if (c.repeatGood) {
      ASSERT_TRUE(again);
      EXPECT_EQ(again->tag, h.tag);
      EXPECT_EQ(StatusCode(*again), 0);
    } else if (c.first == Seen::Error10003) {
      ASSERT_TRUE(again);
      EXPECT_EQ(StatusNumber(*again), 0x10003u) << "a repeat gets the same answer";
    } else {
      EXPECT_FALSE(again);
    }
  }
}

TEST(BoxSimFaults, BadEchoGarblesOneCharacterOfTheLine) {
  P3Host h({"--no-pacing", "--fault", "bad-echo:1"});
  EXPECT_FALSE(h.host.Type("comtest 18\r"));
  h.host.Write("\r");
  h.host.Read(64, 200);
  EXPECT_TRUE(h.Sync());
}

TEST(BoxSimFaults, DownloadAckFaultsAreRecovered) {
  // Reply 4 is the acknowledgement of piece 1 (sync, address, transfer first).
  for (const char* fault : {"nak:4", "wrong-ack:4"}) {
    SCOPED_TRACE(fault);
    std::string dir = TempDir();
    P3Host h({"--no-pacing", "--fault", fault, "--flash-out", dir + "/flash.bin"});
    ASSERT_TRUE(h.Sync());
    ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
    Bytes data(2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
    ASSERT_EQ(StatusCode(*h.Command("transfer 2000")), 0);
    Bytes p1(data.begin(), data.begin() + 1024), p2(data.begin() + 1024, data.end());
    auto bad = h.Data(1, p1);
    ASSERT_TRUE(bad);
    EXPECT_EQ(StatusCode(*bad), 0);
    EXPECT_NE(StatusNumber(*bad), 1u);
    auto good = h.Data(1, p1);
    ASSERT_TRUE(good);
    EXPECT_EQ(StatusNumber(*good), 1u);
    EXPECT_EQ(StatusCode(*h.Data(2, p2)), 3);
    ASSERT_EQ(StatusCode(*h.Burn()), 3);
    h.sim.stop();
    Bytes flash = ReadFile(dir + "/flash.bin");
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    EXPECT_EQ(flash[2000], 0xFF);
  }
}

TEST(BoxSimFaults, WrongAckNeverNamesAPieceThatIsNotStored) {
  // Reply 5 answers the query for piece 2, which has not arrived: a wrong
  // number there must not be 2, or the host would skip the piece.
  P3Host h({"--no-pacing", "--fault", "wrong-ack:5"});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
  ASSERT_EQ(StatusCode(*h.Command("transfer 2048")), 0);
  ASSERT_EQ(StatusNumber(*h.Data(1, Bytes(1024, 1))), 1u);
  auto r = h.Ask(2);
  ASSERT_TRUE(r);
  EXPECT_EQ(StatusCode(*r), 0);
  EXPECT_NE(StatusNumber(*r), 2u);
  EXPECT_EQ(StatusCode(*h.Data(2, Bytes(1024, 2))), 3);
}

TEST(BoxSimFaults, BurnErrorAndStallLeaveTheFlashAlone) {
  Fixtures fx;
  Bytes before = ReadFile(fx.Path("flash-small.bin"));
  for (const char* fault : {"burn-error:1", "burn-stall:1"}) {
    SCOPED_TRACE(fault);
    P3Host h({"--no-pacing", "--fault", fault, "--flash", fx.Path("flash-small.bin"), "--flash-out",
              fx.Path("out.bin")});
    ASSERT_TRUE(h.Sync());
    ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
    ASSERT_TRUE(h.Download(Bytes(40000, 0x11)));
    int reports = 0;
    auto end = h.Burn(&reports);
    if (std::string(fault) == "burn-error:1") {
      ASSERT_TRUE(end);
      EXPECT_EQ(end->type, 1);
      EXPECT_EQ(end->payload.at(4), 'E');
    } else {
      EXPECT_FALSE(end) << "a stalled burn never ends";
      EXPECT_FALSE(h.Repeat("burn")) << "a stalled box does not even answer the re-query";
    }
    EXPECT_GE(reports, 1);
    h.sim.stop();
    EXPECT_EQ(ReadFile(fx.Path("out.bin")), before);
  }
}

// A long erase: the burn repeats one report for the time asked, answers
// re-queries with busy meanwhile, and then ends and writes its flash.
TEST(BoxSimFaults, BurnRepeatReportsTheSameKilobytesThenEnds) {
  Fixtures fx;
  P3Host h({"--no-pacing", "--fault", "burn-repeat:1:3000", "--flash", fx.Path("flash-small.bin"), "--flash-out",
            fx.Path("out.bin")});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
  ASSERT_TRUE(h.Download(Bytes(40000, 0x11)));
  auto r = h.Command("burn");
  ASSERT_TRUE(r);
  ASSERT_EQ(StatusCode(*r), 0);
  std::vector<std::string> reports;
  std::optional<Frame> end;
  bool askedWhileRepeating = false;
  while ((end = ReadFrame(h.host, 5000)) && end->type == 1 && end->payload.at(4) == 'B') {
    reports.emplace_back(end->payload.begin() + 4, end->payload.end());
    if (reports.size() == 2 && !askedWhileRepeating) {
      askedWhileRepeating = true;
      auto busy = h.Repeat("burn");
      ASSERT_TRUE(busy);
      EXPECT_EQ(StatusCode(*busy), 2);
    }
  }
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 3);
  EXPECT_EQ(StatusCode(*end), 3);
  // The first report and three repeats of it, one a second.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), reports.front()), 4);
  h.sim.stop();
  EXPECT_NE(ReadFile(fx.Path("out.bin")), ReadFile(fx.Path("flash-small.bin")));
}

TEST(BoxSimFaults, RandomFaultsAreLoggedAndTheBoxKeepsServing) {
  std::string dir = TempDir();
  P3Host h({"--no-pacing", "--fault-rate", "0.5", "--seed", "7", "--log", dir + "/box.log"});
  // Some syncs fail under faults; the box must still answer one of them.
  bool synced = false;
  for (int i = 0; i < 20 && !synced; ++i) {
    synced = h.Sync();
    h.host.Read(4096, 100);
  }
  EXPECT_TRUE(synced);
  for (int i = 0; i < 10; ++i) {
    h.Command("version", 300);
    h.host.Read(4096, 100);
  }
  EXPECT_TRUE(h.sim.running());
  EXPECT_EQ(h.sim.stop(), 0);
  Bytes log = ReadFile(dir + "/box.log");
  std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("FAULT "), std::string::npos);
}

}  // namespace
}  // namespace upg::simtest

namespace upg::simtest {
namespace {

// The faults chosen for a seed, as logged by the box (timestamps cut off).
std::vector<std::string> FaultsForSeed(const char* seed) {
  std::string dir = TempDir();
  {
    P3Host h({"--no-pacing", "--fault-rate", "0.3", "--seed", seed, "--log", dir + "/box.log"});
    h.Sync();
    for (int i = 0; i < 12; ++i) {
      h.Command("version", 150);
      h.host.Read(4096, 50);
    }
  }
  Bytes log = ReadFile(dir + "/box.log");
  std::string text(log.begin(), log.end());
  std::vector<std::string> faults;
  for (size_t at = text.find("FAULT "); at != std::string::npos; at = text.find("FAULT ", at + 1))
    faults.push_back(text.substr(at, text.find('\n', at) - at));
  return faults;
}

// A late reply may still be pending when the box is stopped, so only the
// faults both runs got to are compared.
bool SamePrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

TEST(BoxSimFaults, RandomFaultsFollowTheSeed) {
  auto a = FaultsForSeed("11");
  auto again = FaultsForSeed("11");
  auto other = FaultsForSeed("12");
  ASSERT_GE(std::min({a.size(), again.size(), other.size()}), 2u);
  EXPECT_TRUE(SamePrefix(a, again));
  EXPECT_FALSE(SamePrefix(a, other)) << "neighbouring seeds must not give the same faults";
}

TEST(BoxSimFaults, Protocol2AnswersTurnIntoE) {
  // Replies: 1 sync answer, 2 address, 3 transferraw, 4 first block.
  struct Case {
    const char* fault;
    const char* addressAnswer;
    const char* blockAnswers;  // answers to the block sent until 'O'
  } cases[] = {
      {"error:2", "E", ""},
      {"nak:4", "O", "EO"},
      {"rx-corrupt:2", "O", "EO"},  // incoming 1 is the banner, 2 the block
      {"corrupt:4", "O", "?"},  // a garbled letter: neither O nor E (the block was stored)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    test::SimProcess sim({"--protocol", "2", "--no-pacing", "--fault", c.fault});
    HostLine host(sim.device());
    ASSERT_EQ(host.Sync(), Text(kBanner));
    ASSERT_TRUE(host.Type("address 0\r"));
    ASSERT_EQ(host.Read(1, 1000), Text(c.addressAnswer));
    if (*c.blockAnswers == 0) continue;
    ASSERT_TRUE(host.Type("transferraw 100\r"));
    ASSERT_EQ(host.Read(1, 1000), Text("O"));
    Bytes block(100, 0x42);
    PutBe32(block, Crc({block.data(), 100}));
    for (const char* a = c.blockAnswers; *a; ++a) {
      host.Write(block);
      Bytes got = host.Read(1, 1000);
      ASSERT_EQ(got.size(), 1u);
      if (*a == '?') {
        EXPECT_NE(got[0], 'O');
        EXPECT_NE(got[0], 'E');
      } else {
        EXPECT_EQ(got[0], static_cast<uint8_t>(*a));
      }
    }
  }
}

TEST(BoxSimFaults, Protocol2BurnErrorEndsWithEAndEightBytes) {
  test::SimProcess sim({"--protocol", "2", "--no-pacing", "--fault", "burn-error:1"});
  HostLine host(sim.device());
  ASSERT_EQ(host.Sync(), Text(kBanner));
  ASSERT_TRUE(StageP2Burn(host));
  ASSERT_TRUE(host.Type("burn\r"));
  Bytes all = host.Read(4096, 1500);
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(all.front(), 'O');
  EXPECT_EQ(all[all.size() - 9], 'E');
}

}  // namespace
}  // namespace upg::simtest

namespace upg::simtest {
namespace {

TEST(BoxSimFaults, CorruptPassesOverBurnReportsThatNoChecksumCovers) {
  // Replies: 1 sync, 2 address, 3 move, 4 the burn's 'O', 5.. its reports.
  // A flipped bit could turn a 'B' report into 'F' (finished), which no host
  // could tell from the real thing; the fault waits for the final letter.
  test::SimProcess sim({"--protocol", "2", "--no-pacing", "--fault", "corrupt:5"});
  HostLine host(sim.device());
  ASSERT_EQ(host.Sync(), Text(kBanner));
  ASSERT_TRUE(StageP2Burn(host));
  ASSERT_TRUE(host.Type("burn\r"));
  Bytes all = host.Read(4096, 1500);
  ASSERT_GE(all.size(), 9u);
  EXPECT_EQ(all[0], 'O');
  for (size_t i = 1; i + 1 < all.size(); i += 7) EXPECT_EQ(all[i], 'B') << "report at " << i;
  EXPECT_NE(all.back(), 'F');
  EXPECT_EQ((all.size() - 2) % 7, 0u);
}

}  // namespace
}  // namespace upg::simtest

namespace upg::simtest {
namespace {

// Each fault line of the log says whether it fired before the first "burn"
// command or from it on: a soak tells recoverable runs apart by it.
TEST(BoxSimFaults, TheLogSaysWhetherAFaultHitTheBurn) {
  std::string dir = TempDir();
  {
    // Reply 2 answers "address 0"; reply 7 comes after the one piece of the
    // download is acknowledged and the burn answered: a burn report.
    P3Host h({"--no-pacing", "--fault", "drop:2", "--fault", "delay:7:10", "--log", dir + "/box.log"});
    ASSERT_TRUE(h.Sync());
    EXPECT_FALSE(h.Command("address 0", 400));
    ASSERT_TRUE(h.Repeat("address 0"));
    ASSERT_TRUE(h.Download(Bytes(1000, 0x11)));
    ASSERT_TRUE(h.Burn());
  }
  Bytes log = ReadFile(dir + "/box.log");
  std::vector<std::string> faults;
  std::string text(log.begin(), log.end());
  for (size_t at = text.find("FAULT "); at != std::string::npos; at = text.find("FAULT ", at + 1))
    faults.push_back(text.substr(at, text.find('\n', at) - at));
  ASSERT_EQ(faults.size(), 2u) << text;
  EXPECT_EQ(faults[0], "FAULT drop on answer to 'address 0' [before the burn]");
  EXPECT_EQ(faults[1], "FAULT delay:10 on burn progress [burn 1]");
}

}  // namespace
}  // namespace upg::simtest
