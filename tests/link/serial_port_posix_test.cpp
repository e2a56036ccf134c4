// The termios port against a real pseudo-terminal: the test holds the master
// side and plays the box.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "link/packet.h"
#include "link/platform.h"
#include "link/port_ops.h"
#include "link/serial_port.h"
#include "link/serial_port_posix.h"

namespace upg {
namespace {

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      const char* name = ptsname(master_);
      if (name != nullptr) slave_ = name;
    }
  }
  ~PtyPair() {
    PortClose();
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  // The other side goes away, as an unplugged adapter does.
  void hangUp() {
    ::close(master_);
    master_ = -1;
  }
  const std::string& slave() const { return slave_; }
  termios2 settings() const {
    termios2 t{};
    ::ioctl(master_, TCGETS2, &t);
    return t;
  }
  void send(const std::string& bytes) const { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string receive(size_t n) const {
    std::string out;
    while (out.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[256];
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.append(buf, size_t(r));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

TEST(PosixSerialPort, EveryOfferedRateTakesIncludingThoseWithoutConstant) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  for (int baud : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200}) {
    SCOPED_TRACE(baud);
    ASSERT_EQ(PortOpenDevice(pty.slave(), baud, 2, 1), rc::kSuccess);
    const termios2 t = pty.settings();
    EXPECT_EQ(t.c_ospeed, speed_t(baud));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw: the box's bytes pass untouched
    ASSERT_EQ(PortClose(), rc::kSuccess);
  }
}

TEST(PosixSerialPort, StopSelectorOtherThanOneGivesTwoStopBits) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(PortOpenDevice(pty.slave(), 56000, 0, 2), rc::kSuccess);
  EXPECT_NE(pty.settings().c_cflag & CSTOPB, 0u);
}

TEST(PosixSerialPort, CloseRestoresTheSettingsFound) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // Opening the slave once gives the pty its default settings to compare with.
  ASSERT_EQ(PortOpenDevice(pty.slave(), 115200, 0, 1), rc::kSuccess);
  PortClose();
  const termios2 before = pty.settings();
  ASSERT_EQ(PortOpenDevice(pty.slave(), 14400, 2, 2), rc::kSuccess);
  ASSERT_EQ(pty.settings().c_ospeed, 14400u);
  PortClose();
  const termios2 after = pty.settings();
  EXPECT_EQ(after.c_ospeed, before.c_ospeed);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A pty has no modem lines, so the test plays them: as Linux leaves them
// right after an open, DTR and RTS raised. Some adapters wire either to the
// box's reset, so once the port has dropped them nothing may raise them
// again, the close included.
TEST(PosixSerialPort, DtrAndRtsStayOffFromTheOpenThroughTheClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  constexpr int kResetLines = TIOCM_DTR | TIOCM_RTS;
  int lines = kResetLines | TIOCM_CTS | TIOCM_DSR;
  bool dropped = false;
  std::vector<int> raisedAgain;  // the states that raised either line after the drop
  auto port = MakePosixSerialPort([&](int, unsigned long request, int* arg) {
    if (request == TIOCMGET) *arg = lines;
    else if (request == TIOCMBIC) lines &= ~*arg;
    else if (request == TIOCMBIS) lines |= *arg;
    else if (request == TIOCMSET) lines = *arg;
    else return -1;
    if ((lines & kResetLines) == 0) dropped = true;
    else if (dropped) raisedAgain.push_back(lines);
    return 0;
  });
  ASSERT_TRUE(port->open(pty.slave(), LineSettings{}));
  EXPECT_EQ(lines & kResetLines, 0);
  port->close();
  EXPECT_EQ(lines & kResetLines, 0);
  EXPECT_TRUE(raisedAgain.empty()) << "raised again to 0x" << std::hex << raisedAgain.front();
}

TEST(PosixSerialPort, ReadExactTakesNothingUntilAllBytesAreThere) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(PortOpenDevice(pty.slave(), 115200, 0, 1), rc::kSuccess);
  pty.send("0123456789");
  uint8_t buf[18] = {};
  EXPECT_EQ(PortReadExact(buf, 18, 100), 1);
  EXPECT_EQ(CurrentPort()->queuedCount(), 10u);
  pty.send("abcdefgh");
  ASSERT_EQ(PortReadExact(buf, 18, 2000), 0);
  EXPECT_EQ(std::string(buf, buf + 18), "0123456789abcdefgh");
  EXPECT_EQ(PortReadExact(buf, 0, 0), 0);
  EXPECT_FALSE(PortWaitReadable(20));
}

// The rule both ports keep (the test double: FakePort.ALimitOf0...).
TEST(PosixSerialPort, ALimitOf0TakesWhatHasArrivedWithoutWaiting) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(PortOpenDevice(pty.slave(), 115200, 0, 1), rc::kSuccess);
  pty.send("ab");
  ASSERT_TRUE(PortWaitReadable(2000));
  for (int i = 0; i < 200 && CurrentPort()->queuedCount() < 2; ++i) PortWaitReadable(10);
  uint8_t buf[2] = {};
  ASSERT_EQ(PortReadExact(buf, 2, 0), 0);
  EXPECT_EQ(std::string(buf, buf + 2), "ab");
  EXPECT_EQ(PortReadExact(buf, 1, 0), 1);
}

// A device that hangs up ends the hunt for a frame's start at once, with the
// receive error, instead of spinning until the limit runs out.
TEST(PosixSerialPort, AHangUpEndsAReceiveAtOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(PortOpenDevice(pty.slave(), 115200, 0, 1), rc::kSuccess);
  pty.send("xxH");  // stray bytes and half a magic, then nothing
  pty.hangUp();
  constexpr uint32_t kLimitMs = 60000;
  const auto start = std::chrono::steady_clock::now();
  PacketRecord record;
  EXPECT_EQ(ReceivePacket(record, kLimitMs), rc::kNoPacket);
  // Far less than the limit, however busy the machine is.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs / 2));
}

TEST(PosixSerialPort, WritesReachTheOtherSideAndPurgeDropsWhatArrived) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(PortOpenDevice(pty.slave(), 115200, 0, 1), rc::kSuccess);
  const char text[] = "comtest 18\r";
  ASSERT_EQ(PortWrite(reinterpret_cast<const uint8_t*>(text), 11), 11u);
  EXPECT_EQ(pty.receive(11), text);
  pty.send("stale");
  ASSERT_TRUE(PortWaitReadable(2000));
  EXPECT_EQ(PortPurge(), 0);
  EXPECT_EQ(CurrentPort()->queuedCount(), 0u);
}

TEST(PosixSerialPort, SecondOpenOfTheSameDeviceIsRefused) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(PortOpenDevice(pty.slave(), 115200, 0, 1), rc::kSuccess);
  auto second = MakePlatformSerialPort();
  EXPECT_FALSE(second->open(pty.slave(), LineSettings{}));
  EXPECT_EQ(second->openFailure(), OpenFailure::InUse);
  PortClose();
  EXPECT_TRUE(second->open(pty.slave(), LineSettings{}));  // free again once closed
}

TEST(PosixSerialPort, MissingDeviceGivesCannotConnect) {
  EXPECT_EQ(PortOpenDevice("/dev/no-such-serial-device", 115200, 2, 1), rc::kCannotConnect);
  EXPECT_EQ(LastOpenFailure().reason, OpenFailure::NoSuchDevice);
  EXPECT_EQ(LastOpenFailure().device, "/dev/no-such-serial-device");
  EXPECT_EQ(CurrentPort(), nullptr);
  EXPECT_EQ(PortClose(), rc::kSuccess);
  SetExplicitDevice("");
  SetPortDeviceMap({{12, "/dev/no-such-serial-device"}});
  EXPECT_EQ(DeviceForPort(12), "/dev/no-such-serial-device");
  EXPECT_EQ(DeviceForPort(3), "/dev/ttyS2");
  EXPECT_EQ(PortOpen(12, 115200, 2, 1), rc::kCannotConnect);
  SetPortDeviceMap({});
}

// Root opens any device, so a refused open is played by the test double;
// the hint must name the group that owns the device and how to join it.
TEST(PosixSerialPort, APermissionRefusalNamesTheDevicesGroupAndHowToJoinIt) {
  const std::string device = ::testing::TempDir() + "/ttyFAKE0";
  { std::ofstream(device).put('x'); }
  // A group that is not root's own: the one of this process, or any other.
  gid_t gid = ::getegid();
  if (gid == 0) {
    const struct group* g = ::getgrnam("dialout");
    if (g == nullptr) g = ::getgrnam("nogroup");
    ASSERT_NE(g, nullptr);
    gid = g->gr_gid;
  }
  ASSERT_EQ(::chown(device.c_str(), ::geteuid(), gid), 0);
  const std::string name = ::getgrgid(gid)->gr_name;
  const std::string hint = DeviceAccessHint(device);
  EXPECT_NE(hint.find("group " + name), std::string::npos) << hint;
  EXPECT_NE(hint.find("usermod -aG " + name + " $USER"), std::string::npos) << hint;
  EXPECT_NE(hint.find("log in again"), std::string::npos) << hint;
  EXPECT_EQ(DeviceAccessHint(device + ".missing"), "");
  std::remove(device.c_str());
}

}  // namespace
}  // namespace upg
