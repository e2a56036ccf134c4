#include "sim/p2_front.h"

#include <algorithm>
#include <cstdio>

#include "sim/command_words.h"

namespace upg::sim {
namespace {

constexpr uint32_t kBlockSize = 1024;   // raw download block
constexpr uint32_t kPacketSize = 1024;  // numbered dump packet
constexpr size_t kMaxTableChunks = 15;  // the host's 2048-byte reply buffer
// How long the box waits for the host inside a data phase before it gives
// the phase up and goes back to its command line.
constexpr auto kPhaseWait = std::chrono::milliseconds(15000);
constexpr uint32_t kBurnStepBytes = 16 * 1024;
constexpr auto kBurnStepTime = std::chrono::milliseconds(16);  // about 1 MiB/s
// The version from which dump packet headers carry checksums (2.1).
constexpr uint32_t kHeaderCrcVersion = 0x21;
// What a box that announces nothing behaves as.
constexpr uint32_t kPlainVersion = 0x20;


// CRC of a number's four bytes taken least significant byte first, the dump
// packet header's checksum.
uint32_t CrcLsbFirst(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return BoxCrc(b);
}

}  // namespace

P2Front::P2Front(BoxState& box, uint32_t version) : box_(box), version_(version), in_(box.out, false) {}

void P2Front::HostGone() {
  in_.Reset();
  box_.out.ForgetHeld();
}

void P2Front::Run() {
  while (true) {
    auto in = in_.Next();
    if (in->kind == Input::Kind::Text) Execute(in->text);
  }
}

void P2Front::Letter(char c, unsigned traits, std::string_view what) {
  box_.out.Reply(Bytes{static_cast<uint8_t>(c)}, traits, what);
}

bool P2Front::WaitForLetter(uint8_t& got, std::chrono::milliseconds limit) {
  auto b = box_.out.line.ReadByte(Clock::now() + limit);
  if (!b) return false;
  got = *b;
  return true;
}

void P2Front::Execute(const std::string& line) {
  const std::vector<std::string> w = CommandWords(line);
  if (w.empty()) return;
  uint32_t a = 0, b = 0;
  auto& flash = box_.flash;
  if (w[0] == "version" && w.size() == 2 && w[1] == "-r") return VersionReply();
  if (w[0] == "address" && w.size() == 2 && ToU32(w[1], a)) {
    // A refused command must leave the box as it was: check, then apply.
    auto hit = box_.out.faults.OnReply(kCommandReply, "address answer");
    bool refused = hit && hit->kind == FaultKind::Error;
    uint32_t r = refused ? 0 : flash.SetAddress(a);
    box_.out.Send(Bytes{static_cast<uint8_t>(!refused && r == 0 ? 'O' : 'E')}, hit);
    return;
  }
  if (w[0] == "move" && w.size() == 3 && ToU32(w[1], a) && ToU32(w[2], b)) {
    auto hit = box_.out.faults.OnReply(kCommandReply, "move answer");
    bool refused = hit && hit->kind == FaultKind::Error;
    uint32_t r = refused ? 0 : flash.Move(a);
    box_.out.Send(Bytes{static_cast<uint8_t>(!refused && r == 0 ? 'O' : 'E')}, hit);
    return;
  }
  if (w[0] == "transferraw" && w.size() == 2 && ToU32(w[1], a)) {
    uint32_t r = static_cast<int32_t>(a) < 0 ? kErrParameter : flash.CheckRoom(a);
    auto hit = box_.out.faults.OnReply(kCommandReply | kNoDup, "transferraw answer");
    bool ok = r == 0 && !(hit && hit->kind == FaultKind::Error);
    box_.out.Send(Bytes{static_cast<uint8_t>(ok ? 'O' : 'E')}, hit);
    if (ok && a > 0) TransferRaw(a);
    return;
  }
  if (w[0] == "burn" && w.size() == 1) {
    box_.out.faults.BurnCommandArrived();
    auto hit = box_.out.faults.OnReply(kCommandReply, "burn answer");
    bool ok = flash.HasStaged() && !(hit && hit->kind == FaultKind::Error);
    if (ok) box_.WatchHostDuringBurn();
    // A lost answer still counts as a reply: the replies after it keep their
    // numbers whether or not it is lost.
    if (!box_.out.faults.OnBurnAnswer()) box_.out.Send(Bytes{static_cast<uint8_t>(ok ? 'O' : 'E')}, hit);
    if (ok) Burn();
    return;
  }
  if (w[0] == "dump" && w.size() == 1) return DumpStream();
  if (w[0] == "dump" && w.size() == 3 && ToU32(w[1], a) && ToU32(w[2], b)) return DumpPackets(a, b);
  if (w[0] == "reboot" && w.size() == 1) {
    flash.ResetSession();
    box_.out.log.Note("reboot: session reset");
    if (box_.onReboot) box_.onReboot();
    return;
  }
  box_.out.log.Note("unknown command ignored");
}

void P2Front::VersionReply() {
  Bytes table = box_.flash.ChunkTable(kMaxTableChunks);
  Bytes r;
  if (version_ >= 0x21) {
    r.push_back(0xB7);
    r.push_back(static_cast<uint8_t>(version_));
  }
  AppendBe16(r, static_cast<uint16_t>(table.size()));
  r.insert(r.end(), table.begin(), table.end());
  AppendBe32(r, BoxCrc(table));
  box_.out.Reply(r, kPlainReply, "version -r reply");
}

void P2Front::TransferRaw(uint32_t n) {
  Bytes data;
  data.reserve(n);
  Line& line = box_.out.line;
  while (data.size() < n) {
    uint32_t block = std::min<uint32_t>(kBlockSize, n - static_cast<uint32_t>(data.size()));
    Bytes buf(block + 4);
    auto deadline = Clock::now() + kPhaseWait + line.CharTime() * static_cast<int64_t>(buf.size());
    if (!line.ReadExact(buf.data(), buf.size(), deadline)) {
      box_.out.log.Note("transferraw abandoned after " + std::to_string(data.size()) + " bytes");
      return;
    }
    bool good = BoxCrc({buf.data(), block}) == ReadBe32(buf.data() + block);
    if (box_.out.faults.OnIncoming("download block")) good = false;
    auto hit = box_.out.faults.OnReply(kBlockAck | kNoDup, "block answer");
    if (hit && hit->kind == FaultKind::Nak) good = false;
    if (good) data.insert(data.end(), buf.begin(), buf.begin() + block);
    box_.out.Send(Bytes{static_cast<uint8_t>(good ? 'O' : 'E')}, hit);
  }
  box_.flash.Append(data);
  box_.out.log.Note("transferraw of " + std::to_string(n) + " bytes stored");
}

void P2Front::Burn() {
  auto fault = box_.out.faults.OnBurn();
  const uint32_t repeatMs = fault && fault->kind == FaultKind::BurnRepeat ? fault->arg : 0;
  if (repeatMs > 0) fault.reset();
  uint32_t total = box_.flash.StagedEnd();
  uint32_t stopAt = fault ? total / 2 : total;
  uint32_t done = 0;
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
  auto wait = [&](std::chrono::milliseconds ms) {
    if (hostGone) return box_.out.line.SleepAlone(ms);
    toHost([&] { box_.out.line.Sleep(ms); });
  };
  auto report = [&] {
    char rec[16];
    std::snprintf(rec, sizeof rec, "B%04u\r\n", std::min(9999u, done / 1024));
    Bytes r;
    AppendText(r, rec);
    if (auto letter = box_.out.faults.OnBurnReport()) r[0] = *letter;
    toHost([&] { box_.out.Reply(r, kUnprotected, "burn progress"); });
  };
  bool repeated = repeatMs == 0;
  while (done < stopAt) {
    wait(kBurnStepTime);
    done = std::min(stopAt, done + kBurnStepBytes);
    report();
    if (!repeated) {
      // A long erase: the same kilobytes, again and again.
      repeated = true;
      box_.out.log.Note("burn repeats its report");
      for (uint32_t waited = 0; waited < repeatMs; waited += kBurnRepeatEveryMs) {
        wait(std::chrono::milliseconds(kBurnRepeatEveryMs));
        report();
      }
    }
  }
  if (!fault) {
    box_.flash.Burn();
    box_.SaveFlash();
    box_.out.log.Note("burn done");
    toHost([&] { Letter('F', kPlainReply, "burn end"); });
    box_.BurnEnded("'F' sent");
  } else {
    box_.flash.ResetSession();
    if (fault->kind == FaultKind::BurnError) {
      Bytes r;
      AppendText(r, "E");
      AppendBe32(r, kErrParameter);
      AppendBe32(r, 0);
      toHost([&] { box_.out.Reply(r, kPlainReply, "burn error"); });
      box_.BurnEnded("error sent");
    } else {
      box_.out.log.Note("burn stalled");  // no more reports, no end
    }
  }
  if (hostGone) throw HostClosed();
}

void P2Front::DumpStream() {
  // The oldest form: the whole flash, its length first, then the bytes and
  // their CRC once the host says 'O'.
  const Bytes& flash = box_.flash.Contents();
  Bytes len;
  AppendBe32(len, static_cast<uint32_t>(flash.size()));
  box_.out.Reply(len, kPlainReply, "dump length");
  uint8_t c = 0;
  if (!WaitForLetter(c, kPhaseWait) || c != 'O') {
    box_.out.log.Note("dump: no 'O' from the host");
    return;
  }
  Bytes all(flash);
  AppendBe32(all, BoxCrc(flash));
  box_.out.Reply(all, kPlainReply, "dump stream");
}

void P2Front::DumpPackets(uint32_t start, uint32_t asked) {
  const Bytes& flash = box_.flash.Contents();
  uint32_t v = version_ ? version_ : kPlainVersion;
  uint32_t size = static_cast<uint32_t>(flash.size());
  uint32_t total = asked == 0 ? (start < size ? size - start : 0) : asked;
  // A range beyond the flash is cut at its end.
  if (start >= size) total = 0;
  else total = std::min(total, size - start);
  if (asked == 0 || v <= kPlainVersion) {
    Bytes t;
    AppendBe32(t, total);
    box_.out.Reply(t, kUnprotected, "dump total");
  }
  Line& line = box_.out.line;
  uint32_t packets = (total + kPacketSize - 1) / kPacketSize;
  uint32_t k = 0;
  while (k < packets) {
    // Wait for the host's 'H' (the request for the next packet).
    uint8_t c = 0;
    do {
      if (!WaitForLetter(c, kPhaseWait)) {
        box_.out.log.Note("dump abandoned at packet " + std::to_string(k));
        return;
      }
    } while (c != 'H');
    uint32_t off = start + k * kPacketSize;
    uint32_t len = std::min(kPacketSize, start + total - off);
    Bytes head;
    AppendBe32(head, k);
    AppendBe32(head, len);
    if (v >= kHeaderCrcVersion) {
      AppendBe32(head, CrcLsbFirst(k));
      AppendBe32(head, CrcLsbFirst(len));
    }
    box_.out.Reply(head, v >= kHeaderCrcVersion ? kPlainReply : kUnprotected, "dump header " + std::to_string(k));
    if (v >= kHeaderCrcVersion) {
      if (!WaitForLetter(c, kPhaseWait)) return;
      if (c != 'G') continue;  // header rejected: the host asks again with 'H'
    }
    auto first = flash.begin() + off;
    Bytes body;
    if (std::all_of(first, first + len, [](uint8_t x) { return x == 0xFF; })) {
      AppendText(body, "BLANKPCK");
      AppendBe32(body, BoxCrc(body));
    } else {
      body.assign(first, first + len);
      AppendBe32(body, BoxCrc({flash.data() + off, len}));
    }
    box_.out.Reply(body, kPlainReply, "dump packet " + std::to_string(k));
    uint8_t reply[9];
    auto deadline = Clock::now() + kPhaseWait + line.CharTime() * 9;
    if (!line.ReadExact(reply, sizeof reply, deadline)) {
      box_.out.log.Note("dump: no reply to packet " + std::to_string(k));
      return;
    }
    bool good = reply[0] == 'O' && ReadBe32(reply + 1) == k && BoxCrc({reply, 5}) == ReadBe32(reply + 5);
    if (box_.out.faults.OnIncoming("dump reply")) good = false;
    if (good) ++k;  // otherwise the same packet goes again
  }
  box_.out.log.Note("dump of " + std::to_string(total) + " bytes done");
}

}  // namespace upg::sim
