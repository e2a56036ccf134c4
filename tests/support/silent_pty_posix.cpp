/*
 * Opens a pty master without a controlling terminal and names its slave as the device; received()
 * drains the non-blocking master into a growing buffer.
 */
#include "tests/support/silent_pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace upg::test {

SilentPty::SilentPty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname(master_) == nullptr) {
    ADD_FAILURE() << "no pseudo-terminal";
    throw std::runtime_error("no pseudo-terminal");
  }
  device_ = ::ptsname(master_);
}

SilentPty::~SilentPty() {
  if (held_ >= 0) ::close(held_);
  if (master_ >= 0) ::close(master_);
}

std::string SilentPty::received() {
  char buf[512];
  ssize_t n;
  while ((n = ::read(master_, buf, sizeof buf)) > 0) received_.append(buf, size_t(n));
  return received_;
}

void SilentPty::holdAsAnotherProgram() {
  held_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held_, 0) << device_;
  ASSERT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0) << device_;
}

}  // namespace upg::test
