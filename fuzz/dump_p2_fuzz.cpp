// A protocol-2 box's numbered dump packets, as a noisy line or a broken box
// could deliver them: the reader writes only inside its buffer, ends on its
// own, and never claims more bytes than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_line.h"
#include "link/library.h"
#include "ops/transfers.h"

namespace {
// Small enough that announced totals beyond it are common, so the capacity
// check is exercised as often as the range check.
constexpr size_t kCapacity = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upg;
  if (size < 3) return 0;
  // Parameters: the box's version (2.0 without header checksums, 2.1 with),
  // and the length asked for (0: the whole flash, announced by the box).
  const uint32_t version = (data[0] & 1) ? 0x21 : 0x20;
  const uint32_t length = (uint32_t(data[1]) << 8 | data[2]) * 3;
  SetProtocolVersion(version);
  fuzz::FuzzBox box(std::span<const uint8_t>(data + 3, size - 3), true);

  std::vector<uint8_t> buffer(kCapacity);
  int dumped = -1;
  const ResultCode r = DumpP2Packets(buffer.data(), buffer.size(), &dumped, nullptr, nullptr, 0, length);
  if (r == rc::kSuccess) {
    FUZZ_CHECK(dumped >= 0);
    FUZZ_CHECK(static_cast<size_t>(dumped) <= kCapacity);
  }
  return 0;
}
