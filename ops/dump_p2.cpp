// Protocol-2 dumps from version 2.0 on: numbered packets of up to 1 KiB, each
// header asked for with 'H' and (from 2.1) confirmed with 'G', each packet
// answered with a 9-byte reply naming its index.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "link/byte_order.h"
#include "link/crc32.h"
#include "link/port_ops.h"
#include "ops/dump_p1.h"
#include "ops/stall_watch.h"
#include "ops/transfer_util.h"
#include "ops/transfers.h"
#include "ops/transfers_p2.h"

namespace upg {

namespace {
constexpr uint32_t kTotalMs = 1000;
constexpr uint32_t kHeaderFieldMs = 1000;
constexpr uint32_t kIndexCheckMs = 1000;
// The box computes the second header checksum after sending the first.
constexpr uint32_t kLengthCheckMs = 2000;
constexpr uint32_t kFirstBytesMs = 1000;
// The rest of a packet: up to 1 KiB on the line.
constexpr uint32_t kRestMs = 2000;
constexpr uint32_t kPacketCrcMs = 1000;

// After a broken packet or header the box may still be sending (the rest of
// a body, a header it sent twice): the line must be quiet this long before we
// ask again, or the leftovers are read as the next header and the dump never
// finds its step again.
constexpr uint32_t kQuietMs = 20;
constexpr uint32_t kDrainMaxMs = 2000;

// Headers in a row that did not come in time or (before 2.1, where nothing
// checks them) could not be taken: a line fault is asked over again, a box
// that keeps doing it ends the dump.
constexpr int kHeaderMissLimit = 5;

constexpr uint32_t kPacketRoom = 1024;
// Header checksums exist from protocol version 2.1 on.
constexpr uint32_t kHeaderChecksumVersion = 33;
// Below 2.0 the box only knows the streamed dump.
constexpr uint32_t kPacketDumpVersion = 32;

// An erased packet is sent as this marker and its CRC instead of its bytes.
constexpr std::array<uint8_t, 8> kBlankMarker = {'B', 'L', 'A', 'N', 'K', 'P', 'C', 'K'};
constexpr size_t kBlankRecord = kBlankMarker.size() + 4;

// The box checks a header field's CRC over its bytes least significant first.
uint32_t FieldCheck(uint32_t value) {
  uint8_t bytes[4];
  PutLe32(bytes, value);
  return Crc32Update(kCrcStart, bytes, 4);
}

bool IsBlankRecord(const uint8_t* bytes) {
  return std::memcmp(bytes, kBlankMarker.data(), kBlankMarker.size()) == 0 &&
         GetBe32(bytes + kBlankMarker.size()) ==
             Crc32Update(kCrcStart, kBlankMarker.data(), kBlankMarker.size());
}

bool ReadField(uint32_t* value, uint32_t limitMs) {
  uint8_t bytes[4] = {};
  if (PortReadExact(bytes, 4, LineLimit(limitMs, 4)) != 0) return false;
  *value = GetBe32(bytes);
  return true;
}

// Reads a packet body of L data bytes (1..1024) into `packet`: either L bytes
// and their CRC, or the blank marker standing for L bytes of 0xFF.
// False when the packet is bad and must be asked for again.
bool ReadPacketBody(uint8_t* packet, uint32_t dataLength) {
  // Room for the data and its CRC; the first read is at most 12 bytes, enough
  // to tell the blank marker from data.
  std::array<uint8_t, kPacketRoom + 4> raw{};
  const size_t wire = dataLength + 4;
  const size_t first = std::min(wire, kBlankRecord);
  if (PortReadExact(raw.data(), first, LineLimit(kFirstBytesMs, first)) != 0) return false;

  if (first == kBlankRecord && IsBlankRecord(raw.data())) {
    std::memset(packet, 0xFF, dataLength);
    return true;
  }
  if (first < kBlankRecord) {
    // A short final packet: its data and CRC are fewer bytes than the marker,
    // so check it as data first, then as the start of a marker.
    if (Crc32Update(kCrcStart, raw.data(), dataLength) == GetBe32(raw.data() + dataLength)) {
      std::memcpy(packet, raw.data(), dataLength);
      return true;
    }
    if (std::memcmp(raw.data(), kBlankMarker.data(), std::min(first, kBlankMarker.size())) != 0) {
      return false;
    }
    if (PortReadExact(raw.data() + first, kBlankRecord - first,
                      LineLimit(kFirstBytesMs, kBlankRecord - first)) != 0 ||
        !IsBlankRecord(raw.data())) {
      return false;
    }
    std::memset(packet, 0xFF, dataLength);
    return true;
  }

  // Data: the rest of the data bytes, then whatever of the CRC is still out.
  const size_t dataLeft = dataLength > first ? dataLength - first : 0;
  if (PortReadExact(raw.data() + first, dataLeft, LineLimit(kRestMs, dataLeft)) != 0) return false;
  const size_t crcLeft = wire - first - dataLeft;
  if (PortReadExact(raw.data() + first + dataLeft, crcLeft, LineLimit(kPacketCrcMs, crcLeft)) != 0) {
    return false;
  }
  if (Crc32Update(kCrcStart, raw.data(), dataLength) != GetBe32(raw.data() + dataLength)) return false;
  std::memcpy(packet, raw.data(), dataLength);
  return true;
}

bool SendDumpReply(uint8_t letter, uint32_t index) {
  uint8_t reply[9];
  reply[0] = letter;
  PutBe32(reply + 1, index);
  PutBe32(reply + 5, Crc32Update(kCrcStart, reply, 5));
  return PortWrite(reply, sizeof reply) == sizeof reply;
}

// The packet the box most likely sent when its header was lost: the first
// one not stored yet.
uint32_t FirstMissing(const std::vector<bool>& stored) {
  const auto it = std::find(stored.begin(), stored.end(), false);
  return static_cast<uint32_t>(it - stored.begin());
}
}  // namespace

ResultCode DumpP2(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                  CancelCallback cancel, uint32_t start, uint32_t length) {
  if (ProtocolVersionP2() < kPacketDumpVersion) {
    return DumpP1Range(buffer, capacity, size, progress, cancel, start, length);
  }
  return DumpP2Packets(buffer, capacity, size, progress, cancel, start, length);
}

ResultCode DumpP2Packets(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                         CancelCallback cancel, uint32_t start, uint32_t length) {
  const uint32_t version = ProtocolVersionP2();
  if (size != nullptr) *size = static_cast<int>(length);
  const ResultCode r = OpenCommandP2(FormatCommand("dump %u %u\r", start, length));
  if (r != rc::kSuccess) return r;

  int32_t total = static_cast<int32_t>(length);
  // Whether the box has shown that it took the command: a header that goes
  // missing before that means it did not, and asking again cannot help.
  bool boxDumping = false;
  // A 2.0 box always announces the total; a later one only when asked for all.
  if (length == 0 || version <= kPacketDumpVersion) {
    uint32_t announced = 0;
    if (!ReadField(&announced, kTotalMs)) return rc::kTimeout;
    boxDumping = true;
    total = static_cast<int32_t>(announced);
    if (size != nullptr) *size = total;
  }
  if (total < 0 || uint64_t(total) > capacity) return rc::kDumpLenError;
  if (total == 0) return rc::kSuccess;

  // Each index is counted once: a packet the box sends again (our 'O' was lost
  // on the line) is stored again but must not count twice, or the dump would
  // end early with part of the range missing.
  std::vector<bool> stored((uint64_t(total) + kPacketRoom - 1) / kPacketRoom, false);
  std::array<uint8_t, kPacketRoom> packet{};
  uint64_t received = 0;
  // Bad packets have no limit of their own: only progress keeps a dump going.
  StallWatch watch(kTransferStallLimitMs);
  watch.report(0);
  const uint32_t quiet = LineLimit(kQuietMs, 8);
  const uint32_t drainMax = LineLimit(kDrainMaxMs, kPacketRoom + 32);
  int headerMisses = 0;
  // The 'H' that asks for the next header went out already (after a header
  // that did not come, from 2.1 on).
  bool headerAsked = false;
  while (received < uint64_t(total)) {
    if (CancelAsked(cancel)) return rc::kUserCancelled;
    if (watch.stalled()) return rc::kTimeout;
    packet.fill(0);
    if (!headerAsked && PortWriteByte(kP2NextHeader) != 1) return rc::kSendDataError;
    headerAsked = false;

    // A header we cannot take is refused the way the box understands: from
    // 2.1 on it waits for our verdict on the header, and 'H' refuses it;
    // before 2.1 it sends the body straight after and waits for our reply,
    // and 'E' makes it send the packet again. Whatever it still sends is let
    // pass first, or it would be read as the next header.
    const auto refuseHeader = [&] {
      if (version >= kHeaderChecksumVersion) {
        if (PortWriteByte(kP2NextHeader) != 1) return false;
        DrainUntilQuiet(quiet, drainMax);
        return true;
      }
      DrainUntilQuiet(quiet, drainMax);
      return SendDumpReply(kP2Reject, FirstMissing(stored));
    };
    uint32_t index = 0;
    uint32_t dataLength = 0;
    bool headerCame = ReadField(&index, kHeaderFieldMs) && ReadField(&dataLength, kHeaderFieldMs);
    if (headerCame && version >= kHeaderChecksumVersion) {
      uint32_t indexCheck = 0;
      uint32_t lengthCheck = 0;
      headerCame = ReadField(&indexCheck, kIndexCheckMs) && ReadField(&lengthCheck, kLengthCheckMs);
      if (headerCame && (indexCheck != FieldCheck(index) || lengthCheck != FieldCheck(dataLength))) {
        // A garbled header: only the stall limit ends a box that keeps
        // garbling them.
        boxDumping = true;
        if (!refuseHeader()) return rc::kSendDataError;
        continue;
      }
    }
    // A packet must land inside both the range and the buffer.
    const uint64_t end = uint64_t(index) * kPacketRoom + dataLength;
    const bool headerFits =
        dataLength != 0 && dataLength <= kPacketRoom && end <= uint64_t(total) && end <= capacity;
    if (!headerCame && !boxDumping) return rc::kTimeout;
    boxDumping = true;
    if (!headerCame || !headerFits) {
      // From 2.1 on a header that passed its checks and still does not fit
      // is the box's own fault: asking again would only bring it back.
      if (headerCame && version >= kHeaderChecksumVersion) return rc::kDumpLenError;
      if (++headerMisses > kHeaderMissLimit) return headerCame ? rc::kDumpLenError : rc::kTimeout;
      if (!headerCame && version >= kHeaderChecksumVersion) {
        // Either our 'H' was lost (the box still waits for one) or its header
        // was (the box waits for our verdict on it), and nothing tells which.
        // One 'H' suits both: the first box takes it as the request and
        // sends the header; the second as a refusal, and the next miss brings
        // the 'H' it then waits for. Refusing and asking again, two letters,
        // would put every later letter out of step after a lost request:
        // that box takes the first as the request and the second as the
        // refusal of the header it has just sent.
        DrainUntilQuiet(quiet, drainMax);
        if (PortWriteByte(kP2NextHeader) != 1) return rc::kSendDataError;
        headerAsked = true;
        continue;
      }
      if (!refuseHeader()) return rc::kSendDataError;
      continue;
    }
    headerMisses = 0;
    if (version >= kHeaderChecksumVersion && PortWriteByte(kP2HeaderGood) != 1) {
      return rc::kSendDataError;
    }

    uint8_t letter = kP2Reject;
    if (ReadPacketBody(packet.data(), dataLength)) {
      std::memcpy(buffer + uint64_t(index) * kPacketRoom, packet.data(), dataLength);
      if (!stored[index]) {
        stored[index] = true;
        received += dataLength;
        watch.report(int64_t(received));
      }
      ReportPercent(progress, PercentOf(received, uint64_t(total)));
      letter = kP2Accept;
    } else {
      // Whatever is left of the bad packet would be read as the next header.
      DrainUntilQuiet(quiet, drainMax);
    }
    if (!SendDumpReply(letter, index)) return rc::kSendDataError;
  }
  return rc::kSuccess;
}

}  // namespace upg
