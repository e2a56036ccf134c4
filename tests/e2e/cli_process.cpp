/*
 * Runs upgrade-cli in a forked child, with stdin from a given file and stdout and stderr sent to
 * fresh temp files, then lets a test poll stderr, send signals and collect the exit status and
 * output. waitForErr and finish both reap the child with non-blocking waitpid polls every 5 ms and
 * set done_. The destructor kills and reaps the child only when neither has done so, then removes
 * both files.
 */
#include "tests/e2e/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace upg::test {

namespace {

// mkstemp creates a unique file, which is closed at once so only its name is kept; if mkstemp
// fails, `what` is appended to the returned name.
std::string TempName(const char* what) {
  char name[] = "/tmp/upgrade-cli-e2e-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::close(fd);
  return std::string(name) + (fd >= 0 ? "" : what);
}

// A normal exit gives its code, and a signal gives 128 plus its number, so SIGINT (2) gives 130
// and SIGKILL (9) gives 137.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& stdinFile) {
  outPath_ = TempName("out");
  errPath_ = TempName("err");
  std::vector<std::string> argv = {UPGRADE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    // There is no O_CREAT here, because TempName already created both files; O_TRUNC empties them.
    const int out = ::open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    const int in = ::open(stdinFile.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

CliProcess::~CliProcess() {
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

std::string CliProcess::readFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool CliProcess::waitForErr(const std::string& text, int limitSec) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSec);
  while (std::chrono::steady_clock::now() < end) {
    if (readFile(errPath_).find(text) != std::string::npos) return true;
    int raw = 0;
    // Once the child is reaped, done_ stops finish, signal and the destructor from using the pid
    // again.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      done_ = true;
      result_.status = StatusOf(raw);
      // Stderr is read again because the child may have written the text between the first read
      // and its exit.
      return readFile(errPath_).find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void CliProcess::signal(int sig) {
  if (!done_ && pid_ > 0) ::kill(pid_, sig);
}

CliResult CliProcess::finish(int limitSec) {
  if (!done_) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSec);
    int raw = 0;
    for (;;) {
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) break;
      // On timeout the child is killed and then reaped with a blocking wait, so raw holds the
      // SIGKILL status and the result is 137.
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "upgrade-cli did not end within " << limitSec << " s";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done_ = true;
    result_.status = StatusOf(raw);
  }
  // Both files are read on every call, even after waitForErr has reaped the child.
  result_.out = readFile(outPath_);
  result_.err = readFile(errPath_);
  return result_;
}

CliResult RunCli(const std::vector<std::string>& args, int limitSec) {
  CliProcess process(args);
  return process.finish(limitSec);
}

}  // namespace upg::test
