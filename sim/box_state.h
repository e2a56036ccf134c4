#pragma once
// What both protocol fronts share: the line, the outbox with its faults, the
// flash model, and where the flash is saved after a burn.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/event_log.h"
#include "sim/flash_model.h"
#include "sim/outbox.h"

namespace upg::sim {

struct BoxState {
  Outbox& out;
  FlashModel& flash;
  std::string flashOutPath;  // empty: the flash is not saved
  // Called after the reply to "reboot" has gone out (may throw BoxReplaced).
  std::function<void()> onReboot;

  // Writes the flash to flashOutPath (temp file + rename); logs failures.
  void SaveFlash();

  // From a burn command's arrival (once the box has decided to burn) until
  // the burn's end has gone out, every byte the host sends is logged as
  // "RX during burn: ...": a host must not talk to a box that may still be
  // burning, and a test proves it by the absence of these lines. A burn that
  // stalls sends no end, so the watch stays on until the next burn's end.
  void WatchHostDuringBurn();
  // The burn's end (or error) has been sent: logs "burn ended: <how>" and
  // stops the watch.
  void BurnEnded(std::string_view how);
};

// The box restarted and is taken off the line: a fresh one takes its place.
struct BoxReplaced : std::runtime_error {
  BoxReplaced() : std::runtime_error("box replaced") {}
};

// Writes `data` to `path` through a temporary file beside it and a rename,
// so that a reader never sees a half-written file.
bool WriteFileAtomic(const std::string& path, const Bytes& data);
bool ReadWholeFile(const std::string& path, Bytes& data);

}  // namespace upg::sim
