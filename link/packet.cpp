#include "link/packet.h"

#include <algorithm>
#include <cstring>

#include "link/byte_order.h"
#include "link/clock.h"
#include "link/crc32.h"
#include "link/library.h"
#include "link/port_ops.h"

namespace upg {
namespace {

constexpr uint8_t kMagic[4] = {'H', 'E', 'A', 'D'};
constexpr size_t kHeaderRestSize = kPacketHeaderSize - sizeof kMagic;  // 15
constexpr size_t kHeaderCrcOffset = 15;
// The payload CRC is read into the payload area right after the data.
constexpr size_t kMaxReceivedLength = kPacketPayloadSize - kCrcSize;  // 2044
// Only the packet number of a blank data packet travels.
constexpr size_t kBlankTravelling = 4;

// The box sends a frame in one go, so each byte of the magic after the 'H'
// follows at once; only the line time (with margin) needs to pass.
constexpr uint32_t kMagicByteMs = 1;
// The 15 header bytes after the magic.
constexpr uint32_t kHeaderRestMs = 300;
// Payload: a millisecond per byte plus room for the box to start sending.
constexpr uint32_t kPayloadBaseMs = 104;

uint32_t g_commandTag = 0;   // the first new command makes it 1
uint8_t g_sequenceByte = 0;

void EncodeHeader(const PacketRecord& r, uint8_t* h) {
  std::memcpy(h, kMagic, sizeof kMagic);
  h[4] = r.type;
  h[5] = r.blankFlag;
  PutBe32(h + 6, r.commandTag);
  h[10] = r.sequenceByte;
  PutBe32(h + 11, r.length);
  PutBe32(h + kHeaderCrcOffset, Crc32Update(kCrcStart, h + 4, 11));
}

// Step 1 of receiving: skip everything up to "HEAD". Returns false when the
// limit passes without a magic.
bool HuntMagic(uint32_t limitMs) {
  Clock& clock = GetClock();
  const uint64_t start = clock.nowMs();
  uint8_t last = 0;
  for (;;) {
    const uint64_t elapsed = clock.nowMs() - start;
    if (elapsed >= limitMs) return false;
    if (last == kMagic[0]) {
      bool found = true;
      for (size_t i = 1; i < sizeof kMagic; ++i) {
        uint8_t b = 0;
        if (PortReadExact(&b, 1, LineLimit(kMagicByteMs, 1)) != 0) {
          last = 0;
          found = false;
          break;
        }
        if (b != kMagic[i]) {
          last = b;  // may be the 'H' of the real magic after a stray one
          found = false;
          break;
        }
      }
      if (found) return true;
      continue;
    }
    if (PortRead(&last, 1) == 1) continue;  // a burst of stray bytes goes at full speed
    last = 0;
    // The wait fails early only when the device cannot deliver any more
    // (a hang-up: an unplugged adapter, a closed pty); polling on would spin.
    if (!PortWaitReadable(static_cast<uint32_t>(limitMs - elapsed))) return false;
  }
}

}  // namespace

uint32_t CurrentCommandTag() { return g_commandTag; }
uint8_t CurrentSequenceByte() { return g_sequenceByte; }

ResultCode SendPacket(const PacketRecord& record) {
  if (record.length > kPacketPayloadSize) {
    LibLog(0, "\r\n->Error:%s", "Send Packet Data Error!");
    return rc::kSendPacketDataError;
  }
  uint8_t header[kPacketHeaderSize];
  EncodeHeader(record, header);
  if (PortWrite(header, sizeof header) != sizeof header) {
    LibLog(0, "\r\n->Error:%s", "Send Packet Header Error!");
    return rc::kSendHeadError;
  }
  if (record.length > 0 && PortWrite(record.payload.data(), record.length) != record.length) {
    LibLog(0, "\r\n->Error:%s", "Send Packet Data Error!");
    return rc::kSendPacketDataError;
  }
  uint8_t crc[kCrcSize];
  PutBe32(crc, Crc32Update(kCrcStart, record.payload.data(), record.length));
  if (PortWrite(crc, sizeof crc) != sizeof crc) {
    LibLog(0, "\r\n->Error:%s", "Send Packet Data CRC Error!");
    return rc::kSendPacketCrcError;
  }
  return rc::kSuccess;
}

ResultCode ReceivePacket(PacketRecord& record, uint32_t limitMs) {
  // 1. The magic.
  if (!HuntMagic(limitMs)) return rc::kNoPacket;

  // 2. The rest of the header and its CRC.
  uint8_t header[kPacketHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  if (PortReadExact(header + sizeof kMagic, kHeaderRestSize, LineLimit(kHeaderRestMs, kHeaderRestSize)) != 0) {
    LibLog(0, "\r\n->Error:%s", "Receive packet head error!");
    return rc::kReceiveHeadError;
  }
  if (Crc32Update(kCrcStart, header + 4, 11) != GetBe32(header + kHeaderCrcOffset)) {
    LibLog(0, "\r\n->Error:%s", "Check packet head CRC error!");
    return rc::kHeadCrcError;
  }

  // 3. The declared length must fit the record before a byte is stored.
  record = PacketRecord{};
  record.type = header[4];
  record.blankFlag = header[5];
  record.commandTag = GetBe32(header + 6);
  record.sequenceByte = header[10];
  record.length = GetBe32(header + 11);
  const bool blank = record.blankFlag != 0 && record.type == kDataPacket;
  if (blank ? record.length > kPacketPayloadSize : record.length > kMaxReceivedLength) {
    return rc::kPacketNotRecognized;
  }
  const size_t n = blank ? kBlankTravelling : record.length;

  // 4. The payload that travels, its CRC, and the check.
  if (PortReadExact(record.payload.data(), n + kCrcSize,
                    LineLimit(static_cast<uint32_t>(n) + kPayloadBaseMs, n + kCrcSize)) != 0) {
    LibLog(0, "\r\n->Error:%s", "Receive packet data error!");
    return rc::kReceiveDataError;
  }
  if (Crc32Update(kCrcStart, record.payload.data(), static_cast<long long>(n)) != GetBe32(record.payload.data() + n)) {
    LibLog(0, "\r\n->Error:%s", "Check packet data CRC error!");
    return rc::kDataCrcError;
  }

  // 5. Erased flash travels as a blank packet: fill in what it stands for.
  if (blank && record.length > kBlankTravelling) {
    std::fill(record.payload.begin() + kBlankTravelling, record.payload.begin() + record.length, uint8_t{0xFF});
  }
  return rc::kSuccess;
}

ResultCode SendCommandPacket(const char* text, bool resend) {
  if (resend) {
    ++g_sequenceByte;
  } else {
    g_sequenceByte = 0;
    ++g_commandTag;
  }
  PacketRecord record;
  record.type = kCommandPacket;
  record.commandTag = g_commandTag;
  record.sequenceByte = g_sequenceByte;
  const size_t len = strnlen(text, kPacketPayloadSize + 1);
  record.length = static_cast<uint32_t>(len);  // SendPacket refuses a text that does not fit
  std::memcpy(record.payload.data(), text, std::min(len, kPacketPayloadSize));
  return SendPacket(record);
}

ResultCode SendDataPacket(uint32_t number, const uint8_t* data, uint32_t n) {
  PacketRecord record;
  record.type = kDataPacket;
  record.commandTag = g_commandTag;
  record.sequenceByte = g_sequenceByte;
  record.length = n + 4;
  if (n > kPacketPayloadSize - 4) {
    LibLog(0, "\r\n->Error:%s", "Send Packet Data Error!");
    return rc::kSendPacketDataError;
  }
  PutBe32(record.payload.data(), number);
  if (n > 0) std::memcpy(record.payload.data() + 4, data, n);
  return SendPacket(record);
}

ResultCode SendNumberPacket(uint32_t number) {
  PacketRecord record;
  record.type = kNumberPacket;
  record.commandTag = g_commandTag;
  record.sequenceByte = g_sequenceByte;
  record.length = 4;
  PutBe32(record.payload.data(), number);
  return SendPacket(record);
}

ResultCode SendStatusPacket(uint8_t code, uint32_t number) {
  PacketRecord record;
  record.type = kStatusPacket;
  record.commandTag = g_commandTag;
  record.sequenceByte = g_sequenceByte;
  record.length = 5;
  record.payload[0] = code;
  PutBe32(record.payload.data() + 1, number);
  return SendPacket(record);
}

}  // namespace upg
