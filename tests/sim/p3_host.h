/*
 * Drives a protocol-3 box-sim over its pty with hand-built frames: commands (type 0), data pieces
 * (type 1), asks (type 2) and cancels (type 3), each answer read back by ReadFrame. tag and seq
 * are shared state. Command starts a new tag with seq 0, Repeat resends under the same tag with
 * the next seq, and Data, Ask and Cancel reuse both unchanged. Download and Burn are built on
 * Command, Data and ReadFrame.
 */
#pragma once
// A protocol-3 conversation with box-sim, driven byte by byte from the test.
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/host_side.h"
#include "tests/support/sim_process.h"

namespace upg::simtest {

struct P3Host {
  test::SimProcess sim;
  HostLine host;
  uint32_t tag = 0;
  uint8_t seq = 0;

  // sim must be declared before host, because host is opened from sim.device().
  explicit P3Host(std::vector<std::string> args)
      : sim(WithProtocol(std::move(args))), host(sim.device()) {}

  static std::vector<std::string> WithProtocol(std::vector<std::string> args) {
    args.insert(args.begin(), {"--protocol", "3"});
    return args;
  }
  bool Sync() { return host.Sync().size() == kBanner.size(); }

  // Sends a new command (next tag) and returns the first answer.
  std::optional<Frame> Command(const std::string& text, int ms = 2000) {
    ++tag;
    seq = 0;
    host.Write(MakeFrame(0, tag, seq, Text(text + "\r")));
    return ReadFrame(host, ms);
  }
  std::optional<Frame> Repeat(const std::string& text, int ms = 2000) {
    host.Write(MakeFrame(0, tag, ++seq, Text(text + "\r")));
    return ReadFrame(host, ms);
  }
  std::optional<Frame> Data(uint32_t n, const Bytes& piece, int ms = 2000) {
    Bytes p = Number(n);
    p.insert(p.end(), piece.begin(), piece.end());
    host.Write(MakeFrame(1, tag, seq, p));
    return ReadFrame(host, ms);
  }
  std::optional<Frame> Ask(uint32_t n, int ms = 2000) {
    host.Write(MakeFrame(2, tag, seq, Number(n)));
    return ReadFrame(host, ms);
  }
  void Cancel() {
    // The payload is the byte 4 followed by a zero number: 5 bytes.
    Bytes p{4};
    PutBe32(p, 0);
    host.Write(MakeFrame(3, tag, seq, p));
  }
  // Sends a whole plain download in 1024-byte pieces; true when the box
  // ended it with "all received".
  bool Download(const Bytes& data, uint32_t unpacked = 0) {
    std::string cmd = unpacked ? "transfer -z " + std::to_string(unpacked) + " " + std::to_string(data.size())
                               : "transfer " + std::to_string(data.size());
    auto r = Command(cmd);
    if (!r || r->type != 3 || StatusCode(*r) != 0) return false;
    // Pieces are numbered from 1, so 2500 bytes go as pieces 1, 2 and 3 of 1024, 1024 and 452
    // bytes. Each earlier piece must be answered with code 0 and its own number, and the last
    // piece with code 3.
    uint32_t n = 1;
    for (size_t off = 0; off < data.size(); off += 1024, ++n) {
      size_t len = std::min<size_t>(1024, data.size() - off);
      auto a = Data(n, Bytes(data.begin() + off, data.begin() + off + len));
      if (!a || a->type != 3) return false;
      if (off + len == data.size()) return StatusCode(*a) == 3;
      if (StatusCode(*a) != 0 || StatusNumber(*a) != n) return false;
    }
    // Reached only when data is empty, which counts as a failure.
    return false;
  }
  // Burns and returns the final status frame (progress packets skipped).
  std::optional<Frame> Burn(int* progressReports = nullptr) {
    auto r = Command("burn");
    if (!r || r->type != 3 || StatusCode(*r) != 0) return r;
    // At most 10000 progress frames are skipped, each waited for up to 5 s. The first other frame,
    // or a failed read, is returned.
    for (int i = 0; i < 10000; ++i) {
      auto f = ReadFrame(host, 5000);
      if (!f) return f;
      // A progress report is a type-1 frame whose byte after the 4-byte number is 'B'.
      if (f->type == 1 && f->payload.size() >= 5 && f->payload[4] == 'B') {
        if (progressReports) ++*progressReports;
        continue;
      }
      return f;
    }
    return std::nullopt;
  }
};

}  // namespace upg::simtest
