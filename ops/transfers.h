#pragma once
// The flash operations. Each dispatcher runs the protocol-3 routine when the
// library's protocol version is 0x30 or more, else the protocol-2 one.
#include <cstddef>
#include <cstdint>

#include "link/library.h"
#include "link/result_codes.h"

namespace upg {

ResultCode SetAddress(uint32_t address);
ResultCode MoveChunk(uint32_t chunkId, uint32_t second);
ResultCode Download(const uint8_t* data, uint32_t length, ProgressCallback progress,
                    CancelCallback cancel);
ResultCode Burn(uint32_t total, ProgressCallback progress);
// buffer holds capacity bytes; *size receives the byte count the box announced.
// Nothing is written past capacity: an announcement that does not fit gives 14.
ResultCode Dump(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                CancelCallback cancel, uint32_t start, uint32_t length);
ResultCode Reboot();

// Whether the box may still be writing its flash after the last Burn: true
// when the burn ended on our side of the line (a limit with noise but no
// report, a re-query nobody answered) rather than on the box's own word or
// on proof that it never started. Nothing may be sent to such a box, not
// even the restart: it restarts by itself when its burn is done.
bool BurnMayStillRun();
void SetBurnMayStillRun(bool value);

// What the last Download actually sent, for "Wrote N bytes (M packed) ...".
struct TransferStats {
  uint32_t payloadBytes = 0;  // bytes the box ends up with
  uint32_t lineBytes = 0;     // bytes sent (packed size when packed)
  bool packed = false;
  double seconds = 0;
};
TransferStats LastTransferStats();

// Protocol-2 routines.
ResultCode SetAddressP2(uint32_t address);
ResultCode MoveChunkP2(uint32_t chunkId, uint32_t second);
ResultCode DownloadP2(const uint8_t* data, uint32_t length, ProgressCallback progress,
                      CancelCallback cancel);
ResultCode BurnP2(uint32_t total, ProgressCallback progress);
ResultCode DumpP2(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                  CancelCallback cancel, uint32_t start, uint32_t length);
ResultCode DumpP1(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                  CancelCallback cancel);
ResultCode DumpP2Packets(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                         CancelCallback cancel, uint32_t start, uint32_t length);
ResultCode RebootP2();

// A protocol-2 burn that hears only bytes that are not well-formed reports
// for this long ends with 8: noise on the line is not a box burning. Any
// well-formed report, even of the same kilobytes, keeps the burn waiting.
constexpr uint32_t kBurnNoiseLimitMs = 120000;
// The same for a download or a dump: the protocol sets no limit on misses,
// so a box that went silent or keeps sending garbage would be waited for
// without end. No byte moving forward for this long ends it with 8.
constexpr uint32_t kTransferStallLimitMs = 120000;

}  // namespace upg
