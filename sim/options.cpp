/*
 * Turns box-sim's argument list into a BoxOptions record and holds the usage text. ParseOptions
 * reads the arguments once, left to right. An option that takes a value consumes the next
 * argument, and each value is checked before it is stored. The first bad or unknown argument ends
 * parsing with nullopt and a message in error. Numbers go through ParseU64, and one check after
 * the loop ties --boxes to --next-box-after.
 */
#include "sim/options.h"

#include <charconv>
#include <cstdlib>

namespace upg::sim {

const char* const kUsage =
    "usage: box-sim [--protocol 2|3] [--p2-version V (default 0: no announcement)] [--baud B]\n"
    "               [--parity none|odd|even|mark|space] [--no-pacing]\n"
    "               [--flash FILE] [--flash-out FILE] [--boot-version TEXT]\n"
    "               [--fault NAME:N[:ARG] ...] [--fault-rate R [--fault-rate-all]] [--seed S]\n"
    "               [--once] [--log FILE] [--next-box-after MS [--boxes N]]\n"
    "       box-sim make-fixtures DIR\n"
    "Prints the pty device to open as its first line. Faults: drop corrupt delay[:MS]\n"
    "dup reorder error[:CODE] wrong-ack nak silent bad-echo rx-corrupt burn-error burn-stall\n"
    "burn-repeat[:MS] dump-oversize[:BYTES] host-drop[:BYTE] (BYTE: a character or a number;\n"
    "only bytes of that value count) burn-answer (the burn's answer is lost, the burn runs)\n"
    "burn-flip[:LETTER] (protocol 2: the N-th burn report's 'B' sent as LETTER, default F).\n"
    "--next-box-after: after each reboot the box is quiet for MS, then a fresh box (the first\n"
    "box's flash) answers; --boxes N: N boxes in all, then the line stays quiet.\n";

namespace {

// Accepts only a string that is wholly one unsigned number. A "0x" or "0X" prefix followed by at
// least one digit switches to base 16, so "0x21" gives 33. Plain "0x" stays base 10 and fails on
// the leftover "x". A sign, trailing text or a value past uint64_t also fails.
bool ParseU64(const std::string& s, uint64_t& v) {
  int base = 10;
  std::string_view t = s;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    base = 16;
  }
  if (t.empty()) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  return ec == std::errc() && p == t.data() + t.size();
}

}  // namespace

std::optional<BoxOptions> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  BoxOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves i past it, so the loop never reads that value
    // as an option. When the option is the last argument, it sets error and returns false.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    if (a == "--protocol") {
      if (!value(v) || (v != "2" && v != "3")) {
        // The empty check keeps value()'s more specific "needs a value" message when the argument
        // was missing. Only a bad value gets this message.
        if (error.empty()) error = "--protocol is 2 or 3";
        return std::nullopt;
      }
      // Only "2" or "3" get here, so the first character's digit value is the protocol number.
      o.protocol = v[0] - '0';
    } else if (a == "--p2-version") {
      // Accepts 0, meaning no announcement, or 0x21..0xFF. For example, 0x20 and 0x100 are both
      // refused.
      if (!value(v) || !ParseU64(v, n) || n > 0xFF || (n != 0 && n < 0x21)) {
        if (error.empty()) error = "--p2-version is 0 or 0x21..0xFF";
        return std::nullopt;
      }
      o.p2Version = static_cast<uint32_t>(n);
    } else if (a == "--baud") {
      if (!value(v) || !ParseU64(v, n) || n == 0 || n > 4000000) {
        if (error.empty()) error = "--baud needs a bit rate";
        return std::nullopt;
      }
      o.line.fixedBaud = static_cast<uint32_t>(n);
    } else if (a == "--parity") {
      // A missing value leaves value()'s message in error. An unknown word is handled below.
      if (!value(v)) return std::nullopt;
      if (v == "none") o.line.parity = Parity::None;
      else if (v == "odd") o.line.parity = Parity::Odd;
      else if (v == "even") o.line.parity = Parity::Even;
      else if (v == "mark") o.line.parity = Parity::Mark;
      else if (v == "space") o.line.parity = Parity::Space;
      else {
        error = "--parity is none, odd, even, mark or space";
        return std::nullopt;
      }
    } else if (a == "--no-pacing") {
      o.line.pacing = false;
    } else if (a == "--flash") {
      if (!value(o.flashIn)) return std::nullopt;
    } else if (a == "--flash-out") {
      if (!value(o.flashOut)) return std::nullopt;
    } else if (a == "--log") {
      if (!value(o.logPath)) return std::nullopt;
    } else if (a == "--boot-version") {
      if (!value(o.bootVersion)) return std::nullopt;
      if (o.bootVersion.size() > 15) {
        error = "--boot-version holds at most 15 characters";
        return std::nullopt;
      }
    } else if (a == "--fault") {
      if (!value(v)) return std::nullopt;
      // ParseFault is given error to fill; an empty result ends parsing. Repeated --fault options
      // add up in order.
      auto f = ParseFault(v, error);
      if (!f) return std::nullopt;
      o.faults.push_back(*f);
    } else if (a == "--fault-rate") {
      if (!value(v)) return std::nullopt;
      char* end = nullptr;
      o.faultRate = std::strtod(v.c_str(), &end);
      // strtod must use the whole string. An end at the start means no number, and a non-zero *end
      // means trailing text, so "0.5x" is refused. A value outside 0..1 is refused too.
      if (end == v.c_str() || *end != 0 || o.faultRate < 0 || o.faultRate > 1) {
        error = "--fault-rate is a probability 0..1";
        return std::nullopt;
      }
    } else if (a == "--fault-rate-all") {
      o.faultRateAll = true;
    } else if (a == "--seed") {
      // The value goes straight into o.seed, so any 64-bit number, decimal or hex, is taken.
      if (!value(v) || !ParseU64(v, o.seed)) {
        if (error.empty()) error = "--seed needs a number";
        return std::nullopt;
      }
    } else if (a == "--next-box-after" || a == "--boxes") {
      // Both options share one range check of 1..86400000, so 0 cannot be given explicitly. The
      // conditional below picks which field receives the value.
      if (!value(v) || !ParseU64(v, n) || n == 0 || n > 86400000) {
        if (error.empty()) error = a + " needs a positive number";
        return std::nullopt;
      }
      (a == "--boxes" ? o.boxes : o.nextBoxAfterMs) = static_cast<uint32_t>(n);
    } else if (a == "--once") {
      o.once = true;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  // Checked after the loop so that the two options may come in either order.
  if (o.boxes != 0 && o.nextBoxAfterMs == 0) {
    error = "--boxes needs --next-box-after";
    return std::nullopt;
  }
  // --p2-version is a protocol-2 matter; a protocol-3 box ignores it, so one
  // script can start boxes of both generations with the same options.
  return o;
}

}  // namespace upg::sim
