#pragma once
// A protocol-2 box: it echoes a typed command byte by byte and, at the
// carriage return, hands the command to the test; what the host writes after
// that goes to the test's raw handler.
#include <cstdint>
#include <string>
#include <vector>

#include "link/byte_order.h"
#include "link/crc32.h"
#include "tests/ops/ops_test_support.h"

namespace upg::test {

inline std::vector<uint8_t> Be32Bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  PutBe32(b.data(), v);
  return b;
}

inline uint32_t CrcOf(const std::vector<uint8_t>& bytes) {
  return Crc32Bitwise(kCrcStart, bytes.data(), bytes.size());
}

class P2BoxTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    SetProtocolVersion(32);
    port.onHostWrite = [this](FakePort&, std::span<const uint8_t> bytes) {
      if (typing) {
        for (uint8_t b : bytes) {
          if (echo && echoed < echoBytes) {
            Reply(std::vector<uint8_t>{b});
            ++echoed;
          }
          line.push_back(static_cast<char>(b));
          if (b == '\r') {
            commands.push_back(line);
            line.clear();
            typing = false;  // what follows is raw data
            if (onCommand) onCommand(commands.back());
          }
        }
        return;
      }
      raw.insert(raw.end(), bytes.begin(), bytes.end());
      if (onRaw) onRaw();
    };
  }

  // Takes n bytes from the front of what the host wrote raw.
  std::vector<uint8_t> Take(size_t n) {
    std::vector<uint8_t> out(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
    raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
  }

  bool typing = true;
  bool echo = true;
  // Typed bytes echoed before the echo is lost for good (a line that ate it).
  size_t echoBytes = SIZE_MAX;
  size_t echoed = 0;
  std::string line;
  std::vector<std::string> commands;
  std::vector<uint8_t> raw;
  std::function<void(const std::string&)> onCommand;
  std::function<void()> onRaw;
};

}  // namespace upg::test
