// Writes the seed corpus of every fuzz target: small, valid examples of what
// each reader expects, built with our own encoders, so the fuzzer starts from
// inputs that reach deep into the code.
//   make_corpus DIR   ->   DIR/<target>/<seed>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_line.h"
#include "image/chunk_table.h"
#include "link/byte_order.h"
#include "link/crc32.h"
#include "tests/support/fake_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

bool g_failed = false;

// Creates DIR/target first, then truncates any earlier seed of the same name. A single stream
// check after the write catches both a failed open and a failed write, and records the failure in
// g_failed.
void Write(const fs::path& dir, const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir / target);
  std::ofstream f(dir / target / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) g_failed = true;
}

Bytes Be32(uint32_t v) {
  Bytes b(4);
  upg::PutBe32(b.data(), v);
  return b;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Relies on the CRC table that main builds before it writes the first seed.
uint32_t Crc(const Bytes& b) { return upg::Crc32Update(upg::kCrcStart, b.data(), static_cast<long long>(b.size())); }

// A chunk: header and payload, the CRC over everything after byte 16.
Bytes Chunk(uint32_t id, const char* name, const char* version, uint32_t payload, uint32_t nextOffset, bool crc) {
  upg::ChunkInfo info;
  info.id = id;
  // The length covers everything after the first 16 bytes: the remaining 112 header bytes plus the
  // payload. With a 200-byte payload the length is 312, so the data ends at byte 16 + 312 = 328.
  info.length = payload + 112;
  info.nextOffset = nextOffset;
  std::snprintf(info.name, sizeof info.name, "%s", name);
  std::snprintf(info.version, sizeof info.version, "%s", version);
  Bytes chunk(upg::kChunkHeaderSize);
  upg::MakeChunkHeader(info, chunk.data());
  for (uint32_t i = 0; i < payload; ++i) chunk.push_back(uint8_t(i * 7 + id));
  upg::PutBe32(chunk.data() + 4, payload + 112);
  upg::PutBe32(chunk.data() + 8, nextOffset);
  // The CRC is taken over the bytes after the first 16, before the padding below is added, so it
  // covers exactly the length bytes.
  const Bytes covered(chunk.begin() + 16, chunk.end());
  upg::PutBe32(chunk.data() + 12, crc ? Crc(covered) : upg::kNoCrcMarker);
  // Pads with 0xFF so the next chunk begins where nextOffset points. The boot chunk is 328 bytes
  // and is padded to 512; its length of 312 stays within 512 - 16.
  if (nextOffset > chunk.size()) chunk.resize(nextOffset, 0xFF);
  return chunk;
}

// Chunks sit at 0, 512 and 1536, and the file is 1754 bytes long. Both later ids have a second
// byte that is the complement of the first, as the walk requires. With lastWithCrc false, the
// final chunk carries the NCRC marker.
Bytes ChunkChain(bool lastWithCrc) {
  Bytes image = Chunk(upg::kBootChunkId, "Boot", "BL-2.10", 200, 512, true);
  Append(image, Chunk(0x01FE0000, "Software", "SW-1", 700, 1024, true));
  Append(image, Chunk(upg::kUserDbChunkId, "UserDB", "DB-1", 90, 0, lastWithCrc));
  return image;
}

// The chunk-list reply: size code, type byte, one header per chunk.
Bytes ChunkList(int chunks) {
  // Size code 5 gives a flash size of 0x200000.
  Bytes reply = {5, 1};
  const uint32_t ids[] = {upg::kBootChunkId, 0x02FD0200, 0x03FC0100, upg::kUserDbChunkId, 0x01FE0000,
                          upg::kCasKeyChunkId};
  for (int k = 0; k < chunks; ++k) {
    upg::ChunkInfo info;
    // The ids repeat every six entries, so the seventeen-chunk seed holds more headers than the 16
    // the table can take.
    info.id = ids[k % 6];
    // Every span comes out at 0x4000: nextOffset for the inner chunks, and length + 16 for the
    // last one.
    info.length = 0x4000 - 16;
    info.nextOffset = k + 1 == chunks ? 0 : 0x4000;
    info.crc = 0x11223344;
    std::snprintf(info.name, sizeof info.name, "Chunk%d", k);
    std::snprintf(info.version, sizeof info.version, "V%d", k);
    uint8_t header[upg::kChunkHeaderSize];
    upg::MakeChunkHeader(info, header);
    reply.insert(reply.end(), header, header + sizeof header);
  }
  return reply;
}

// A header field's check: CRC over its bytes least significant first.
uint32_t FieldCheck(uint32_t value) {
  uint8_t b[4];
  upg::PutLe32(b, value);
  return upg::Crc32Update(upg::kCrcStart, b, 4);
}

Bytes PacketBody(uint32_t length, uint8_t fill) {
  Bytes body(length, fill);
  // Writes each seventh byte with its own index, so the packets differ from one another and from a
  // plain fill.
  for (uint32_t i = 0; i < length; i += 7) body[i] = uint8_t(i);
  Append(body, Be32(Crc(body)));
  return body;
}

Bytes BlankBody() {
  // A blank body is the marker plus its CRC, 12 bytes in all, whatever length the header
  // announced.
  const Bytes marker = {'B', 'L', 'A', 'N', 'K', 'P', 'C', 'K'};
  Bytes body = marker;
  Append(body, Be32(Crc(marker)));
  return body;
}

// A whole protocol-2 packet dump of `total` bytes, as the box answers each
// of the host's writes. Parameters first: version bit, then length / 3 (0:
// the box announces the total).
Bytes PacketDump(bool headerChecks, uint32_t total, bool blankSecond) {
  // The low bit of the first byte selects the version with header checks, and the two zero bytes
  // ask the box for its full announced total.
  Bytes input = {uint8_t(headerChecks ? 1 : 0), 0, 0};
  upg::fuzz::AppendSegment(input, Be32(total));  // after the command
  // Rounds up: 3000 bytes gives three packets of 1024, 1024 and 952 bytes.
  const uint32_t packets = (total + 1023) / 1024;
  for (uint32_t i = 0; i < packets; ++i) {
    const uint32_t length = i + 1 == packets ? total - i * 1024 : 1024;
    Bytes header = Be32(i);
    Append(header, Be32(length));
    const Bytes body = (blankSecond && i == 1) ? BlankBody() : PacketBody(length, uint8_t(0x30 + i));
    if (headerChecks) {
      Append(header, Be32(FieldCheck(i)));
      Append(header, Be32(FieldCheck(length)));
      upg::fuzz::AppendSegment(input, header);  // answer to 'H'
      upg::fuzz::AppendSegment(input, body);    // answer to 'G'
    } else {
      Append(header, body);
      upg::fuzz::AppendSegment(input, header);  // answer to 'H'
    }
    upg::fuzz::AppendSegment(input, {});  // the host's 9-byte reply gets no answer
  }
  return input;
}

// The "version -r" reply: optional announcement, table length, table, CRC.
Bytes VersionReply(bool announce, int chunks) {
  const Bytes table = ChunkList(chunks);
  Bytes reply;
  if (announce) Append(reply, {0xB7, 0x21});
  // Two length bytes, high byte first. Six chunks give 2 + 6 * 128 = 770.
  reply.push_back(uint8_t(table.size() >> 8));
  reply.push_back(uint8_t(table.size()));
  Append(reply, table);
  // The CRC covers the table only, not the announcement or the length bytes.
  Append(reply, Be32(Crc(table)));
  Bytes input;
  upg::fuzz::AppendSegment(input, reply);
  return input;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    // Exit code 2 for wrong usage is kept apart from 1, which means a seed failed to write.
    return 2;
  }
  // Every seed that carries a CRC needs this table, so it is built before any of them.
  upg::InitCrcTable();
  const fs::path dir = argv[1];
  using namespace upg::test;

  Write(dir, "frame_receiver", "status", StatusFrame(1, 0, 0));
  Write(dir, "frame_receiver", "box-error", StatusFrame(7, 1, 0x10003));
  Write(dir, "frame_receiver", "data", DataFrame(2, 5, Bytes(300, 0xA5)));
  Write(dir, "frame_receiver", "data-full", DataFrame(3, 1, Bytes(2044, 0x5A)));
  Write(dir, "frame_receiver", "blank", BlankDataFrame(4, 9, 1024));
  {
    // The leading text is not a frame. This seed makes the receiver skip it and then collect two
    // frames from one input.
    Bytes two = Text("noise HEA");
    Append(two, StatusFrame(5, 2, 0));
    Append(two, DataFrame(5, 0, Bytes(16, 1)));
    Write(dir, "frame_receiver", "noise-then-two", two);
  }

  Write(dir, "chunk_list", "six", ChunkList(6));
  Write(dir, "chunk_list", "one", ChunkList(1));
  Write(dir, "chunk_list", "seventeen", ChunkList(17));
  // Only the two prefix bytes and no header, so the parsed count is 0.
  Write(dir, "chunk_list", "prefix-only", Bytes{1, 0});

  Write(dir, "image_chain", "three-chunks", ChunkChain(true));
  Write(dir, "image_chain", "last-ncrc", ChunkChain(false));
  // A single complete chunk, which the strict check refuses because it needs at least two.
  Write(dir, "image_chain", "single", Chunk(0x01FE0000, "Software", "SW", 300, 0, true));

  Write(dir, "dump_p2", "checked-3k", PacketDump(true, 3000, true));
  Write(dir, "dump_p2", "plain-2k", PacketDump(false, 2048, false));
  // 1031 bytes: a full packet followed by a 7-byte packet.
  Write(dir, "dump_p2", "short-final", PacketDump(true, 1024 + 7, false));

  Write(dir, "version_reply", "announced", VersionReply(true, 6));
  Write(dir, "version_reply", "plain", VersionReply(false, 3));

  Write(dir, "ini", "upgrade-ini",
        Text("; written by hand\r\n[Config]\r\nPort=3\r\nBaud=115200\r\nParity=2\r\nWarningLevel=2\r\n"
             "TransferFormat2=1\r\nChunkMask=04FB0100,08F70100,\r\n\r\n[Ports]\r\nCOM3=/dev/ttyUSB0\r\n"));
  // The seed holds a lowercase section, spaces around a key, a non-numeric value, a line without
  // '=', an unclosed section, an empty value and an empty key.
  Write(dir, "ini", "odd-lines", Text("[config]\n  port = -12x\nbaud\n[Ports\nCOM1=\n=x\n"));

  return g_failed ? 1 : 0;
}
