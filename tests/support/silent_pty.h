#pragma once
// A pseudo-terminal nobody answers on: a serial device where no box is. The
// test holds the master side and can see what was sent to it.
#include <string>

namespace upg::test {

class SilentPty {
 public:
  SilentPty();  // a test failure and std::runtime_error when no pty can be had
  ~SilentPty();
  SilentPty(const SilentPty&) = delete;
  SilentPty& operator=(const SilentPty&) = delete;

  const std::string& device() const { return device_; }
  // Everything written to the device so far.
  std::string received();
  // Opens the device and takes its lock, as another serial program holding
  // it would; kept until the end.
  void holdAsAnotherProgram();

 private:
  int master_ = -1;
  int held_ = -1;
  std::string device_;
  std::string received_;
};

}  // namespace upg::test
