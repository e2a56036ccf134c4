#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link/platform.h"
#include "link/platform_posix.h"

namespace upg {
namespace {

// Waits (really) for a condition the interrupt thread brings about; the limit
// is generous because only a hang should fail it.
template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Interrupts, HeldInterruptIsDeliveredOnRelease) {
  static std::atomic<int> calls{0};
  InstallInterruptHandler([] { ++calls; });

  raise(SIGINT);
  ASSERT_TRUE(Eventually([] { return calls.load() == 1; }));

  HoldInterrupts(true);
  raise(SIGTERM);
  ASSERT_TRUE(Eventually([] { return InterruptPending(); }));
  raise(SIGINT);
  // Both are counted, neither is delivered while held.
  ASSERT_TRUE(Eventually([] { return HeldInterruptCount() == 2; }));
  EXPECT_EQ(calls.load(), 1);
  HoldInterrupts(false);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(InterruptPending());
  // A new hold counts from 0 again.
  HoldInterrupts(true);
  EXPECT_EQ(HeldInterruptCount(), 0);
  HoldInterrupts(false);
}

// A sysfs tty tree the test controls: a USB adapter with its details, a
// real UART, a BIOS phantom UART, a virtual console and a tty without device.
class SerialDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(::testing::TempDir()) / ("sys-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const auto usb = root / "devices/pci0/usb1/1-2";
    Make(usb / "1-2:1.0/ttyUSB0");
    Write(usb / "idVendor", "0403");
    Write(usb / "idProduct", "6001");
    Write(usb / "serial", "A50285BI");
    Write(usb / "manufacturer", "FTDI");
    Write(usb / "product", "FT232R USB UART");
    Make(root / "devices/platform/serial8250/tty/ttyS0");
    Make(root / "devices/platform/serial8250/tty/ttyS5");
    const auto tty = root / "class/tty";
    Make(tty / "ttyUSB0");
    std::filesystem::create_directory_symlink(usb / "1-2:1.0", tty / "ttyUSB0/device");
    Make(tty / "ttyS0");
    Write(tty / "ttyS0/type", "4");
    std::filesystem::create_directory_symlink(root / "devices/platform/serial8250", tty / "ttyS0/device");
    Make(tty / "ttyS5");
    Write(tty / "ttyS5/type", "0");  // announced by the BIOS, no UART behind it
    std::filesystem::create_directory_symlink(root / "devices/platform/serial8250", tty / "ttyS5/device");
    Make(tty / "tty1");  // a virtual console
    Make(tty / "ttyACM0");  // no device behind it
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  static void Make(const std::filesystem::path& dir) { std::filesystem::create_directories(dir); }
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
  }
  std::filesystem::path root;
};

TEST_F(SerialDevices, ListingIsSortedAndNamesOnlyRealDevices) {
  const auto devices = ListSerialDevicesIn((root / "class/tty").string());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, "/dev/ttyS0");
  EXPECT_EQ(devices[0].comNumber, 1);
  EXPECT_EQ(devices[0].vendorId, "");
  EXPECT_EQ(devices[1].path, "/dev/ttyUSB0");
  EXPECT_EQ(devices[1].vendorId, "0403");
  EXPECT_EQ(devices[1].productId, "6001");
  EXPECT_EQ(devices[1].serial, "A50285BI");
  EXPECT_EQ(devices[1].description, "FTDI FT232R USB UART");
}

}  // namespace
}  // namespace upg
