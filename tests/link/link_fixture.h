#pragma once
// A fake line with a fake clock, the port open, and the library log captured
// line by line, for tests of the frame and exchange layers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "link/library.h"
#include "link/port_ops.h"
#include "tests/support/fake_port.h"

namespace upg::test {

inline std::vector<std::string>& CapturedLog() {
  static std::vector<std::string> lines;
  return lines;
}

inline void CaptureLog(uint32_t /*level*/, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  CapturedLog().push_back(text);
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedLog().clear();
    SetLogCallback(&CaptureLog);
    ASSERT_EQ(PortOpenDevice("/dev/fake", baud_, parity_, 1), rc::kSuccess);
  }
  void TearDown() override { SetLogCallback(nullptr); }
  std::vector<std::string>& log() { return CapturedLog(); }

  int baud_ = 115200;
  int parity_ = 2;
  FakeClock clock_;
  FakePort port_;
  FakeLinkGuard guard_{clock_, port_};
};

}  // namespace upg::test
