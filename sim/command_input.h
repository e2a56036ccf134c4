#pragma once
// The box's command line: typed characters are echoed one by one and
// collected up to the carriage return; "comtest N" is the line-sync
// handshake, answered here for both generations. A protocol-3 box also takes
// framed packets: an 'H' where a line would start begins a frame, whose bytes
// are never echoed.
#include <optional>
#include <string>

#include "sim/frames.h"
#include "sim/outbox.h"

namespace upg::sim {

struct Input {
  enum class Kind { Text, Frame, Synced };
  Kind kind = Kind::Text;
  std::string text;  // Text: the line without its carriage return
  Packet packet;     // Frame
};

class CommandInput {
 public:
  // `framed`: protocol 3 (frames allowed, the sync banner answered inverted).
  CommandInput(Outbox& out, bool framed) : out_(out), framed_(framed) {}

  // Next complete input, or nullopt when the deadline passes first.
  std::optional<Input> Next(TimePoint deadline = TimePoint::max());
  // Forget a half-typed line and any frame hunt (the host went away).
  void Reset();

 private:
  std::optional<Input> FinishLine();
  bool AnswerComtest(const std::string& line);

  Outbox& out_;
  bool framed_;
  std::string line_;
  bool garbleLine_ = false;
  bool hunting_ = false;
};

}  // namespace upg::sim
