#pragma once
// The protocol-3 forms behind the dispatchers of transfers.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/library.h"
#include "link/packet.h"
#include "link/result_codes.h"

namespace upg {

ResultCode SetAddressP3(uint32_t address);
ResultCode MoveChunkP3(uint32_t chunkId, uint32_t second);
ResultCode DownloadP3(const uint8_t* data, uint32_t length, ProgressCallback progress,
                      CancelCallback cancel);
ResultCode BurnP3(uint32_t total, ProgressCallback progress);
ResultCode DumpP3(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                  CancelCallback cancel, uint32_t start, uint32_t length);
ResultCode RebootP3();

// Runs a short command through RunCommand, which stretches the reply limit
// to what the line needs for the command packet and the reply's start.
ResultCode RunShortCommand(const std::string& text, uint32_t replyMs);

// A data-phase reply counts only when it answers the command just exchanged.
inline bool IsCurrentStatus(const PacketRecord& p) {
  return p.type == kStatusPacket && p.commandTag == CurrentCommandTag() && p.length >= 5;
}
inline bool IsCurrentData(const PacketRecord& p) {
  return p.type == kDataPacket && p.commandTag == CurrentCommandTag() && p.length >= 4;
}

// A number packet is a frame around a 4-byte packet number.
constexpr size_t kNumberFrameBytes = kFrameOverhead + 4;

// Status codes of the data phases.
constexpr uint8_t kStatusAck = 0;
constexpr uint8_t kStatusError = 1;
constexpr uint8_t kStatusBusy = 2;
constexpr uint8_t kStatusAllDone = 3;
constexpr uint8_t kStatusCancel = 4;

}  // namespace upg
