// The Win32 port's naming and its refusals, without a device.
#include <gtest/gtest.h>

#include "link/port_ops.h"
#include "link/serial_port.h"

namespace upg {
namespace {

TEST(Win32SerialPort, ComNumbersUseTheDeviceNamespace) {
  // The \\.\ form is the one that reaches COM10 and above.
  EXPECT_EQ(PlatformPortDevice(1), "\\\\.\\COM1");
  EXPECT_EQ(PlatformPortDevice(12), "\\\\.\\COM12");
  SetPortDeviceMap({});
  EXPECT_EQ(DeviceForPort(12), "\\\\.\\COM12");
}

TEST(Win32SerialPort, APortThatIsNotThereIsNotOpen) {
  for (const char* device : {"COM199", "\\\\.\\COM199", "Z:\\no\\such\\device"}) {
    auto port = MakePlatformSerialPort();
    EXPECT_FALSE(port->open(device, LineSettings{})) << device;
    EXPECT_FALSE(port->isOpen()) << device;
    EXPECT_TRUE(port->close()) << device;
    uint8_t byte = 0;
    EXPECT_EQ(port->write(&byte, 1, 10), 0u) << device;
    EXPECT_EQ(port->queuedCount(), 0u) << device;
    EXPECT_FALSE(port->readExact(&byte, 1, 0)) << device;
    EXPECT_FALSE(port->purgeRx()) << device;
  }
  EXPECT_EQ(PortOpen(199, 115200, 2, 1), rc::kCannotConnect);
  EXPECT_EQ(PortClose(), rc::kSuccess);
}

}  // namespace
}  // namespace upg
