#pragma once
// What every ops test needs: a fake line and clock, the protocol version set,
// the callbacks recorded, and replies paced like a real line would pace them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/library.h"
#include "link/port_ops.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"

namespace upg::test {

struct LogLine {
  uint32_t level;
  std::string text;
};

inline std::vector<int> g_progress;
inline std::vector<LogLine> g_log;
inline std::function<int()> g_cancel;

inline void RecordProgress(int percent) { g_progress.push_back(percent); }
inline void RecordLog(uint32_t level, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  g_log.push_back({level, text});
}
inline int ReadCancel() { return g_cancel ? g_cancel() : 0; }

// The transfer warnings only (level 2), in order.
inline std::vector<std::string> TransferLog() {
  std::vector<std::string> out;
  for (const auto& l : g_log) {
    if (l.level == 2) out.push_back(l.text);
  }
  return out;
}

// Counts cancel polls and asks to stop at the given poll (1-based).
inline void CancelAtPoll(int poll) {
  auto count = std::make_shared<int>(0);
  g_cancel = [count, poll]() { return ++*count >= poll ? 1 : 0; };
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_progress.clear();
    g_log.clear();
    g_cancel = nullptr;
    SetLogCallback(&RecordLog);
    SetProtocolVersion(kProtocol3);
    OpenLine(115200, 2);
  }
  void TearDown() override {
    SetLogCallback(nullptr);
    SetProtocolVersion(kProtocol3);
    g_cancel = nullptr;
  }

  void OpenLine(int baud, int parity) {
    ASSERT_EQ(PortOpenDevice("/dev/fake", baud, parity, 1), 0);
  }

  // With pacing on, each byte arrives one character time after the previous
  // one, starting after the host's own bytes have crossed the line.
  void Pace(bool on) { paced_ = on; }
  void Reply(const std::vector<uint8_t>& bytes, size_t hostBytes = 0, uint32_t delayMs = 0) {
    if (!paced_) {
      port.reply(bytes, delayMs);
      return;
    }
    const double charUs = port.line().charTimeUs();
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto at = static_cast<uint32_t>(std::ceil((hostBytes + i + 1) * charUs / 1000.0)) + delayMs;
      port.reply(std::vector<uint8_t>{bytes[i]}, at);
    }
  }
  void Reply(const std::string& text, size_t hostBytes = 0, uint32_t delayMs = 0) {
    Reply(std::vector<uint8_t>(text.begin(), text.end()), hostBytes, delayMs);
  }

  FakeClock clock;
  FakePort port;
  FakeLinkGuard guard{clock, port};

 private:
  bool paced_ = false;
};

}  // namespace upg::test
