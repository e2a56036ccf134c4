#include "ops/target_query.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/byte_order.h"
#include "link/command_exchange.h"
#include "link/crc32.h"
#include "link/library.h"
#include "link/packet.h"
#include "link/port_ops.h"
#include "ops/transfer_util.h"
#include "ops/transfers_p2.h"
#include "ops/transfers_p3.h"

namespace upg {

namespace {

// Protocol-3 reply limits: the version is one small packet, the chunk list
// needs the box to walk its flash first.
constexpr uint32_t kVersionReplyMs = 1000;
constexpr uint32_t kChunkReplyMs = 5000;

// Protocol-2 limits: the table follows the length word quickly, the CRC
// right after the table.
constexpr uint32_t kP2LengthMs = 1000;
constexpr uint32_t kP2SecondWordMs = 100;
constexpr uint32_t kP2TableMs = 5000;
constexpr uint32_t kP2CrcMs = 100;

// The reply buffer the table is parsed from; with 128-byte headers it holds at
// most 15 chunks, which the 16 slots of the table always cover.
constexpr size_t kReplyRoom = 2048;

// A protocol-2 box from version 2.1 on puts 0xB7 and its version before the
// length; a length word never reaches this value.
constexpr uint32_t kP2VersionMark = 0xB721;
constexpr uint32_t kP2VersionBase = 0xB700;

constexpr char kVersionCommand[] = "version\r";
constexpr char kChunkCommand[] = "chunk\r";
constexpr char kP2QueryCommand[] = "version -r\r";

}  // namespace

ResultCode QueryTarget(uint32_t* version, TargetChunkTable& table) {
  if (CurrentProtocolVersion() < kProtocol3) return QueryTargetP2(version, table);
  const ResultCode r = QueryVersion(version);
  if (r != rc::kSuccess) return r;
  return QueryChunks(table);
}

ResultCode QueryVersion(uint32_t* version) {
  std::array<uint8_t, kReplyRoom> reply{};
  uint32_t length = 0;
  // The exchange stretches the limit for the line; the reply's payload has
  // its own limit in ReceivePacket.
  const ResultCode r = RunDataCommand(kVersionCommand, kVersionReplyMs, nullptr, &length, reply.data());
  if (r != rc::kSuccess) return r;
  // Packet number (4 bytes) then the version: anything shorter is not a version reply.
  if (length < 8 || length > reply.size()) return rc::kPacketNotRecognized;
  if (version != nullptr) *version = GetBe32(reply.data() + 4);
  return rc::kSuccess;
}

ResultCode QueryChunks(TargetChunkTable& table) {
  std::array<uint8_t, kReplyRoom> reply{};
  uint32_t length = 0;
  const ResultCode r = RunDataCommand(kChunkCommand, kChunkReplyMs, nullptr, &length, reply.data());
  if (r != rc::kSuccess) return r;
  // The first 4 bytes are the data packet's number, not part of the table.
  if (length < 4 || length > reply.size()) return rc::kPacketNotRecognized;
  ParseChunkList(reply.data() + 4, length - 4, table);
  return rc::kSuccess;
}

ResultCode QueryTargetP2(uint32_t* version, TargetChunkTable& table) {
  const ResultCode opened = OpenCommandP2(kP2QueryCommand);
  if (opened != rc::kSuccess) return opened;

  uint8_t word[2] = {};
  if (PortReadExact(word, 2, LineLimit(kP2LengthMs, 2)) != 0) return rc::kTimeout;
  const uint32_t first = GetBe16(word);
  uint32_t tableLength = first;
  if (first >= kP2VersionMark) {
    if (version != nullptr) *version = first - kP2VersionBase;
    if (PortReadExact(word, 2, LineLimit(kP2SecondWordMs, 2)) != 0) return rc::kTimeout;
    tableLength = GetBe16(word);
  } else if (version != nullptr) {
    *version = 0;  // a box without announcement leaves the choice to the connect job
  }

  if (tableLength > kReplyRoom) {
    // More than the reply buffer holds: refuse it, but take it off the line
    // first, so it does not linger as garbage for the next command.
    DrainUntilQuiet(kP2CrcMs, LineLimit(kP2CrcMs, tableLength + 4));
    return rc::kTimeout;
  }

  std::array<uint8_t, kReplyRoom> reply{};
  if (PortReadExact(reply.data(), tableLength, LineLimit(kP2TableMs, tableLength)) != 0) {
    return rc::kTimeout;
  }
  uint8_t crcBytes[4] = {};
  if (PortReadExact(crcBytes, 4, LineLimit(kP2CrcMs, 4)) != 0) return rc::kTimeout;
  if (Crc32Update(kCrcStart, reply.data(), tableLength) != GetBe32(crcBytes)) {
    return rc::kReadDataError;
  }
  ParseChunkList(reply.data(), tableLength, table);
  return rc::kSuccess;
}

}  // namespace upg
