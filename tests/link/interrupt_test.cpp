#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/platform.h"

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

TEST(SerialDevices, ListingIsSortedAndNamesRealDevices) {
  const auto devices = ListSerialDevices();
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].path.rfind("/dev/tty", 0), 0u);
    if (i > 0) {
      EXPECT_LT(devices[i - 1].path, devices[i].path);
    }
    if (devices[i].path.rfind("/dev/ttyS", 0) == 0) {
      EXPECT_EQ(devices[i].comNumber, std::stoi(devices[i].path.substr(9)) + 1);
    }
  }
}

}  // namespace
}  // namespace upg
