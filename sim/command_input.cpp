#include "sim/command_input.h"

#include <charconv>

namespace upg::sim {
namespace {

// Longest command line the box keeps; longer input is junk and is dropped.
constexpr size_t kMaxLine = 255;
// After a broken frame the box skips bytes silently until the next 'H'; a
// quiet line this long means the host has moved on (to a new sync, say),
// so typed characters are echoed again.
constexpr auto kHuntIdle = std::chrono::milliseconds(40);
// The sync banner follows its command at once; give it this much beyond its
// own line time.
constexpr auto kBannerSlack = std::chrono::milliseconds(500);
constexpr size_t kMaxBanner = 128;

}  // namespace

void CommandInput::Reset() {
  line_.clear();
  garbleLine_ = false;
  hunting_ = false;
}

bool CommandInput::AnswerComtest(const std::string& line) {
  constexpr std::string_view kWord = "comtest ";
  if (line.rfind(kWord, 0) != 0) return false;
  std::string_view digits(line.data() + kWord.size(), line.size() - kWord.size());
  size_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size() || n == 0 || n > kMaxBanner) return false;
  Bytes banner(n);
  auto deadline = Clock::now() + kBannerSlack + out_.line.CharTime() * static_cast<int64_t>(n);
  if (!out_.line.ReadExact(banner.data(), n, deadline)) {
    out_.log.Note("comtest: banner incomplete");
    return true;
  }
  if (out_.faults.OnIncoming("sync banner")) banner[0] ^= 0x01;
  if (framed_)
    for (auto& b : banner) b = static_cast<uint8_t>(~b);
  out_.log.Note("comtest " + std::to_string(n) + ": answered");
  out_.Reply(banner, kPlainReply, "sync answer");
  return true;
}

std::optional<Input> CommandInput::FinishLine() {
  std::string line = std::move(line_);
  line_.clear();
  garbleLine_ = false;
  if (AnswerComtest(line)) return Input{Input::Kind::Synced, line, {}};
  if (line.empty()) return std::nullopt;
  out_.log.Note("line: " + line);
  return Input{Input::Kind::Text, line, {}};
}

std::optional<Input> CommandInput::Next(TimePoint deadline) {
  while (true) {
    if (hunting_) {
      auto idle = out_.line.LastArrival() + kHuntIdle;
      auto b = out_.line.ReadByte(std::min(deadline, std::max(idle, Clock::now())));
      if (!b) {
        if (Clock::now() >= deadline) return std::nullopt;
        hunting_ = false;
        continue;
      }
      if (*b != 'H') continue;
    } else {
      auto b = out_.line.ReadByte(deadline);
      if (!b) return std::nullopt;
      if (!(framed_ && *b == 'H')) {
        if (line_.empty() && (*b == '\n' || *b == 0)) {
          out_.Echo(*b);
          continue;
        }
        uint8_t echo = *b;
        if (line_.empty() && out_.faults.OnEchoLine("echo")) garbleLine_ = true;
        if (garbleLine_ && line_.empty()) echo ^= 0x01;
        out_.Echo(echo);
        if (*b == '\r') {
          if (auto in = FinishLine()) return in;
          continue;
        }
        line_.push_back(static_cast<char>(*b));
        if (line_.size() > kMaxLine) line_.clear();
        continue;
      }
    }
    // An 'H': a frame begins. Any half-typed line is abandoned.
    line_.clear();
    garbleLine_ = false;
    auto packet = ReadFrameAfterH(out_.line);
    if (!packet) {
      out_.log.Note("broken frame dropped");
      hunting_ = true;
      continue;
    }
    hunting_ = false;
    if (out_.faults.OnIncoming("frame")) continue;  // as if line noise had hit it
    return Input{Input::Kind::Frame, {}, std::move(*packet)};
  }
}

}  // namespace upg::sim
