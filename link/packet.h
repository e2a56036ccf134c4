#pragma once
// Protocol-3 frames: "HEAD", type, blank flag, tag, sequence byte, length,
// header CRC; then the payload and its CRC.
#include <array>
#include <cstdint>

#include "link/result_codes.h"

namespace upg {

constexpr size_t kPacketPayloadSize = 2048;
constexpr size_t kPacketHeaderSize = 19;
// The CRC-32 after a header's fields and after a payload.
constexpr size_t kCrcSize = 4;
// Frame bytes around a payload: the header and the payload's CRC.
constexpr size_t kFrameOverhead = kPacketHeaderSize + kCrcSize;
// A status packet is a frame around 1 code byte and a 4-byte number.
constexpr size_t kStatusFrameBytes = kFrameOverhead + 5;

enum PacketType : uint8_t { kCommandPacket = 0, kDataPacket = 1, kNumberPacket = 2, kStatusPacket = 3 };

struct PacketRecord {
  uint8_t type = 0;
  uint8_t blankFlag = 0;
  uint32_t commandTag = 0;
  uint8_t sequenceByte = 0;
  uint32_t length = 0;
  std::array<uint8_t, kPacketPayloadSize> payload{};
};

// Process-wide link counters: the first command of the process carries tag 1.
uint32_t CurrentCommandTag();
uint8_t CurrentSequenceByte();

ResultCode SendPacket(const PacketRecord& record);              // 0, 24, 25, 26
ResultCode ReceivePacket(PacketRecord& record, uint32_t limitMs);  // 0, 27..32
ResultCode SendCommandPacket(const char* text, bool resend);
ResultCode SendDataPacket(uint32_t number, const uint8_t* data, uint32_t n);  // n <= 2044
ResultCode SendNumberPacket(uint32_t number);
ResultCode SendStatusPacket(uint8_t code, uint32_t number);

}  // namespace upg
