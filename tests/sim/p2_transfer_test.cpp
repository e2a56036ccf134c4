// Protocol-2 transfers on the box's side: raw blocks with 'O'/'E', burn
// reports, and the three dump forms.
#include <gtest/gtest.h>

#include "tests/sim/fixture_dir.h"
#include "tests/sim/host_side.h"

namespace upg::simtest {
namespace {

using test::SimProcess;

// A protocol-2 box without pacing, plus a host line on its pty. sim must be declared before host,
// because host is opened from sim.device() and members are built in declaration order.
struct P2Host {
  SimProcess sim;
  HostLine host;
  explicit P2Host(std::vector<std::string> args) : sim(With(std::move(args))), host(sim.device()) {}
  static std::vector<std::string> With(std::vector<std::string> a) {
    // The caller's arguments follow the prepended protocol flags.
    a.insert(a.begin(), {"--protocol", "2", "--no-pacing"});
    return a;
  }
  Bytes Command(const std::string& text, size_t answer = 1) {
    // Types the text and a '\r' with echo checks, then reads up to `answer` bytes for 2 s. Returns
    // empty when an echo goes wrong.
    if (!host.Type(text + "\r")) return {};
    return host.Read(answer, 2000);
  }
  Bytes Block(const Bytes& data, bool breakCrc = false) {
    Bytes b = data;
    // Flipping the low bit of the CRC gives the box a block whose check fails.
    PutBe32(b, Crc(data) ^ (breakCrc ? 1u : 0u));
    host.Write(b);
    return host.Read(1, 2000);
  }
  // A 9-byte dump reply: the letter, the big-endian packet index, and a CRC over those first 5
  // bytes.
  Bytes DumpReply(char letter, uint32_t index) {
    Bytes r{static_cast<uint8_t>(letter)};
    PutBe32(r, index);
    PutBe32(r, Crc(r));
    return r;
  }
};

// The CRC of v's four bytes taken least significant first, so 1024 (0x400) is hashed as 00 04 00
// 00. The dump header uses this for its index and length.
uint32_t CrcLsbFirst(uint32_t v) {
  Bytes b{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
  return Crc(b);
}

TEST(BoxSimP2, RawDownloadRejectsABadBlockAndBurnsWhatArrived) {
  std::string dir = TempDir();
  P2Host h({"--flash-out", dir + "/flash.bin"});
  ASSERT_EQ(h.host.Sync(), Text(kBanner));
  // Starting at 8192 leaves the bytes before it untouched, so the final check can see they are
  // still 0xFF.
  ASSERT_EQ(h.Command("address 8192"), Text("O"));
  Bytes data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(h.Command("transferraw 2500"), Text("O"));
  // The 2500 bytes split into blocks of 1024, 1024 and 452.
  Bytes b1(data.begin(), data.begin() + 1024), b2(data.begin() + 1024, data.begin() + 2048),
      b3(data.begin() + 2048, data.end());
  EXPECT_EQ(h.Block(b1), Text("O"));
  // A block with a broken CRC is answered 'E' and not kept. Sending it again correctly gets 'O',
  // so the flash holds the data exactly once.
  EXPECT_EQ(h.Block(b2, true), Text("E"));
  EXPECT_EQ(h.Block(b2), Text("O"));
  EXPECT_EQ(h.Block(b3), Text("O"));
  ASSERT_TRUE(h.host.Type("burn\r"));
  // Takes whatever the burn sends within 1.5 s: 'O', 7-byte progress records, then 'F'.
  Bytes burn = h.host.Read(4096, 1500);
  ASSERT_FALSE(burn.empty());
  EXPECT_EQ(burn.front(), 'O');
  EXPECT_EQ(burn.back(), 'F');
  EXPECT_EQ(burn[1], 'B');  // 'B', four digits of kilobytes, two more bytes
  // Without the leading 'O' and the trailing 'F', the rest must be whole 7-byte records.
  EXPECT_EQ((burn.size() - 2) % 7, 0u);
  h.sim.stop();
  // The flash file is read only after the box has stopped.
  Bytes flash = ReadFile(dir + "/flash.bin");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 8192));
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 8192, [](uint8_t b) { return b == 0xFF; }));
}

TEST(BoxSimP2, CommandsAnswerOorE) {
  P2Host h({});
  ASSERT_EQ(h.host.Sync(), Text(kBanner));
  struct Case {
    const char* command;
    char answer;
  } cases[] = {
      {"move 33423360 0", 'E'},  // no address yet
      {"burn", 'E'},             // nothing to burn
      {"address 99999999", 'E'},
      {"address 0", 'O'},
      {"move 305419896 0", 'E'},  // no such chunk
      {"move 33423360 0", 'O'},   // software
      {"transferraw 9999999", 'E'},
  };
  // The cases run in order on one box. The address set by the fourth case is what lets the sixth
  // case's move succeed, while the first move fails for lack of one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(h.Command(c.command), Bytes{static_cast<uint8_t>(c.answer)});
  }
}

TEST(BoxSimP2, NumberedDumpWithHeaderChecksumsResendsOnRejection) {
  Fixtures fx;
  Bytes flash = ReadFile(fx.Path("flash-small.bin"));
  const Chunk last = Walk(flash).back();
  // 1029 bytes make one full 1024-byte packet and a 5-byte last packet.
  uint32_t start = last.offset, length = 1024 + 5;  // the final packet is shorter than 12 bytes
  P2Host h({"--p2-version", "0x21", "--flash", fx.Path("flash-small.bin")});
  ASSERT_EQ(h.host.Sync(), Text(kBanner));
  ASSERT_TRUE(h.host.Type("dump " + std::to_string(start) + " " + std::to_string(length) + "\r"));
  // Version 0x21 with a length asked: no total first.
  Bytes got;
  h.host.Write("H");
  // 'H' asks for the 16-byte header: index, length, and the LSB-first CRC of each.
  Bytes head = h.host.Read(16, 2000);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_EQ(GetBe32(head.data()), 0u);
  EXPECT_EQ(GetBe32(head.data() + 4), 1024u);
  EXPECT_EQ(GetBe32(head.data() + 8), CrcLsbFirst(0));
  EXPECT_EQ(GetBe32(head.data() + 12), CrcLsbFirst(1024));
  // Reject the header ('H'), ask again ('H'): the same header comes back.
  h.host.Write("HH");
  EXPECT_EQ(h.host.Read(16, 2000), head);
  h.host.Write("G");
  // 'G' takes the body: 1024 bytes followed by their CRC.
  Bytes body = h.host.Read(1028, 2000);
  ASSERT_EQ(body.size(), 1028u);
  EXPECT_EQ(GetBe32(body.data() + 1024), Crc({body.data(), 1024}));
  // Answer 'E': the same packet again after the next 'H'.
  h.host.Write(h.DumpReply('E', 0));
  h.host.Write("H");
  EXPECT_EQ(h.host.Read(16, 2000), head);
  h.host.Write("G");
  EXPECT_EQ(h.host.Read(1028, 2000), body);
  got.insert(got.end(), body.begin(), body.begin() + 1024);
  h.host.Write(h.DumpReply('O', 0));
  h.host.Write("H");
  Bytes head2 = h.host.Read(16, 2000);
  ASSERT_EQ(head2.size(), 16u);
  EXPECT_EQ(GetBe32(head2.data()), 1u);
  EXPECT_EQ(GetBe32(head2.data() + 4), 5u);
  h.host.Write("G");
  // Asks for 12 bytes so a blank marker (8 bytes plus CRC) fits. A 9-byte data tail only returns
  // once the 2 s run out.
  Bytes tail = h.host.Read(12, 2000);  // 5 bytes (or a blank marker) and a CRC
  ASSERT_GE(tail.size(), 9u);
  if (Bytes(tail.begin(), tail.begin() + 8) == Text("BLANKPCK")) {
    // The blank marker stands for 5 bytes of 0xFF.
    got.insert(got.end(), 5, 0xFF);
  } else {
    got.insert(got.end(), tail.begin(), tail.begin() + 5);
    EXPECT_EQ(GetBe32(tail.data() + 5), Crc({tail.data(), 5}));
  }
  h.host.Write(h.DumpReply('O', 1));
  // The packets put back together must equal the flash from the chunk's offset.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), flash.begin() + start));
}

TEST(BoxSimP2, DumpSendsItsTotalFirstWhenItAnnouncesNothingOrNoLengthIsAsked) {
  struct Case {
    const char* version;
    uint32_t asked;
    bool totalFirst;
  } cases[] = {{"0", 2048, true}, {"0x21", 0, true}, {"0x21", 2048, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.asked));
    P2Host h({"--p2-version", c.version});
    ASSERT_EQ(h.host.Sync(), Text(kBanner));
    ASSERT_TRUE(h.host.Type("dump 0 " + std::to_string(c.asked) + "\r"));
    // An empty read after 300 ms means no total was sent.
    Bytes total = h.host.Read(4, 300);
    if (c.totalFirst) {
      ASSERT_EQ(total.size(), 4u);
      // When no length is asked, the total is 0x200000.
      EXPECT_EQ(GetBe32(total.data()), c.asked ? c.asked : 0x200000u);
    } else {
      EXPECT_TRUE(total.empty());
    }
  }
}

TEST(BoxSimP2, OldestDumpStreamsTheWholeFlashWithItsCrc) {
  Fixtures fx;
  Bytes flash = ReadFile(fx.Path("flash-small.bin"));
  P2Host h({"--flash", fx.Path("flash-small.bin")});
  ASSERT_EQ(h.host.Sync(), Text(kBanner));
  ASSERT_TRUE(h.host.Type("dump\r"));
  Bytes len = h.host.Read(4, 2000);
  ASSERT_EQ(len.size(), 4u);
  ASSERT_EQ(GetBe32(len.data()), flash.size());
  // 'O' acknowledges the length and starts the stream.
  h.host.Write("O");
  // 10 s for all of flash-small (0x80000 bytes) plus its 4-byte CRC.
  Bytes all = h.host.Read(flash.size() + 4, 10000);
  ASSERT_EQ(all.size(), flash.size() + 4);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), all.begin()));
  EXPECT_EQ(GetBe32(all.data() + flash.size()), Crc(flash));
}

}  // namespace
}  // namespace upg::simtest
