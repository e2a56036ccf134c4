#include "sim/p3_front.h"

#include <algorithm>
#include <cstdio>

#include "sim/command_words.h"
#include "sim/lzma_unpack.h"

namespace upg::sim {
namespace {

constexpr uint32_t kPieceSize = 1024;       // dump pieces the box sends
constexpr uint32_t kMaxPacked = 4u << 20;   // room the box has for a packed download
constexpr uint32_t kBurnStepBytes = 16 * 1024;
// Simulated flash write speed: 16 KiB per 16 ms, about 1 MiB/s, so that a
// burn is visible in progress reports but does not drag tests out.
constexpr auto kBurnStepTime = std::chrono::milliseconds(16);

std::string CommandText(const Packet& p) {
  std::string s(p.payload.begin(), p.payload.end());
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}



}  // namespace

P3Front::P3Front(BoxState& box, uint32_t protocolVersion)
    : box_(box), version_(protocolVersion), in_(box.out, true) {}

void P3Front::HostGone() {
  in_.Reset();
  haveLast_ = false;
  pending_.reset();
  box_.out.ForgetHeld();
}

void P3Front::Run() {
  while (true) {
    Input in;
    if (pending_) {
      in = std::move(*pending_);
      pending_.reset();
    } else {
      in = *in_.Next();
    }
    if (in.kind == Input::Kind::Synced) {
      // A new sync starts a new conversation: repeats never cross it, and a
      // new host process numbers its commands from 1 again.
      haveLast_ = false;
      continue;
    }
    if (in.kind != Input::Kind::Frame) continue;  // junk lines are only echoed
    if (in.packet.type == kCommandPacket) {
      HandleCommand(in.packet);
    } else {
      box_.out.log.Note("packet type " + std::to_string(in.packet.type) + " outside a data phase ignored");
    }
  }
}

void P3Front::SendStatus(uint32_t tag, uint8_t seq, uint8_t code, uint32_t number, unsigned traits,
                         std::string_view what) {
  box_.out.Reply(EncodeFrame(kStatusPacket, tag, seq, StatusPayload(code, number)), traits | kFramedPacket, what);
}

bool P3Front::EndsPhase(const Input& in, const Packet& cmd) {
  if (in.kind == Input::Kind::Text) return false;
  if (in.kind == Input::Kind::Frame && in.packet.type == kCommandPacket && in.packet.tag == cmd.tag &&
      in.packet.payload == cmd.payload) {
    // The host did not hear our answer to the command and asks again.
    box_.out.log.Note("re-sent command answered again");
    box_.out.Reply(EncodeFrame(lastType_, cmd.tag, in.packet.seq, lastPayload_), kCommandReply | kFramedPacket,
                   "repeat answer");
    return false;
  }
  if (in.kind == Input::Kind::Frame && in.packet.type != kCommandPacket) return false;
  pending_ = in;  // a new command or a new sync: the phase is over
  return true;
}

void P3Front::HandleCommand(const Packet& cmd) {
  std::string text = CommandText(cmd);
  if (haveLast_ && cmd.tag == lastTag_ && text == lastText_) {
    // A repeat of the command just executed must not run it twice.
    box_.out.log.Note("repeat of '" + text + "' (seq " + std::to_string(cmd.seq) + ") answered from memory");
    box_.out.Reply(EncodeFrame(lastType_, cmd.tag, cmd.seq, lastPayload_), kCommandReply | kFramedPacket,
                   "repeat answer");
    return;
  }
  box_.out.log.Note("command tag " + std::to_string(cmd.tag) + ": " + text);
  haveLast_ = true;
  lastTag_ = cmd.tag;
  lastText_ = text;
  lastType_ = kStatusPacket;

  const std::vector<std::string> w = CommandWords(text);
  const bool isBurn = !w.empty() && w[0] == "burn" && w.size() == 1;
  if (isBurn) box_.out.faults.BurnCommandArrived();
  auto hit = box_.out.faults.OnReply(kCommandReply | kFramedPacket, "answer to '" + text + "'");
  const bool answerLost = isBurn && box_.out.faults.OnBurnAnswer();
  auto finish = [&](uint8_t type, Bytes payload) {
    lastType_ = type;
    lastPayload_ = std::move(payload);
    if (!answerLost) box_.out.Send(EncodeFrame(lastType_, cmd.tag, cmd.seq, lastPayload_), hit);
  };
  auto fail = [&](uint32_t code) { finish(kStatusPacket, StatusPayload(kStatusFailed, code)); };
  if (hit && hit->kind == FaultKind::Error) {
    fail(hit->arg);
    return;
  }

  if (w.empty()) return fail(kErrParameter);
  const std::string& verb = w[0];
  uint32_t a = 0, b = 0;
  if (verb == "version" && w.size() == 1) {
    Bytes v;
    AppendBe32(v, version_);
    return finish(kDataPacket, DataPayload(0, v));
  }
  if (verb == "chunk" && w.size() == 1) return finish(kDataPacket, DataPayload(0, box_.flash.ChunkTable()));
  if (verb == "address" && w.size() == 2 && ToU32(w[1], a)) {
    uint32_t r = box_.flash.SetAddress(a);
    return r ? fail(r) : finish(kStatusPacket, StatusPayload(kStatusOk, 0));
  }
  if (verb == "move" && w.size() == 3 && ToU32(w[1], a) && ToU32(w[2], b)) {
    // The second number (the chunk's next offset) is not needed: the box
    // copies the chunk's whole room as it stands in flash.
    uint32_t r = box_.flash.Move(a);
    return r ? fail(r) : finish(kStatusPacket, StatusPayload(kStatusOk, 0));
  }
  if (verb == "transfer") {
    bool packed = w.size() == 4 && w[1] == "-z";
    bool plain = w.size() == 2;
    if ((packed && ToU32(w[2], a) && ToU32(w[3], b)) || (plain && ToU32(w[1], a))) {
      if (!packed) b = a;
      if (static_cast<int32_t>(a) < 0 || b > kMaxPacked || (packed && a > 0 && b == 0)) return fail(kErrParameter);
      if (uint32_t r = box_.flash.CheckRoom(a)) return fail(r);
      finish(kStatusPacket, StatusPayload(kStatusOk, 0));
      if (b > 0) Download(cmd, a, b, packed);
      return;
    }
    return fail(kErrParameter);
  }
  if (verb == "dump" && w.size() == 3 && ToU32(w[1], a) && ToU32(w[2], b)) {
    uint32_t size = box_.flash.Size();
    if (b == 0 && a < size) b = size - a;  // no length: up to the end of flash
    if (a >= size || b > size - a) return fail(kErrAddressOverflow);
    finish(kStatusPacket, StatusPayload(kStatusOk, 0));
    Dump(cmd, a, b);
    return;
  }
  if (verb == "burn" && w.size() == 1) {
    if (!box_.flash.HasStaged()) return fail(kErrNothingToBurn);
    box_.WatchHostDuringBurn();
    finish(kStatusPacket, StatusPayload(kStatusOk, 0));
    Burn(cmd, answerLost);
    return;
  }
  if (verb == "reboot" && w.size() == 1) {
    finish(kStatusPacket, StatusPayload(kStatusOk, 0));
    box_.flash.ResetSession();
    box_.out.log.Note("reboot: session reset");
    if (box_.onReboot) box_.onReboot();
    return;
  }
  fail(kErrParameter);
}

void P3Front::Download(const Packet& cmd, uint32_t unpacked, uint32_t total, bool packed) {
  Bytes data;
  data.reserve(total);
  uint32_t stored = 0;  // pieces stored so far; the next expected is stored + 1
  bool complete = false;
  std::optional<uint32_t> failure;  // box error decided at the end
  auto reply = [&](const Packet& p, uint8_t code, uint32_t number, std::string_view what) {
    auto hit = box_.out.faults.OnReply(kDownloadAck | kFramedPacket, what);
    // A wrong number is always one below the right one: it must never name a
    // piece the box has not stored, or the host would skip it.
    if (hit && hit->kind == FaultKind::WrongAck && code == kStatusOk) number = number - 1;
    box_.out.Send(EncodeFrame(kStatusPacket, cmd.tag, p.seq, StatusPayload(code, number)), hit);
    return hit;
  };
  auto finalReply = [&](const Packet& p) {
    if (failure)
      reply(p, kStatusFailed, *failure, "download end");
    else
      reply(p, kStatusAllDone, 0, "download end");
  };

  while (true) {
    auto in = in_.Next();
    if (EndsPhase(*in, cmd)) {
      if (!complete) box_.out.log.Note("download abandoned after " + std::to_string(data.size()) + " bytes");
      return;
    }
    if (in->kind != Input::Kind::Frame || in->packet.type == kCommandPacket) continue;
    const Packet& p = in->packet;
    if (p.tag != cmd.tag) continue;  // an old transfer's packet
    if (p.type == kStatusPacket) {
      if (!p.payload.empty() && p.payload[0] == kStatusCancel) {
        box_.out.log.Note("download cancelled by the host");
        return;
      }
      continue;
    }
    if (p.payload.size() < 4) continue;
    uint32_t n = ReadBe32(p.payload.data());
    if (complete) {
      finalReply(p);
      continue;
    }
    if (p.type == kNumberPacket) {
      // "Did you get n?" Yes if stored; otherwise name the last piece stored,
      // which makes the host send piece n again as data.
      reply(p, kStatusOk, n <= stored ? n : stored, "download query answer");
      continue;
    }
    if (p.type != kDataPacket) continue;
    if (n != stored + 1) {
      reply(p, kStatusOk, n <= stored ? n : stored, "download ack (not expected piece)");
      continue;
    }
    size_t len = p.payload.size() - 4;
    if (len == 0 || data.size() + len > total) {
      reply(p, kStatusFailed, kErrParameter, "download refusal");
      continue;
    }
    auto hit = box_.out.faults.OnReply(kDownloadAck | kFramedPacket, "download ack");
    if (hit && hit->kind == FaultKind::Nak) {
      // Taken as damaged: not stored, the host is told the last good piece.
      box_.out.Send(EncodeFrame(kStatusPacket, cmd.tag, p.seq, StatusPayload(kStatusOk, stored)), hit);
      continue;
    }
    data.insert(data.end(), p.payload.begin() + 4, p.payload.end());
    ++stored;
    if (data.size() < total) {
      uint32_t ackNumber = n;
      if (hit && hit->kind == FaultKind::WrongAck) ackNumber = n - 1;
      box_.out.Send(EncodeFrame(kStatusPacket, cmd.tag, p.seq, StatusPayload(kStatusOk, ackNumber)), hit);
      continue;
    }
    complete = true;
    if (packed) {
      Bytes plain;
      std::string why;
      if (UnpackStrict(data, unpacked, plain, why)) {
        data = std::move(plain);
      } else {
        box_.out.log.Note("packed download refused: " + why);
        failure = kErrParameter;
      }
    }
    if (!failure) {
      if (uint32_t r = box_.flash.CheckRoom(data.size())) {
        failure = r;
      } else {
        box_.flash.Append(data);
        box_.out.log.Note("download of " + std::to_string(data.size()) + " bytes stored");
      }
    }
    uint8_t code = failure ? kStatusFailed : kStatusAllDone;
    box_.out.Send(EncodeFrame(kStatusPacket, cmd.tag, p.seq, StatusPayload(code, failure.value_or(0))), hit);
  }
}

void P3Front::Dump(const Packet& cmd, uint32_t start, uint32_t length) {
  const Bytes& flash = box_.flash.Contents();
  const auto oversize = box_.out.faults.OnDump();
  uint32_t pieces = (length + kPieceSize - 1) / kPieceSize;
  while (true) {
    auto in = in_.Next();
    if (EndsPhase(*in, cmd)) return;
    if (in->kind != Input::Kind::Frame || in->packet.type == kCommandPacket) continue;
    const Packet& p = in->packet;
    if (p.tag != cmd.tag) continue;
    if (p.type == kStatusPacket) {
      if (!p.payload.empty() && p.payload[0] == kStatusCancel) {
        box_.out.log.Note("dump cancelled by the host");
        return;
      }
      continue;
    }
    if (p.type != kNumberPacket || p.payload.size() < 4) continue;
    uint32_t e = ReadBe32(p.payload.data());
    if (e == 0) {
      Bytes sizeData;
      AppendBe32(sizeData, oversize ? oversize->arg : length);
      box_.out.Reply(EncodeFrame(kDataPacket, cmd.tag, p.seq, DataPayload(0, sizeData)), kFramedPacket,
                     "dump size");
      continue;
    }
    if (e > pieces) {
      SendStatus(cmd.tag, p.seq, kStatusAllDone, 0, kPlainReply, "dump past the end");
      continue;
    }
    uint32_t off = start + (e - 1) * kPieceSize;
    uint32_t len = std::min(kPieceSize, start + length - off);
    auto first = flash.begin() + off;
    bool blank = std::all_of(first, first + len, [](uint8_t x) { return x == 0xFF; });
    Bytes frame = blank ? EncodeBlankData(cmd.tag, p.seq, e, len)
                        : EncodeFrame(kDataPacket, cmd.tag, p.seq,
                                      DataPayload(e, std::span<const uint8_t>(flash.data() + off, len)));
    box_.out.Reply(frame, kFramedPacket, "dump piece " + std::to_string(e));
  }
}

void P3Front::Burn(const Packet& cmd, bool answerLost) {
  auto fault = box_.out.faults.OnBurn();
  const uint32_t repeatMs = fault && fault->kind == FaultKind::BurnRepeat ? fault->arg : 0;
  if (repeatMs > 0) fault.reset();
  uint32_t total = box_.flash.StagedEnd();
  uint32_t done = 0;
  uint32_t stopAt = fault ? total / 2 : total;
  lastPayload_ = StatusPayload(kStatusBusy, 0);  // repeats while burning: busy
  box_.out.log.Note("burn of " + std::to_string(total) + " bytes");
  // A box burns on whether or not anybody listens: a host that closes the
  // line does not stop the burn, it only stops hearing about it.
  bool hostGone = false;
  auto toHost = [&](const auto& act) {
    if (hostGone) return;
    try {
      act();
    } catch (const HostClosed&) {
      hostGone = true;
      box_.out.log.Note("host closed the line during the burn: burning on");
    }
  };
  // Waits until `until`, answering repeats of "burn" with busy (unless the
  // line loses the burn's answers: then a repeat is heard and not answered,
  // and above all it never starts another burn).
  auto answerBusyUntil = [&](Clock::time_point until) {
    toHost([&] {
      while (auto in = in_.Next(until)) {
        if (!(in->kind == Input::Kind::Frame && in->packet.type == kCommandPacket && in->packet.tag == cmd.tag))
          continue;
        if (answerLost)
          box_.out.log.Note("repeat of burn (seq " + std::to_string(in->packet.seq) + ") unanswered: lost on the line");
        else
          SendStatus(cmd.tag, in->packet.seq, kStatusBusy, 0, kFramedPacket, "burn busy");
      }
    });
    const auto now = Clock::now();
    if (hostGone && now < until)
      box_.out.line.SleepAlone(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  };
  auto report = [&] {
    char digits[8];
    std::snprintf(digits, sizeof digits, "B%04u", std::min(9999u, done / 1024));
    Bytes prog;
    AppendText(prog, digits);
    toHost([&] {
      box_.out.Reply(EncodeFrame(kDataPacket, cmd.tag, 0, DataPayload(0, prog)), kFramedPacket, "burn progress");
    });
  };
  bool repeated = repeatMs == 0;
  auto next = Clock::now();
  while (true) {
    if (done < stopAt) {
      next += kBurnStepTime;
      answerBusyUntil(next);
      done = std::min(stopAt, done + kBurnStepBytes);
      report();
      if (!repeated) {
        // A long erase: the same kilobytes, again and again.
        repeated = true;
        box_.out.log.Note("burn repeats its report");
        for (uint32_t waited = 0; waited < repeatMs; waited += kBurnRepeatEveryMs) {
          next += std::chrono::milliseconds(kBurnRepeatEveryMs);
          answerBusyUntil(next);
          report();
        }
      }
      continue;
    }
    if (!fault) {
      box_.flash.Burn();
      box_.SaveFlash();
      box_.out.log.Note("burn done");
      lastPayload_ = StatusPayload(kStatusAllDone, 0);
      toHost([&] { SendStatus(cmd.tag, 0, kStatusAllDone, 0, kPlainReply, "burn end"); });
      box_.BurnEnded("all-done status sent");
      if (hostGone) throw HostClosed();
      return;
    }
    if (fault->kind == FaultKind::BurnError) {
      // The flash is left as it was; the staged image is lost.
      box_.flash.ResetSession();
      lastPayload_ = StatusPayload(kStatusFailed, kErrParameter);
      Bytes e;
      AppendText(e, "E");
      toHost([&] {
        box_.out.Reply(EncodeFrame(kDataPacket, cmd.tag, 0, DataPayload(0, e)), kFramedPacket, "burn error");
      });
      box_.BurnEnded("error sent");
      if (hostGone) throw HostClosed();
      return;
    }
    if (hostGone) {
      box_.flash.ResetSession();
      throw HostClosed();
    }
    // Stalled: the box is gone for the burn: no more reports, no end, no
    // answer to repeats of "burn", until the host sends something else.
    box_.out.log.Note("burn stalled");
    while (true) {
      auto in = in_.Next();
      const bool burnRepeat =
          in->kind == Input::Kind::Frame && in->packet.type == kCommandPacket && in->packet.tag == cmd.tag;
      if (burnRepeat || in->kind == Input::Kind::Text ||
          (in->kind == Input::Kind::Frame && in->packet.type != kCommandPacket))
        continue;
      box_.flash.ResetSession();
      pending_ = *in;
      return;
    }
  }
}

}  // namespace upg::sim
