#pragma once
// The box's side of the framed packets: a 19-byte header starting with
// "HEAD" and guarded by its own CRC, the payload, and the payload's CRC.
#include <cstdint>
#include <optional>
#include <span>

#include "sim/line.h"
#include "sim/wire_bytes.h"

namespace upg::sim {

enum PacketType : uint8_t {
  kCommandPacket = 0,
  kDataPacket = 1,
  kNumberPacket = 2,
  kStatusPacket = 3,
};

enum StatusCode : uint8_t {
  kStatusOk = 0,
  kStatusFailed = 1,
  kStatusBusy = 2,
  kStatusAllDone = 3,
  kStatusCancel = 4,
};

constexpr size_t kFrameHeaderSize = 19;
// Host packets hold at most a 1024-byte piece plus its number or a command
// line; anything much longer is line noise that happens to start with "HEAD".
constexpr uint32_t kMaxIncomingPayload = 4096;

struct Packet {
  uint8_t type = 0;
  uint8_t blank = 0;
  uint32_t tag = 0;
  uint8_t seq = 0;
  Bytes payload;  // for a blank data packet: expanded to its full length
};

Bytes EncodeFrame(uint8_t type, uint32_t tag, uint8_t seq, std::span<const uint8_t> payload);
// A data packet standing for `dataLen` bytes of 0xFF: the header declares the
// full length, only the 4-byte number travels.
Bytes EncodeBlankData(uint32_t tag, uint8_t seq, uint32_t number, uint32_t dataLen);
Bytes StatusPayload(uint8_t code, uint32_t number);
Bytes DataPayload(uint32_t number, std::span<const uint8_t> data);

// Reads the rest of a frame whose first byte 'H' was just taken from the
// line. nullopt for anything broken (wrong magic, a CRC that does not hold, a
// length out of range, bytes that stop coming); the caller drops it silently.
std::optional<Packet> ReadFrameAfterH(Line& line);

}  // namespace upg::sim
