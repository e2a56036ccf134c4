// The box's log tells whether the host sent anything while the box burned:
// every burst from the burn command's arrival until its end went out, and
// nothing from before or after.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/sim/fixture_dir.h"
#include "tests/sim/p3_host.h"

namespace upg::simtest {
namespace {

struct WatchLog {
  size_t rxBytes = 0;      // bytes logged as heard during the burn
  size_t rxLines = 0;
  size_t ended = 0;        // "burn ended" lines
  bool rxAfterEnd = false; // an "RX during burn" line after "burn ended"
};

WatchLog ReadWatchLog(const std::string& path) {
  Bytes raw = ReadFile(path);
  std::istringstream in(std::string(raw.begin(), raw.end()));
  WatchLog w;
  constexpr std::string_view kRx = "RX during burn: ";
  for (std::string line; std::getline(in, line);) {
    if (auto at = line.find(kRx); at != std::string::npos) {
      ++w.rxLines;
      w.rxBytes += std::stoul(line.substr(at + kRx.size()));
      if (w.ended) w.rxAfterEnd = true;
    }
    if (line.find("burn ended: ") != std::string::npos) ++w.ended;
  }
  return w;
}

// Both generations: one burst while the burn runs (its repeated report keeps
// it going for two seconds), another after its end. Only the first is logged.
TEST(BoxSimBurnWatch, OnlyWhatTheHostSendsWhileTheBoxBurnsIsLogged) {
  for (const int protocol : {2, 3}) {
    SCOPED_TRACE(protocol);
    std::string dir = TempDir();
    size_t sentDuringBurn = 0;
    {
      P3Host h({"--protocol", std::to_string(protocol), "--no-pacing", "--fault", "burn-repeat:1:2000", "--log",
                dir + "/box.log"});
      ASSERT_TRUE(h.host.Sync().size() == kBanner.size());
      if (protocol == 2) {
        ASSERT_TRUE(StageP2Burn(h.host));
        ASSERT_TRUE(h.host.Type("burn\r"));
        ASSERT_EQ(h.host.Read(8, 2000), Text("OB0016\r\n"));
        h.host.Write("ab");
        sentDuringBurn = 2;
        Bytes rest;
        for (Bytes got; (got = h.host.Read(4096, 3000)).size() > 0;) rest.insert(rest.end(), got.begin(), got.end());
        // The box takes "ab" as typed characters once the burn is over.
        ASSERT_GE(rest.size(), 3u);
        EXPECT_EQ(Bytes(rest.end() - 3, rest.end()), Text("Fab"));
        h.host.Write("cd\r");
        EXPECT_EQ(h.host.Read(3, 2000), Text("cd\r"));
      } else {
        ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
        ASSERT_TRUE(h.Download(Bytes(1000, 0x33)));
        auto first = h.Command("burn");
        ASSERT_TRUE(first);
        ASSERT_EQ(StatusCode(*first), 0);
        ASSERT_TRUE(ReadFrame(h.host, 2000));  // the first report
        auto busy = h.Repeat("burn");
        ASSERT_TRUE(busy);
        EXPECT_EQ(StatusCode(*busy), 2);
        sentDuringBurn = MakeFrame(0, h.tag, h.seq, Text("burn\r")).size();
        std::optional<Frame> f;
        while ((f = ReadFrame(h.host, 5000)) && f->type == 1) {
        }
        ASSERT_TRUE(f);
        EXPECT_EQ(StatusCode(*f), 3);
        auto after = h.Repeat("burn");
        ASSERT_TRUE(after);
        EXPECT_EQ(StatusCode(*after), 3);
      }
    }
    const WatchLog w = ReadWatchLog(dir + "/box.log");
    EXPECT_EQ(w.ended, 1u);
    EXPECT_GE(w.rxLines, 1u);
    EXPECT_EQ(w.rxBytes, sentDuringBurn);
    EXPECT_FALSE(w.rxAfterEnd);
  }
}

}  // namespace
}  // namespace upg::simtest
