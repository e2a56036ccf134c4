/*
 * Encodes the box's outgoing frames and parses incoming ones. A frame is "HEAD", type, blank flag,
 * tag, sequence and a big-endian payload length, followed by a CRC over those 11 bytes, then the
 * payload and its CRC. A blank data frame declares a full length but carries only its 4-byte
 * number, which the reader pads out with 0xFF. Each read waits for the line time of its bytes plus
 * a fixed gap.
 */
#include "sim/frames.h"

namespace upg::sim {
namespace {

// Bytes of one frame follow each other closely; a pause this long inside a
// frame means the rest is not coming.
constexpr auto kInFrameGap = std::chrono::milliseconds(300);

// For example, 19 bytes of 11-bit characters at 115200 take about 1.8 ms, giving a deadline about
// 302 ms away.
TimePoint DeadlineFor(Line& line, size_t bytes) {
  return Clock::now() + kInFrameGap + line.CharTime() * static_cast<int64_t>(bytes);
}

}  // namespace

Bytes EncodeFrame(uint8_t type, uint32_t tag, uint8_t seq, std::span<const uint8_t> payload) {
  Bytes f;
  f.reserve(kFrameHeaderSize + payload.size() + 4);
  AppendText(f, "HEAD");
  f.push_back(type);
  f.push_back(0);
  AppendBe32(f, tag);
  f.push_back(seq);
  AppendBe32(f, static_cast<uint32_t>(payload.size()));
  // The header CRC covers type through length (offsets 4 to 14) and sits at offset 15.
  AppendBe32(f, BoxCrc({f.data() + 4, 11}));
  f.insert(f.end(), payload.begin(), payload.end());
  AppendBe32(f, BoxCrc(payload));
  return f;
}

Bytes EncodeBlankData(uint32_t tag, uint8_t seq, uint32_t number, uint32_t dataLen) {
  Bytes f;
  AppendText(f, "HEAD");
  f.push_back(kDataPacket);
  f.push_back(1);
  AppendBe32(f, tag);
  f.push_back(seq);
  // The declared length counts the number plus the blank data.
  AppendBe32(f, dataLen + 4);
  AppendBe32(f, BoxCrc({f.data() + 4, 11}));
  uint8_t num[4];
  WriteBe32(num, number);
  f.insert(f.end(), num, num + 4);
  // The CRC covers only the 4 bytes that actually travel.
  AppendBe32(f, BoxCrc(num));
  return f;
}

Bytes StatusPayload(uint8_t code, uint32_t number) {
  Bytes p{code};
  AppendBe32(p, number);
  return p;
}

Bytes DataPayload(uint32_t number, std::span<const uint8_t> data) {
  Bytes p;
  p.reserve(4 + data.size());
  AppendBe32(p, number);
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

std::optional<Packet> ReadFrameAfterH(Line& line) {
  uint8_t head[kFrameHeaderSize] = {'H', 'E', 'A', 'D'};
  // Match the magic byte by byte, so that "HHEAD" is still a frame.
  for (size_t i = 1; i < 4;) {
    auto b = line.ReadByte(DeadlineFor(line, 1));
    if (!b) return std::nullopt;
    if (*b == head[i]) {
      ++i;
    } else if (*b == 'H') {
      // This 'H' may itself start the magic, so matching resumes at 'E'.
      i = 1;
    } else {
      return std::nullopt;
    }
  }
  if (!line.ReadExact(head + 4, kFrameHeaderSize - 4, DeadlineFor(line, kFrameHeaderSize)))
    return std::nullopt;
  if (BoxCrc({head + 4, 11}) != ReadBe32(head + 15)) return std::nullopt;
  Packet p;
  p.type = head[4];
  p.blank = head[5];
  p.tag = ReadBe32(head + 6);
  p.seq = head[10];
  uint32_t length = ReadBe32(head + 11);
  // The length is checked before anything is allocated for the body.
  if (length > kMaxIncomingPayload) return std::nullopt;
  bool blank = p.blank != 0 && p.type == kDataPacket;
  if (blank && length < 4) return std::nullopt;
  // The blank flag counts only on data packets.
  uint32_t travels = blank ? 4 : length;
  Bytes body(travels + 4);
  if (!line.ReadExact(body.data(), body.size(), DeadlineFor(line, body.size()))) return std::nullopt;
  if (BoxCrc({body.data(), travels}) != ReadBe32(body.data() + travels)) return std::nullopt;
  body.resize(travels);
  // The payload becomes the number followed by length minus 4 bytes of 0xFF.
  if (blank) body.resize(length, 0xFF);
  p.payload = std::move(body);
  return p;
}

}  // namespace upg::sim
