/*
 * Formats command texts into a fixed room and empties the line of whatever the box is still
 * sending.
 */
#include "ops/transfer_util.h"

#include "link/clock.h"
#include "link/port_ops.h"

namespace upg {

std::string FormatCommand(const char* fmt, ...) {
  char text[kCommandRoom] = {};
  va_list args;
  va_start(args, fmt);
  // A text longer than kCommandRoom - 1 bytes is cut to fit, and the result stays terminated.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

void DrainUntilQuiet(uint32_t quietMs, uint32_t maxMs) {
  Clock& clock = GetClock();
  const uint64_t start = clock.nowMs();
  uint8_t scrap[256];
  // The maxMs check runs only between waits, so draining can last up to about maxMs + quietMs.
  while (clock.nowMs() - start < maxMs && PortWaitReadable(quietMs)) {
    while (PortRead(scrap, sizeof scrap) > 0) {
    }
  }
}

}  // namespace upg
