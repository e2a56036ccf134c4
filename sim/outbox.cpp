/*
 * Writes the box's output to the line, applying the transport fault drawn for each reply. Drop and
 * silent discard the reply. Corrupt flips one random bit of a copy, delay sleeps first, dup writes
 * twice, and reorder holds a reply until the next one sent has gone out.
 */
#include "sim/outbox.h"

#include <chrono>

namespace upg::sim {

void Outbox::Send(const Bytes& bytes, const std::optional<FaultHit>& hit) {
  if (faults.Silent()) return;
  if (hit) {
    switch (hit->kind) {
      case FaultKind::Drop:
      case FaultKind::Silent:
        return;
      case FaultKind::Corrupt: {
        if (bytes.empty()) return;
        Bytes bad = bytes;
        uint32_t bit = faults.Random(static_cast<uint32_t>(bad.size() * 8));
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        line.Write(bad);
        break;
      }
      case FaultKind::Delay:
        line.Sleep(std::chrono::milliseconds(hit->arg));
        line.Write(bytes);
        break;
      case FaultKind::Dup:
        line.Write(bytes);
        line.Write(bytes);
        break;
      case FaultKind::Reorder:
        // A second reorder while a reply is already held sends this one normally, and the held
        // reply follows it.
        if (!held_) {
          held_ = bytes;  // goes out after the next reply
          return;
        }
        line.Write(bytes);
        break;
      default:
        line.Write(bytes);
        break;
    }
  } else {
    line.Write(bytes);
  }
  if (held_) {  // the reply that was held back now follows this one
    Bytes late = std::move(*held_);
    held_.reset();
    line.Write(late);
  }
}

void Outbox::Echo(uint8_t b) {
  if (faults.Silent()) return;
  line.Write({&b, 1});
}

void Outbox::Reply(const Bytes& bytes, unsigned traits, std::string_view what) {
  Send(bytes, faults.OnReply(traits, what));
}

}  // namespace upg::sim
