#pragma once
// Fault injection: the box misbehaves on purpose so that the tool's retries
// and error paths can be proven against a real process.
//
// What N counts, by fault:
//  - drop, corrupt, delay, dup, reorder, error, wrong-ack, nak, silent: the
//    box's replies, counted from 1 over the whole run: a sync answer, every
//    framed packet the box sends, every protocol-2 answer (a letter, a burn
//    progress record, the "version -r" reply, a dump length, a dump packet
//    header or body, the old dump stream). Echoes of typed characters are not
//    replies. The fault is armed at reply N and fires once, on the first reply
//    from there on that it applies to; silent stays on for good.
//  - bad-echo: the box's echoed command lines (every typed line counts).
//  - rx-corrupt: incoming units: a sync banner, a complete framed packet, a
//    protocol-2 download block, a protocol-2 dump reply.
//  - burn-error, burn-stall, burn-repeat: "burn" commands. burn-repeat:N:MS
//    makes the burn report the same kilobytes for MS ms (default 60000), as a
//    box does during a long erase, and then go on to its normal end.
//  - dump-oversize: protocol-3 "dump" commands. dump-oversize:N:BYTES makes
//    the dump's size packet announce BYTES (default 16 MiB) instead of the
//    length asked, more than the host's buffer holds.
//  - burn-answer: "burn" commands (repeats of one under the same tag do not
//    count). That command's answer is lost on the line while the box burns as
//    usual: protocol 2 sends no 'O' but its reports and its end; protocol 3
//    sends no answer to the command, nor to any repeat of it while the burn
//    runs, but its progress packets and its end; once the burn has ended a
//    repeat gets the burn's final status. With silent armed at the reply
//    just after the lost answer (the burn's first report), the box burns
//    and says nothing more for good.
//  - burn-flip (protocol 2): burn progress reports of the run, from 1.
//    burn-flip:N:LETTER sends that report with LETTER for its 'B' (default
//    'F'; a character or its number, as for host-drop), its digits and line
//    end as they were: one flipped bit, which no checksum catches. The burn
//    goes on reporting and ends as usual.
//  - host-drop: bytes the host sends, counted from 1 as the box comes to take
//    them; that byte is lost as if the line had eaten it, and the box goes on
//    as if it had never been sent. host-drop:N:BYTE counts only bytes of that
//    value: BYTE is one character (host-drop:3:H loses the third 'H') or a
//    number (72, 0x48; a digit character is written as its number, '0' as 48).
// --fault-rate R: every reply, echoed line, incoming unit and burn is hit
// independently with probability R by one fault chosen at random among those
// the host can recover from or at least notice: drop, delay (200..3000 ms),
// corrupt, dup, reorder, wrong-ack, nak, bad-echo, rx-corrupt. error, silent,
// burn-error and burn-stall join only with --fault-rate-all.
//
// Every fault is logged as it fires ("FAULT drop on ..."), tagged with when
// it fired against the burn: "[before the burn]" until the first "burn"
// command arrives, "[burn 1]" (and so on) from then on. A host may try a
// failed job again only while nothing was burned, so a soak must know which
// faults could still be recovered from that way.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/event_log.h"

namespace upg::sim {

enum class FaultKind {
  Drop, Corrupt, Delay, Dup, Reorder, Error, WrongAck, Nak, Silent,
  BadEcho, RxCorrupt, BurnError, BurnStall, BurnRepeat, DumpOversize, HostDrop,
  BurnAnswer, BurnFlip,
};

// What a reply is, so that only faults that make sense for it are chosen.
enum ReplyTrait : unsigned {
  kPlainReply = 0,
  kCommandReply = 1u << 0,  // first answer to a command (error applies)
  kDownloadAck = 1u << 1,   // protocol-3 acknowledgement of a download piece
  kFramedPacket = 1u << 2,  // a protocol-3 packet (reorder applies)
  kBlockAck = 1u << 3,      // protocol-2 answer to a download block
  // A protocol-2 letter the host takes as the answer to its next step: a
  // doubled one would shift every later answer by one block, which no host
  // can notice, so random faults never double it.
  kNoDup = 1u << 4,
  // Protocol-2 bytes no checksum covers (a dump total, a dump header before
  // 2.1, a burn report, where one flipped bit turns 'B' into 'F'): a garbled
  // or doubled copy can pass unnoticed, so corrupt skips them (an armed
  // corrupt waits for the next reply) and random faults never double them.
  kUnprotected = 1u << 5,
};

// host-drop without a byte value: every byte counts.
constexpr uint32_t kAnyHostByte = 0x100;

// How often a burn-repeat box sends its unchanged report.
constexpr uint32_t kBurnRepeatEveryMs = 1000;

struct FaultOrder {
  FaultKind kind{};
  uint64_t n = 1;
  // delay, burn-repeat: ms; error: box code; dump-oversize: bytes;
  // host-drop: the byte value counted (kAnyHostByte: all); burn-flip: letter
  uint32_t arg = 0;
  bool fired = false;
};

struct FaultHit {
  FaultKind kind;
  uint32_t arg;
};

// Parses "NAME:N[:ARG]"; nullopt with a message in `error` when malformed.
std::optional<FaultOrder> ParseFault(std::string_view text, std::string& error);
std::string_view FaultName(FaultKind kind);

class Faults {
 public:
  Faults(std::vector<FaultOrder> orders, double rate, uint64_t seed, bool rateAll, EventLog& log);

  std::optional<FaultHit> OnReply(unsigned traits, std::string_view what);
  bool OnEchoLine(std::string_view what);
  bool OnIncoming(std::string_view what);
  std::optional<FaultHit> OnBurn();
  std::optional<FaultHit> OnDump();
  // The answer to the "burn" command that just arrived: true when it is lost.
  bool OnBurnAnswer();
  // A protocol-2 burn report about to go out: the letter to send in place
  // of its 'B', if it is to be damaged.
  std::optional<uint8_t> OnBurnReport();
  // A byte from the host the box is about to take: true when it is lost.
  bool OnHostByte(uint8_t b);
  // A "burn" command arrived: faults from here on are logged as hitting it.
  // Called before the command's answer is drawn, so a fault on that answer
  // counts as one in the burn.
  void BurnCommandArrived() { ++burnCommands_; }

  bool Silent() const { return silent_; }
  uint32_t Random(uint32_t bound);
  uint64_t Injected() const { return injected_; }

 private:
  bool Applies(FaultKind kind, unsigned traits) const;
  bool Roll();
  void Record(FaultKind kind, uint32_t arg, std::string_view what);

  std::vector<FaultOrder> orders_;
  double rate_;
  bool rateAll_;
  uint64_t rng_;
  EventLog& log_;
  uint64_t replies_ = 0, echoLines_ = 0, incoming_ = 0, burns_ = 0, dumps_ = 0;
  uint64_t hostBytes_ = 0, burnReports_ = 0;
  std::array<uint64_t, 256> hostBytesOfValue_{};
  uint64_t injected_ = 0;
  uint64_t burnCommands_ = 0;
  bool silent_ = false;
};

}  // namespace upg::sim
