#pragma once
// A box made of fuzz input, for the targets that read the serial line. It
// echoes a typed command until its carriage return (as every box does), then
// answers each later write of the host with the next segment of the input.
// Time is virtual, so a silent box costs nothing but the time-outs' bookkeeping.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/port_ops.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"

namespace upg::fuzz {

// Input layout: segments, each a 2-byte big-endian length and that many bytes
// (cut short at the end of the input). A target may read its own parameters
// from the front before handing the rest over.
class SegmentReader {
 public:
  explicit SegmentReader(std::span<const uint8_t> input) : input_(input) {}

  bool empty() const { return input_.empty(); }

  std::vector<uint8_t> next() {
    if (input_.size() < 2) {
      input_ = {};
      return {};
    }
    size_t n = (size_t(input_[0]) << 8) | input_[1];
    input_ = input_.subspan(2);
    n = n < input_.size() ? n : input_.size();
    std::vector<uint8_t> out(input_.begin(), input_.begin() + std::ptrdiff_t(n));
    input_ = input_.subspan(n);
    return out;
  }

  // Takes one byte of parameters; 0 when the input is used up.
  uint8_t byte() {
    if (input_.empty()) return 0;
    const uint8_t b = input_[0];
    input_ = input_.subspan(1);
    return b;
  }

 private:
  std::span<const uint8_t> input_;
};

// Appends one segment in the layout above; the corpus generator uses it.
inline void AppendSegment(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.push_back(uint8_t(bytes.size() >> 8));
  out.push_back(uint8_t(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

class FuzzBox {
 public:
  explicit FuzzBox(std::span<const uint8_t> input, bool typedCommand) : segments_(input), typing_(typedCommand) {
    port_.onHostWrite = [this](test::FakePort& port, std::span<const uint8_t> bytes) {
      if (typing_) {
        for (uint8_t b : bytes) {
          port.reply(std::vector<uint8_t>{b});
          if (b == '\r') {
            typing_ = false;
            serveNext();
          }
        }
        return;
      }
      serveNext();
    };
    PortOpenDevice("/dev/fuzz", 115200, 2, 1);
    // A box that answers without being asked (the frame receiver's case).
    if (!typedCommand) serveNext();
  }

  test::FakePort& port() { return port_; }

 private:
  void serveNext() {
    if (!segments_.empty()) port_.reply(segments_.next());
  }

  SegmentReader segments_;
  bool typing_;
  test::FakeClock clock_;
  test::FakePort port_;
  test::FakeLinkGuard guard_{clock_, port_};
};

}  // namespace upg::fuzz
