/*
 * Decides, event by event, whether the simulated box misbehaves. The box calls a hook for each
 * reply, echoed line, incoming unit, burn, dump, burn answer, burn report or host byte, and gets
 * back whether and how to damage it. Each hook first fires the first unfired scripted order of its
 * kinds whose N its counter has reached. Only the reply, echo, incoming and burn hooks then fall
 * back to a random draw at the set rate. All randomness comes from one splitmix64 state, so one
 * seed and one call order repeat a run.
 */
#include "sim/faults.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace upg::sim {
namespace {

// A late reply: long enough that the host's usual one-second limit runs out
// and it has to ask again.
constexpr uint32_t kDefaultDelayMs = 3000;
// Random delays stay under the host's longest per-packet limits some of the
// time and over them at other times.
constexpr uint32_t kRandomDelayMinMs = 200;
// Random delays are 200 plus Random(2800), so they run from 200 to 2999 ms.
constexpr uint32_t kRandomDelaySpanMs = 2800;
constexpr uint32_t kFirstBoxError = 0x10000;
constexpr uint32_t kLastBoxError = 0x10006;

struct NameEntry {
  std::string_view name;
  FaultKind kind;
};
// A long erase: the same report over and over for a minute.
constexpr uint32_t kDefaultBurnRepeatMs = 60000;

// One flipped bit turns a report's 'B' (0x42) into 'F' (0x46), "finished".
constexpr uint8_t kDefaultFlipLetter = 'F';

// More than any host's dump buffer.
constexpr uint32_t kDefaultOversizeBytes = 16 * 1024 * 1024;

// One table serves both ways: ParseFault looks a name up here and FaultName maps a kind back, so
// the log prints the name the command line takes.
constexpr std::array<NameEntry, 18> kNames{{
    {"drop", FaultKind::Drop},           {"corrupt", FaultKind::Corrupt},
    {"delay", FaultKind::Delay},         {"dup", FaultKind::Dup},
    {"reorder", FaultKind::Reorder},     {"error", FaultKind::Error},
    {"wrong-ack", FaultKind::WrongAck},  {"nak", FaultKind::Nak},
    {"silent", FaultKind::Silent},       {"bad-echo", FaultKind::BadEcho},
    {"rx-corrupt", FaultKind::RxCorrupt}, {"burn-error", FaultKind::BurnError},
    {"burn-stall", FaultKind::BurnStall}, {"burn-repeat", FaultKind::BurnRepeat},
    {"dump-oversize", FaultKind::DumpOversize}, {"host-drop", FaultKind::HostDrop},
    {"burn-answer", FaultKind::BurnAnswer},     {"burn-flip", FaultKind::BurnFlip},
}};

// Decimal, or hex after 0x or 0X. The whole text must parse and fit 64 bits, so "12a", "-1" and a
// bare "0x" are refused; a bare "0x" is left decimal and stops at the x.
bool ParseNumber(std::string_view s, uint64_t& out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// A byte value written as the character itself ("H") or as its number
// ("72", "0x48"); digits are numbers, so the character '7' is written 55.
bool ParseByte(std::string_view s, uint32_t& out) {
  // Only a lone non-digit counts as a character: "H" gives 72, "7" gives the number 7, and "HH"
  // falls to ParseNumber and fails.
  if (s.size() == 1 && (s[0] < '0' || s[0] > '9')) {
    out = static_cast<uint8_t>(s[0]);
    return true;
  }
  uint64_t v = 0;
  if (!ParseNumber(s, v) || v > 0xFF) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Printable ASCII shows as "'H' (0x48)"; any other byte, such as a line feed, shows as "0x0A".
std::string ByteText(uint8_t b) {
  char buf[16];
  if (b >= 0x20 && b < 0x7F)
    std::snprintf(buf, sizeof buf, "'%c' (0x%02X)", b, b);
  else
    std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace

std::string_view FaultName(FaultKind kind) {
  for (const auto& e : kNames)
    if (e.kind == kind) return e.name;
  return "?";
}

// Splits at the first colon into name and count, and at the next colon, if any, splits off the
// argument. For example, "delay:2:500" gives Delay, n 2, arg 500, and "host-drop:3:H" gives
// HostDrop, n 3, arg 72. The count must be at least 1.
std::optional<FaultOrder> ParseFault(std::string_view text, std::string& error) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "fault needs NAME:N";
    return std::nullopt;
  }
  std::string_view name = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  std::string_view argText;
  if (auto c2 = rest.find(':'); c2 != std::string_view::npos) {
    argText = rest.substr(c2 + 1);
    rest = rest.substr(0, c2);
  }
  FaultOrder order;
  bool known = false;
  for (const auto& e : kNames)
    if (e.name == name) {
      order.kind = e.kind;
      known = true;
    }
  if (!known) {
    error = "unknown fault '" + std::string(name) + "'";
    return std::nullopt;
  }
  if (!ParseNumber(rest, order.n) || order.n == 0) {
    error = "fault count must be a number from 1";
    return std::nullopt;
  }
  // These two take a byte, not a number. Without one, host-drop counts every byte (kAnyHostByte)
  // and burn-flip sends 'F'.
  if (order.kind == FaultKind::HostDrop || order.kind == FaultKind::BurnFlip) {
    order.arg = order.kind == FaultKind::HostDrop ? kAnyHostByte : kDefaultFlipLetter;
    if (!argText.empty() && !ParseByte(argText, order.arg)) {
      error = "bad byte '" + std::string(argText) + "': one character or a number 0..255";
      return std::nullopt;
    }
    return order;
  }
  uint64_t arg = 0;
  if (!argText.empty() && (!ParseNumber(argText, arg) || arg > 0xFFFFFFFFu)) {
    error = "bad fault argument '" + std::string(argText) + "'";
    return std::nullopt;
  }
  // An empty argument takes the kind's default: delay:1 waits 3000 ms, burn-repeat:1 repeats for
  // 60000 ms and error:1 sends 0x10000. Any other kind refuses an argument.
  if (order.kind == FaultKind::Delay) {
    order.arg = argText.empty() ? kDefaultDelayMs : static_cast<uint32_t>(arg);
  } else if (order.kind == FaultKind::BurnRepeat) {
    order.arg = argText.empty() ? kDefaultBurnRepeatMs : static_cast<uint32_t>(arg);
  } else if (order.kind == FaultKind::DumpOversize) {
    order.arg = argText.empty() ? kDefaultOversizeBytes : static_cast<uint32_t>(arg);
  } else if (order.kind == FaultKind::Error) {
    order.arg = argText.empty() ? kFirstBoxError : static_cast<uint32_t>(arg);
    if (order.arg < kFirstBoxError || order.arg > kLastBoxError) {
      error = "box error codes are 0x10000..0x10006";
      return std::nullopt;
    }
  } else if (!argText.empty()) {
    error = "fault '" + std::string(name) + "' takes no argument";
    return std::nullopt;
  }
  return order;
}

// The log is held by reference and must outlive this object.
Faults::Faults(std::vector<FaultOrder> orders, double rate, uint64_t seed, bool rateAll, EventLog& log)
    : orders_(std::move(orders)), rate_(rate), rateAll_(rateAll), rng_(seed ^ 0x2545F4914F6CDD1Dull), log_(log) {}

uint32_t Faults::Random(uint32_t bound) {
  // splitmix64: small, deterministic for a given seed, good enough spread.
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return bound == 0 ? 0 : static_cast<uint32_t>(z % bound);
}

// Draws one in a million: rate 0.01 fires when the draw is under 10000. A rate of 0 or below draws
// nothing, so the random sequence is left untouched.
bool Faults::Roll() {
  if (rate_ <= 0) return false;
  return static_cast<double>(Random(1000000)) < rate_ * 1000000.0;
}

// Only delay, error, burn-repeat and dump-oversize print their argument, as in "FAULT delay:3000
// on ... [burn 1]". host-drop and burn-flip put theirs into what.
void Faults::Record(FaultKind kind, uint32_t arg, std::string_view what) {
  ++injected_;
  std::string line = "FAULT " + std::string(FaultName(kind));
  if (kind == FaultKind::Delay || kind == FaultKind::Error || kind == FaultKind::BurnRepeat ||
      kind == FaultKind::DumpOversize)
    line += ":" + std::to_string(arg);
  line += " on " + std::string(what);
  line += burnCommands_ == 0 ? " [before the burn]" : " [burn " + std::to_string(burnCommands_) + "]";
  log_.Note(line);
}

// A kind not listed here, such as bad-echo or a burn fault, never fires through OnReply.
bool Faults::Applies(FaultKind kind, unsigned traits) const {
  switch (kind) {
    case FaultKind::Corrupt:
      return !(traits & kUnprotected);
    case FaultKind::Drop:
    case FaultKind::Delay:
    case FaultKind::Dup:
    case FaultKind::Silent:
      return true;
    case FaultKind::Reorder:
      return traits & kFramedPacket;
    case FaultKind::Error:
      return traits & kCommandReply;
    case FaultKind::WrongAck:
      return traits & kDownloadAck;
    case FaultKind::Nak:
      return traits & (kDownloadAck | kBlockAck);
    default:
      return false;
  }
}

std::optional<FaultHit> Faults::OnReply(unsigned traits, std::string_view what) {
  ++replies_;
  // Once silent is on, every reply is swallowed with no log line and no count in Injected.
  if (silent_) return FaultHit{FaultKind::Silent, 0};
  // At most one fault fires per reply. The first armed order in command-line order wins, and
  // another order armed at the same reply waits for a later reply it applies to.
  for (auto& s : orders_) {
    if (s.fired || s.n > replies_ || !Applies(s.kind, traits)) continue;
    s.fired = true;
    if (s.kind == FaultKind::Silent) silent_ = true;
    Record(s.kind, s.arg, what);
    return FaultHit{s.kind, s.arg};
  }
  // The random fault is drawn only from kinds that fit the traits; drop and delay fit every reply.
  if (!Roll()) return std::nullopt;
  std::vector<FaultKind> pick{FaultKind::Drop, FaultKind::Delay};
  if (!(traits & kUnprotected)) pick.push_back(FaultKind::Corrupt);
  if (!(traits & (kNoDup | kUnprotected))) pick.push_back(FaultKind::Dup);
  if (traits & kFramedPacket) pick.push_back(FaultKind::Reorder);
  if (traits & kDownloadAck) pick.push_back(FaultKind::WrongAck);
  if (traits & (kDownloadAck | kBlockAck)) pick.push_back(FaultKind::Nak);
  if (rateAll_) {
    if (traits & kCommandReply) pick.push_back(FaultKind::Error);
    pick.push_back(FaultKind::Silent);
  }
  FaultKind kind = pick[Random(static_cast<uint32_t>(pick.size()))];
  uint32_t arg = 0;
  if (kind == FaultKind::Delay) arg = kRandomDelayMinMs + Random(kRandomDelaySpanMs);
  if (kind == FaultKind::Error) arg = kFirstBoxError + Random(kLastBoxError - kFirstBoxError + 1);
  if (kind == FaultKind::Silent) silent_ = true;
  Record(kind, arg, what);
  return FaultHit{kind, arg};
}

bool Faults::OnEchoLine(std::string_view what) {
  ++echoLines_;
  for (auto& s : orders_) {
    if (s.fired || s.kind != FaultKind::BadEcho || s.n > echoLines_) continue;
    s.fired = true;
    Record(s.kind, 0, what);
    return true;
  }
  if (Roll()) {
    Record(FaultKind::BadEcho, 0, what);
    return true;
  }
  return false;
}

bool Faults::OnIncoming(std::string_view what) {
  ++incoming_;
  for (auto& s : orders_) {
    if (s.fired || s.kind != FaultKind::RxCorrupt || s.n > incoming_) continue;
    s.fired = true;
    Record(s.kind, 0, what);
    return true;
  }
  if (Roll()) {
    Record(FaultKind::RxCorrupt, 0, what);
    return true;
  }
  return false;
}

// burn-error, burn-stall and burn-repeat share one burn counter. So with burn-error:1 and
// burn-stall:1, the earlier order takes burn 1 and the other fires on burn 2.
std::optional<FaultHit> Faults::OnBurn() {
  ++burns_;
  for (auto& s : orders_) {
    const bool burnFault =
        s.kind == FaultKind::BurnError || s.kind == FaultKind::BurnStall || s.kind == FaultKind::BurnRepeat;
    if (s.fired || !burnFault || s.n > burns_) continue;
    s.fired = true;
    Record(s.kind, s.arg, "burn");
    return FaultHit{s.kind, s.arg};
  }
  // Random burn faults come only with rateAll_, split evenly between error and stall, and carry no
  // argument.
  if (rateAll_ && Roll()) {
    FaultKind kind = Random(2) ? FaultKind::BurnError : FaultKind::BurnStall;
    Record(kind, 0, "burn");
    return FaultHit{kind, 0};
  }
  return std::nullopt;
}

std::optional<FaultHit> Faults::OnDump() {
  ++dumps_;
  for (auto& s : orders_) {
    if (s.fired || s.kind != FaultKind::DumpOversize || s.n > dumps_) continue;
    s.fired = true;
    Record(s.kind, s.arg, "dump");
    return FaultHit{s.kind, s.arg};
  }
  return std::nullopt;
}

// There is no counter of its own: N is compared with burnCommands_, so BurnCommandArrived must run
// first.
bool Faults::OnBurnAnswer() {
  for (auto& s : orders_) {
    if (s.fired || s.kind != FaultKind::BurnAnswer || s.n > burnCommands_) continue;
    s.fired = true;
    Record(s.kind, 0, "burn answer");
    return true;
  }
  return false;
}

// Reports are counted over the whole run, not per burn, so burn-flip:5 hits the second burn's
// report if the first burn sent fewer than five.
std::optional<uint8_t> Faults::OnBurnReport() {
  ++burnReports_;
  for (auto& s : orders_) {
    if (s.fired || s.kind != FaultKind::BurnFlip || s.n > burnReports_) continue;
    s.fired = true;
    const auto letter = static_cast<uint8_t>(s.arg);
    Record(s.kind, 0, "burn report " + std::to_string(burnReports_) + ", sent as " + ByteText(letter));
    return letter;
  }
  return std::nullopt;
}

// Both counts rise before any order is checked. So host-drop:3:H loses the third 'H' whatever came
// between, and host-drop:3 loses the third byte of any value.
bool Faults::OnHostByte(uint8_t b) {
  ++hostBytes_;
  ++hostBytesOfValue_[b];
  for (auto& s : orders_) {
    if (s.fired || s.kind != FaultKind::HostDrop) continue;
    const bool counted = s.arg == kAnyHostByte || s.arg == b;
    const uint64_t seen = s.arg == kAnyHostByte ? hostBytes_ : hostBytesOfValue_[b];
    if (!counted || s.n > seen) continue;
    s.fired = true;
    Record(s.kind, 0, "host byte " + ByteText(b));
    return true;
  }
  return false;
}

}  // namespace upg::sim
