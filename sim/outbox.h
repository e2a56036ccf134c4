#pragma once
// Everything the box says goes through here, so that transport faults (lost,
// garbled, late, doubled, out-of-order replies, silence) are applied in one
// place, the same way for both protocol generations.
#include <optional>

#include "sim/event_log.h"
#include "sim/faults.h"
#include "sim/line.h"
#include "sim/wire_bytes.h"

namespace upg::sim {

class Outbox {
 public:
  Outbox(Line& line, Faults& faults, EventLog& log) : line(line), faults(faults), log(log) {}

  // Sends one reply; `hit` is the fault the caller drew for it (semantic
  // faults such as error or nak are the caller's business and pass through).
  void Send(const Bytes& bytes, const std::optional<FaultHit>& hit);
  // Echo of one typed character (not a reply; only silence stops it).
  void Echo(uint8_t b);
  // Draws the fault for a reply and sends it in one go.
  void Reply(const Bytes& bytes, unsigned traits, std::string_view what);
  // A reply held back by reorder that never got overtaken is simply lost.
  void ForgetHeld() { held_.reset(); }

  Line& line;
  Faults& faults;
  EventLog& log;

 private:
  std::optional<Bytes> held_;
};

}  // namespace upg::sim
