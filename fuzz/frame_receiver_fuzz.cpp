// Whatever the line carries, the frame receiver either hands back a frame
// whose length fits the record or one of its own failure codes, and never
// reads or writes outside the record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/packet.h"
#include "link/port_ops.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"

namespace {
// More than one frame can sit in one input; the receiver must get them all
// (or skip what is not a frame) without looping.
constexpr int kMaxFramesPerInput = 32;
constexpr uint32_t kReceiveLimitMs = 1000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upg;
  test::FakeClock clock;
  test::FakePort port;
  test::FakeLinkGuard guard(clock, port);
  if (PortOpenDevice("/dev/fuzz", 115200, 2, 1) != rc::kSuccess) std::abort();
  port.reply(std::vector<uint8_t>(data, data + size));

  for (int i = 0; i < kMaxFramesPerInput && port.queuedCount() > 0; ++i) {
    auto record = std::make_unique<PacketRecord>();
    const ResultCode r = ReceivePacket(*record, kReceiveLimitMs);
    FUZZ_CHECK(r == rc::kSuccess || (r >= rc::kNoPacket && r <= rc::kPacketNotRecognized));
    if (r == rc::kSuccess) FUZZ_CHECK(record->length <= kPacketPayloadSize);
  }
  return 0;
}
