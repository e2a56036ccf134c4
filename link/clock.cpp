#include "link/clock.h"

#include <chrono>
#include <thread>

namespace upg {
namespace {

// Steady time: wall-clock jumps (NTP, DST) must not shorten or stretch a limit.
class SteadyClock : public Clock {
 public:
  uint64_t nowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SteadyClock g_steadyClock;
Clock* g_clock = &g_steadyClock;

}  // namespace

Clock& GetClock() { return *g_clock; }

void SetClock(Clock* clock) { g_clock = clock != nullptr ? clock : &g_steadyClock; }

}  // namespace upg
