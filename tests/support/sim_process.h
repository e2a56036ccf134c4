#pragma once
// A running box-sim in its own process, for tests that talk to a simulated box
// through the pseudo-terminal it opens.
#include <sys/types.h>

#include <string>
#include <vector>

namespace upg::test {

// Path of the box-sim executable this build made (BOX_SIM_PATH).
std::string BoxSimPath();

class SimProcess {
 public:
  // Starts box-sim with `args` (not including the program name) and waits up to
  // 10 s for the first line of its standard output, the pty device path.
  // On failure the test gets a failure and std::runtime_error is thrown.
  explicit SimProcess(std::vector<std::string> args);
  ~SimProcess();  // stop(), if not stopped yet

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& device() const { return device_; }
  pid_t pid() const { return pid_; }

  // SIGTERM, then waits for the exit (SIGKILL after 5 s). Returns the exit
  // status, or 128 + the signal number when the process was killed. Calling it
  // again returns the same value.
  int stop();

  // True while the process has not exited (does not reap it).
  bool running() const;

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;  // kept open so a late write of the sim never meets EPIPE
  std::string device_;
  bool stopped_ = false;
  int status_ = -1;
};

}  // namespace upg::test
