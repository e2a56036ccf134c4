#pragma once
// Runs the real upgrade-cli binary as a user would: its own process, its
// output captured in files, Ctrl-C as a real SIGINT.
#include <sys/types.h>

#include <string>
#include <vector>

namespace upg::test {

struct CliResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  // stdinFile: what the program reads on standard input (default: nothing).
  explicit CliProcess(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null");
  pid_t pid() const { return pid_; }
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Waits (up to limitSec) until stderr holds `text`; false if it never does
  // or the process ended first.
  bool waitForErr(const std::string& text, int limitSec = 120);
  void signal(int sig);
  // Waits for the end (killing it after limitSec) and returns what it did.
  CliResult finish(int limitSec = 300);

 private:
  std::string readFile(const std::string& path) const;
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
  bool done_ = false;
  CliResult result_;
};

// Runs to the end.
CliResult RunCli(const std::vector<std::string>& args, int limitSec = 300);

}  // namespace upg::test
