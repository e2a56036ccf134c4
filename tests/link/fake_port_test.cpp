#include "tests/support/fake_port.h"

#include <gtest/gtest.h>

#include "link/port_ops.h"

namespace upg::test {
namespace {

TEST(FakePort, ScriptedReplyArrivesInVirtualTimeThroughPortOps) {
  FakeClock clock;
  FakePort port;
  FakeLinkGuard guard(clock, port);
  port.onHostWrite = [](FakePort& p, std::span<const uint8_t> bytes) {
    if (bytes.size() == 1 && bytes[0] == 'x') p.reply("pong", 30);
  };
  ASSERT_EQ(PortOpen(3, 9600, 2, 1), rc::kSuccess);
  EXPECT_EQ(port.openedDevice, PlatformPortDevice(3));
  EXPECT_EQ(port.line().baud, 9600);
  EXPECT_EQ(PortWriteByte('x'), 1u);
  EXPECT_EQ(port.hostWrittenText(), "x");

  uint8_t buf[4] = {};
  const uint64_t before = clock.nowMs();
  EXPECT_EQ(PortReadExact(buf, 4, 20), 1);  // not there yet, nothing consumed
  EXPECT_EQ(port.pendingReplyCount(), 4u);
  EXPECT_EQ(PortReadExact(buf, 4, 100), 0);
  EXPECT_EQ(std::string(buf, buf + 4), "pong");
  EXPECT_GE(clock.nowMs() - before, 30u);
  EXPECT_LT(clock.nowMs() - before, 130u);

  EXPECT_FALSE(PortWaitReadable(500));  // a time-out costs virtual time only
  port.failOpen = true;
  EXPECT_EQ(PortOpen(1, 115200, 0, 1), rc::kCannotConnect);
}

TEST(FakePort, PurgeDropsArrivedBytesButNotThoseInFlight) {
  FakeClock clock;
  FakePort port;
  FakeLinkGuard guard(clock, port);
  ASSERT_EQ(PortOpenDevice("/dev/fake", 115200, 0, 1), rc::kSuccess);
  port.reply("old");
  port.reply("new", 10);
  EXPECT_EQ(PortPurge(), 0);
  uint8_t buf[3];
  EXPECT_EQ(PortReadExact(buf, 3, 50), 0);
  EXPECT_EQ(std::string(buf, buf + 3), "new");
}

// The rule both ports keep: a limit of 0 does not wait, but what has
// already arrived is taken (the real port: PosixSerialPort.ALimitOf0...).
TEST(FakePort, ALimitOf0TakesWhatHasArrivedWithoutWaiting) {
  FakeClock clock;
  FakePort port;
  FakeLinkGuard guard(clock, port);
  ASSERT_EQ(PortOpenDevice("/dev/fake", 115200, 0, 1), rc::kSuccess);
  port.reply("ab");
  port.reply("c", 10);
  uint8_t buf[2] = {};
  const uint64_t before = clock.nowMs();
  ASSERT_EQ(PortReadExact(buf, 2, 0), 0);
  EXPECT_EQ(std::string(buf, buf + 2), "ab");
  EXPECT_EQ(PortReadExact(buf, 1, 0), 1);  // "c" is still on its way
  EXPECT_EQ(clock.nowMs(), before);
}

}  // namespace
}  // namespace upg::test
