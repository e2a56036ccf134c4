// Protocol-3 transfers on the box's side: acknowledgements by piece number,
// strict unpacking, repeats that must not run twice, box errors, dumps, burn.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>

#include "tests/sim/fixture_dir.h"
#include "tests/sim/p3_host.h"

namespace upg::simtest {
namespace {

// Fills n bytes with a repeatable pattern from the index and seed, keeping the low 8 bits of (i*31
// + seed) XOR (i >> 7); for example, i = 128 with seed 1 gives (3968 + 1) ^ 1 = 3968, stored as
// 0x80.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 7));
  return b;
}

TEST(BoxSimP3, DownloadIsAcknowledgedByPieceNumber) {
  std::string dir = TempDir();
  P3Host h({"--no-pacing", "--flash-out", dir + "/flash.bin"});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
  Bytes data = Pattern(2500, 1);
  auto piece = [&](uint32_t n) {
    // Pieces are numbered from 1 and hold 1024 bytes each, so with 2500 bytes piece 3 starts at
    // 2048 and holds only the last 452 bytes.
    size_t off = (n - 1) * 1024;
    return Bytes(data.begin() + off, data.begin() + std::min<size_t>(off + 1024, data.size()));
  };
  ASSERT_EQ(StatusCode(*h.Command("transfer 2500")), 0);
  struct Step {
    const char* what;
    bool data;  // data packet, else a number packet (query)
    uint32_t n;
    uint8_t code;
    uint32_t number;
  } steps[] = {
      {"expected piece stored", true, 1, 0, 1},
      {"piece again: not stored twice, acknowledged", true, 1, 0, 1},
      {"query for a piece not there: last stored", false, 3, 0, 1},
      {"piece ahead of its turn: not stored", true, 3, 0, 1},
      {"query for the next piece: last stored", false, 2, 0, 1},
      {"expected piece stored", true, 2, 0, 2},
      {"query for a stored piece: yes", false, 2, 0, 2},
      {"last piece: all received", true, 3, 3, 0},
      {"query after the end: all received", false, 3, 3, 0},
      {"data after the end: all received", true, 2, 3, 0},
  };
  // The steps run in order against one transfer, so each one's expected answer depends on what the
  // box stored before it; code 0 acknowledges with the last stored piece number, and code 3 means
  // all 2500 bytes arrived.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = s.data ? h.Data(s.n, piece(s.n)) : h.Ask(s.n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 3);
    EXPECT_EQ(r->tag, h.tag);
    EXPECT_EQ(StatusCode(*r), s.code);
    // Only an acknowledgement (code 0) carries a piece number worth checking; the number in an
    // all-received answer is not compared.
    if (s.code == 0) {
      EXPECT_EQ(StatusNumber(*r), s.number);
    }
  }
  // Burning after a complete download must end with code 3, and only after that is the flash file
  // written.
  auto end = h.Burn();
  ASSERT_TRUE(end);
  EXPECT_EQ(StatusCode(*end), 3);
  h.sim.stop();
  Bytes flash = ReadFile(dir + "/flash.bin");
  // The written flash file is 2 MiB whatever was downloaded: the 2500 bytes at address 0 and
  // erased 0xFF bytes after them.
  ASSERT_EQ(flash.size(), 0x200000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 2500, flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

// The stand-alone layout: props, dictionary size, 8-byte size (LE), data.
Bytes Pack(const Bytes& data, uint32_t lc, uint32_t lp, bool endMarker, uint64_t sizeField) {
  lzma_options_lzma opt;
  // Preset 6 supplies the remaining options, among them pb, which goes into the properties byte
  // below; the dictionary, lc and lp are then set by the caller.
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 16;
  opt.lc = lc;
  opt.lp = lp;
  // The end-of-payload marker is written only when the case asks for it; otherwise the stream ends
  // without one.
  opt.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) return {};
  // The room for input plus 1024 bytes must hold the whole packed stream; if it does not,
  // lzma_code cannot return LZMA_STREAM_END and Pack returns an empty result.
  Bytes out(data.size() + 1024);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  if (r != LZMA_STREAM_END) return {};
  Bytes head(13);
  // Properties byte (pb*5 + lp)*9 + lc: with the preset's pb of 2, lc0 lp2 gives (10 + 2)*9 + 0 =
  // 108 and lc3 lp0 gives 10*9 + 3 = 93.
  head[0] = static_cast<uint8_t>((opt.pb * 5 + lp) * 9 + lc);
  for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<uint8_t>(opt.dict_size >> (8 * i));
  // The size field is written as given, so all ones stands for an unknown size and data.size()+1
  // is off by one.
  for (int i = 0; i < 8; ++i) head[5 + i] = static_cast<uint8_t>(sizeField >> (8 * i));
  head.insert(head.end(), out.begin(), out.end());
  return head;
}

TEST(BoxSimP3, PackedDownloadIsUnpackedStrictly) {
  Bytes data(6000);
  // A 14-character text repeats with every byte raised by one per 700 bytes, so the 6000 bytes
  // pack well and differ along their length.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>("firmware code "[i % 14] + (i / 700));
  struct Case {
    const char* what;
    Bytes stream;
    bool accepted;
  } cases[] = {
      {"real size, lc0 lp2, no end marker", Pack(data, 0, 2, false, data.size()), true},
      {"size field unknown", Pack(data, 0, 2, true, ~uint64_t{0}), false},
      {"end marker after the data", Pack(data, 0, 2, true, data.size()), false},
      {"size field off by one", Pack(data, 0, 2, false, data.size() + 1), false},
      {"lc3 lp0 properties", Pack(data, 3, 0, false, data.size()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty stream means the encoder failed, which would make the case meaningless.
    ASSERT_FALSE(c.stream.empty());
    std::string dir = TempDir();
    // Each case gets its own directory and a fresh box, so a rejected stream cannot leave state
    // for the next one.
    P3Host h({"--no-pacing", "--flash-out", dir + "/flash.bin"});
    ASSERT_TRUE(h.Sync());
    ASSERT_EQ(StatusCode(*h.Command("address 4096")), 0);
    // "transfer -z" announces the unpacked size first and then the number of packed bytes that
    // will be sent.
    std::string cmd = "transfer -z " + std::to_string(data.size()) + " " + std::to_string(c.stream.size());
    ASSERT_EQ(StatusCode(*h.Command(cmd)), 0);
    std::optional<Frame> last;
    uint32_t n = 1;
    // The packed stream goes out in 1024-byte pieces numbered from 1; only the answer to the last
    // piece is kept.
    for (size_t off = 0; off < c.stream.size(); off += 1024, ++n)
      last = h.Data(n, Bytes(c.stream.begin() + off,
                             c.stream.begin() + std::min(off + 1024, c.stream.size())));
    ASSERT_TRUE(last);
    auto end = h.Burn();
    ASSERT_TRUE(end);
    if (c.accepted) {
      EXPECT_EQ(StatusCode(*last), 3);
      EXPECT_EQ(StatusCode(*end), 3);
      h.sim.stop();
      Bytes flash = ReadFile(dir + "/flash.bin");
      EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 4096));
    } else {
      // A rejected stream is refused at its last piece with code 1 and number 0x10000, and the
      // burn then answers with the same number as a burn that has nothing downloaded.
      EXPECT_EQ(StatusCode(*last), 1);
      EXPECT_EQ(StatusNumber(*last), 0x10000u);
      EXPECT_EQ(StatusNumber(*end), 0x10004u) << "nothing may have been staged";
    }
  }
}

TEST(BoxSimP3, RepeatedMoveIsNotExecutedTwice) {
  Fixtures fx;
  Bytes before = ReadFile(fx.Path("flash-small.bin"));
  auto chain = Walk(before);
  // At least two chunks are needed so that the first chunk's next offset lies inside the flash.
  ASSERT_GE(chain.size(), 2u);
  P3Host h({"--no-pacing", "--flash", fx.Path("flash-small.bin"), "--flash-out", fx.Path("out.bin")});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
  std::string move = "move " + std::to_string(chain[0].id) + " " + std::to_string(chain[0].nextOffset);
  ASSERT_EQ(StatusCode(*h.Command(move)), 0);
  // Repeat sends the same command again; the box must answer with the same tag and the same
  // success instead of running the move a second time.
  auto again = h.Repeat(move);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tag, h.tag);
  EXPECT_EQ(StatusCode(*again), 0);
  ASSERT_EQ(StatusCode(*h.Burn()), 3);
  h.sim.stop();
  Bytes after = ReadFile(fx.Path("out.bin"));
  // Only the first chunk's span may be filled in the output; anything copied beyond it would show
  // up as bytes other than 0xFF.
  uint32_t span = chain[0].nextOffset;
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + span, after.begin()));
  EXPECT_TRUE(std::all_of(after.begin() + span, after.end(), [](uint8_t b) { return b == 0xFF; }))
      << "a repeated move must not copy the chunk a second time";
}

TEST(BoxSimP3, BoxErrorsCarryTheirNumbers) {
  P3Host h({"--no-pacing"});
  ASSERT_TRUE(h.Sync());
  struct Case {
    const char* command;
    uint32_t error;  // 0: success
  } cases[] = {
      {"move 33423360 0", 0x10002},  // before any address
      {"burn", 0x10004},
      {"address 4294967295", 0x10001},
      {"address 0", 0},
      {"move 305419896 0", 0x10003},
      {"transfer 3000000", 0x10005},
      {"transfer -z 100", 0x10000},
      {"frobnicate", 0x10000},
      {"dump 2097000 4096", 0x10001},
  };
  // The cases share one box and run in order: the first two come before any address, and "address
  // 0" in the middle lets the later commands reach their own checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = h.Command(c.command);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, 3);
    EXPECT_EQ(r->tag, h.tag);
    if (c.error == 0) {
      EXPECT_EQ(StatusCode(*r), 0);
    } else {
      EXPECT_EQ(StatusCode(*r), 1);
      EXPECT_EQ(StatusNumber(*r), c.error);
    }
  }
}

TEST(BoxSimP3, DumpSendsSizeThenPiecesWithBlankFlagAndShortLast) {
  Fixtures fx;
  Bytes flash = ReadFile(fx.Path("flash-small.bin"));
  auto chain = Walk(flash);
  const Chunk& last = chain.back();
  // From the start of the last chunk across its end into erased flash:
  // several pieces, erased ones blank, and a short final piece.
  uint32_t start = last.offset;
  // 4396 bytes make four full 1024-byte pieces and one 300-byte piece.
  uint32_t length = 4 * 1024 + 300;
  P3Host h({"--no-pacing", "--flash", fx.Path("flash-small.bin")});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("dump " + std::to_string(start) + " " + std::to_string(length))), 0);
  // Piece 0 is the size packet: a data packet with number 0, followed by the dump length as a
  // big-endian value.
  auto size = h.Ask(0);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->type, 1);
  EXPECT_EQ(GetBe32(size->payload.data()), 0u);
  EXPECT_EQ(GetBe32(size->payload.data() + 4), length);
  Bytes got;
  int blanks = 0;
  // Pieces are asked for by number from 1 until the whole length has arrived, and each answer must
  // carry the number that was asked for.
  for (uint32_t e = 1; got.size() < length; ++e) {
    auto p = h.Ask(e);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->type, 1);
    EXPECT_EQ(GetBe32(p->payload.data()), e);
    if (p->blank) {
      ++blanks;
      // A blank piece carries only its 4-byte number; its declared length still counts those 4
      // bytes, so length - 4 erased bytes stand in for the data.
      got.insert(got.end(), p->length - 4, 0xFF);
    } else {
      got.insert(got.end(), p->payload.begin() + 4, p->payload.end());
    }
  }
  ASSERT_EQ(got.size(), length);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), flash.begin() + start));
  EXPECT_GE(blanks, 2);
  // Past the end there is nothing more.
  auto past = h.Ask(6);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->type, 3);
}

TEST(BoxSimP3, BurnReportsKilobytesAndAnswersRepeatsAfterTheEnd) {
  P3Host h({"--no-pacing"});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
  ASSERT_TRUE(h.Download(Pattern(40000, 3)));
  int reports = 0;
  auto end = h.Burn(&reports);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 3);
  EXPECT_EQ(StatusCode(*end), 3);
  // A 40000-byte burn must report its progress at least twice through the counter that Burn fills.
  EXPECT_GE(reports, 2);
  auto again = h.Repeat("burn");
  ASSERT_TRUE(again);
  // Once the burn is over, repeating it answers code 3 again rather than starting a new burn.
  EXPECT_EQ(StatusCode(*again), 3);
}

TEST(BoxSimP3, CancelEndsTheDownloadWithoutStaging) {
  P3Host h({"--no-pacing"});
  ASSERT_TRUE(h.Sync());
  ASSERT_EQ(StatusCode(*h.Command("address 0")), 0);
  ASSERT_EQ(StatusCode(*h.Command("transfer 3000")), 0);
  // The first of three announced pieces is acknowledged with number 1, so the download is in
  // progress when it is cancelled.
  ASSERT_EQ(StatusNumber(*h.Data(1, Pattern(1024, 0))), 1u);
  h.Cancel();
  auto burn = h.Command("burn");
  ASSERT_TRUE(burn);
  // After the cancel the burn answers like a burn with nothing downloaded, so the received piece
  // was not staged.
  EXPECT_EQ(StatusNumber(*burn), 0x10004u);
}

}  // namespace
}  // namespace upg::simtest
