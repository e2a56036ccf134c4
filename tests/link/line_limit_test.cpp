#include <gtest/gtest.h>

#include "link/port_ops.h"
#include "tests/support/fake_port.h"

namespace upg::test {
namespace {

class LineLimitTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  FakePort port_;
  FakeLinkGuard guard_{clock_, port_};
};

// The limits the protocol uses with the sizes it uses them for.
TEST_F(LineLimitTest, ProtocolLimitsStandAt115200) {
  ASSERT_EQ(PortOpenDevice("/dev/fake", 115200, 2, 1), rc::kSuccess);
  const struct { uint32_t ms; size_t awaited; size_t inFlight; } cases[] = {
      {300, 15, 0},       // header after the magic
      {2044 + 104, 2048, 0},  // largest payload
      {4 + 104, 8, 0},    // status payload
      {200, 18, 18},      // sync banner answer
      {50, 1, 1},         // one echoed byte
      {1000, 28, 33},     // a status reply to a short command
      {2148, 0, 2148},    // writing the largest frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(LineLimit(c.ms, c.awaited, c.inFlight), c.ms);
  }
}

TEST_F(LineLimitTest, SlowLineWithParityGetsTheTimeItNeeds) {
  ASSERT_EQ(PortOpenDevice("/dev/fake", 9600, 2, 1), rc::kSuccess);
  // 1 KiB of data in a frame: 1028 bytes at 11 bits each take 1178 ms.
  const uint32_t limit = LineLimit(1028 + 104, 1032);
  EXPECT_GT(limit, 1183u);
  EXPECT_LT(limit, 2000u);  // but not absurdly long: a dead box must still be noticed
  // Two stop bits and no parity also count their bits.
  ASSERT_EQ(PortOpenDevice("/dev/fake", 110, 0, 2), rc::kSuccess);
  EXPECT_GT(LineLimit(200, 18, 18), 36u * 11 * 1000 / 110);
}

TEST_F(LineLimitTest, ClosedPortLeavesTheLimitAlone) {
  PortClose();
  EXPECT_EQ(LineLimit(123, 100000, 100000), 123u);
}

}  // namespace
}  // namespace upg::test
