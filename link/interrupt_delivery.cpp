/*
 * Keeps the interrupt callback and the hold state under one mutex. DeliverInterrupt either runs
 * the callback or marks an interrupt pending, and releasing a hold delivers once, however many
 * interrupts arrived meanwhile.
 */
#include "link/interrupt_delivery.h"

#include <mutex>

#include "link/platform.h"

namespace upg {
namespace {

std::mutex g_interruptMutex;
std::function<void()> g_onInterrupt;
bool g_held = false;
bool g_pending = false;
int g_heldCount = 0;  // interrupts since the hold began

}  // namespace

void SetInterruptCallback(std::function<void()> onInterrupt) {
  std::lock_guard<std::mutex> lock(g_interruptMutex);
  g_onInterrupt = std::move(onInterrupt);
}

void DeliverInterrupt() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(g_interruptMutex);
    if (g_held) {
      g_pending = true;
      ++g_heldCount;
      return;
    }
    // The callback is copied and then run after the lock is dropped, so it may call HoldInterrupts
    // or SetInterruptCallback without deadlocking.
    handler = g_onInterrupt;
  }
  if (handler) handler();
}

void HoldInterrupts(bool hold) {
  bool deliverNow = false;
  {
    std::lock_guard<std::mutex> lock(g_interruptMutex);
    // The count resets only when a hold begins, and it keeps its value after release.
    if (hold && !g_held) g_heldCount = 0;
    g_held = hold;
    if (!hold && g_pending) {
      g_pending = false;
      deliverNow = true;
    }
  }
  if (deliverNow) DeliverInterrupt();
}

int HeldInterruptCount() {
  std::lock_guard<std::mutex> lock(g_interruptMutex);
  return g_heldCount;
}

bool InterruptPending() {
  std::lock_guard<std::mutex> lock(g_interruptMutex);
  return g_pending;
}

}  // namespace upg
