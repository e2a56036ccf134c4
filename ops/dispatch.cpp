// Each flash operation runs the protocol-3 routine for a box that spoke 3.0
// at connect, the protocol-2 one otherwise (also before any connect, when the
// version is still 0).
#include "link/library.h"
#include "ops/transfers.h"
#include "ops/transfers_p3.h"

namespace upg {

namespace {
bool UseProtocol3() { return CurrentProtocolVersion() >= kProtocol3; }
}  // namespace

ResultCode SetAddress(uint32_t address) {
  return UseProtocol3() ? SetAddressP3(address) : SetAddressP2(address);
}

ResultCode MoveChunk(uint32_t chunkId, uint32_t second) {
  return UseProtocol3() ? MoveChunkP3(chunkId, second) : MoveChunkP2(chunkId, second);
}

ResultCode Download(const uint8_t* data, uint32_t length, ProgressCallback progress,
                    CancelCallback cancel) {
  return UseProtocol3() ? DownloadP3(data, length, progress, cancel)
                        : DownloadP2(data, length, progress, cancel);
}

ResultCode Burn(uint32_t total, ProgressCallback progress) {
  return UseProtocol3() ? BurnP3(total, progress) : BurnP2(total, progress);
}

ResultCode Dump(uint8_t* buffer, size_t capacity, int* size, ProgressCallback progress,
                CancelCallback cancel, uint32_t start, uint32_t length) {
  return UseProtocol3() ? DumpP3(buffer, capacity, size, progress, cancel, start, length)
                        : DumpP2(buffer, capacity, size, progress, cancel, start, length);
}

ResultCode Reboot() { return UseProtocol3() ? RebootP3() : RebootP2(); }

}  // namespace upg
