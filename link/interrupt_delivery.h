#pragma once
// The platform-neutral half of console interrupts: the callback, holding and
// delivery. platform_posix.cpp and platform_win32.cpp feed it from their own
// signal or console-event threads.
#include <functional>

namespace upg {

void SetInterruptCallback(std::function<void()> onInterrupt);
// Runs the callback now, or remembers the interrupt while they are held.
// Called on a normal thread, never in signal context.
void DeliverInterrupt();

}  // namespace upg
