// The box's answers to the version and chunk-list queries of both generations.
#include <gtest/gtest.h>

#include "tests/sim/fixture_dir.h"
#include "tests/sim/host_side.h"
#include "tests/support/sim_process.h"

namespace upg::simtest {
namespace {

using test::SimProcess;

// The chunk table as the box should report it: size code, type byte, and
// each chunk's 128-byte header, walked from the flash file by the test.
Bytes ExpectedTable(const Bytes& flash, uint8_t sizeCode) {
  Bytes t{sizeCode, 1};
  for (const auto& c : Walk(flash)) t.insert(t.end(), flash.begin() + c.offset, flash.begin() + c.offset + 128);
  return t;
}

TEST(BoxSimQuery, Protocol3VersionAndChunkCarryTheCommandTag) {
  Fixtures fx;
  Bytes flash = ReadFile(fx.Path("flash-small.bin"));
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", fx.Path("flash-small.bin")});
  HostLine host(sim.device());
  ASSERT_EQ(host.Sync().size(), kBanner.size());

  host.Write(MakeFrame(0, 7, 0, Text("version\r")));
  auto v = ReadFrame(host, 2000);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, 1);
  EXPECT_EQ(v->tag, 7u);
  EXPECT_EQ(v->payload, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x30}));

  host.Write(MakeFrame(0, 8, 0, Text("chunk\r")));
  auto c = ReadFrame(host, 2000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, 1);
  EXPECT_EQ(c->tag, 8u);
  ASSERT_GE(c->payload.size(), 4u);
  EXPECT_EQ(GetBe32(c->payload.data()), 0u);
  EXPECT_EQ(Bytes(c->payload.begin() + 4, c->payload.end()), ExpectedTable(flash, 1));
  EXPECT_EQ((c->payload.size() - 6) / 128, 6u);

  // A repeat (same tag, next sequence byte) gets the same answer again.
  host.Write(MakeFrame(0, 8, 1, Text("chunk\r")));
  auto again = ReadFrame(host, 2000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tag, 8u);
  EXPECT_EQ(again->payload, c->payload);
}

TEST(BoxSimQuery, BrokenFrameIsDroppedSilentlyAndTheNextOneAnswered) {
  SimProcess sim({"--protocol", "3", "--no-pacing"});
  HostLine host(sim.device());
  ASSERT_EQ(host.Sync().size(), kBanner.size());
  struct Case {
    const char* what;
    size_t byte;  // flipped in the frame
  } cases[] = {{"header crc", 12}, {"payload", 20}, {"payload crc", 26}};
  uint32_t tag = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes bad = MakeFrame(0, tag, 0, Text("version\r"));
    bad[k.byte] ^= 0x40;
    host.Write(bad);
    EXPECT_FALSE(ReadFrame(host, 300));
    host.Write(MakeFrame(0, tag, 1, Text("version\r")));
    auto r = ReadFrame(host, 2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tag, tag);
    EXPECT_EQ(r->type, 1);
    ++tag;
  }
  // Noise and a doubled H before the magic are skipped.
  Bytes noisy = Text("HH");
  Bytes f = MakeFrame(0, tag, 0, Text("version\r"));
  noisy.insert(noisy.end(), f.begin(), f.end());
  host.Write(noisy);
  auto r = ReadFrame(host, 2000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag, tag);
}

TEST(BoxSimQuery, Protocol2VersionReplyWithAndWithoutAnnouncement) {
  Fixtures fx;
  Bytes table = ExpectedTable(ReadFile(fx.Path("flash-default.bin")), 5);
  struct Case {
    const char* version;
    Bytes prefix;
  } cases[] = {{"0", {}}, {"0x21", {0xB7, 0x21}}, {"0x25", {0xB7, 0x25}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    SimProcess sim({"--protocol", "2", "--p2-version", c.version, "--no-pacing"});
    HostLine host(sim.device());
    ASSERT_EQ(host.Sync(), Text(kBanner));
    ASSERT_TRUE(host.Type("version -r\r"));
    Bytes expected = c.prefix;
    expected.push_back(static_cast<uint8_t>(table.size() >> 8));
    expected.push_back(static_cast<uint8_t>(table.size()));
    expected.insert(expected.end(), table.begin(), table.end());
    PutBe32(expected, Crc(table));
    EXPECT_EQ(host.Read(expected.size(), 2000), expected);
  }
}

}  // namespace
}  // namespace upg::simtest
