/*
 * Spawns box-sim with its standard output on a pipe and reads that pipe byte by byte up to the
 * first newline to learn the pty path. The read end then stays open for the object's life. stop()
 * sends SIGTERM, polls waitpid every 10 ms, sends SIGKILL after the limit, and caches the decoded
 * status for later calls, the destructor and running().
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace upg::test {
namespace {

// The sim prints its device path right after opening the pty; 10 s leaves
// room for a loaded CI machine starting a sanitizer build.
constexpr int kStartLimitMs = 10000;
// A clean SIGTERM exit writes the flash file and the fault summary; after
// this long we stop asking nicely.
constexpr int kStopLimitMs = 5000;

[[noreturn]] void Fail(const std::string& what) {
  ADD_FAILURE() << "box-sim: " << what;
  throw std::runtime_error("box-sim: " + what);
}

// The exit code for a normal exit, 128 + the signal for a kill (SIGKILL gives 137), -1 otherwise.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string BoxSimPath() { return BOX_SIM_PATH; }

SimProcess::SimProcess(std::vector<std::string> args) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child except the write end, which the dup2 action places
  // on fd 1.
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe failed");

  std::string path = BoxSimPath();
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so a read returns 0 once the sim exits, instead of waiting
  // forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    pid_ = -1;
    Fail("cannot start " + path + ": " + std::string(strerror(rc)));
  }
  stdoutFd_ = fds[0];

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      stop();
      Fail("no device path within 10 s");
    }
    pollfd p{stdoutFd_, POLLIN, 0};
    // Each poll waits only for the time left, so the whole start shares one 10 s budget.
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char c;
    ssize_t got = read(stdoutFd_, &c, 1);
    if (got == 1) {
      if (c == '\n') break;
      line.push_back(c);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EOF or a read error before the newline means the sim is gone; stop() reaps it to report its
    // status.
    int status = stop();
    Fail("exited before printing its device path (status " + std::to_string(status) + ")");
  }
  device_ = line;
}

SimProcess::~SimProcess() {
  if (pid_ > 0) stop();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

bool SimProcess::running() const {
  if (pid_ <= 0 || stopped_) return false;
  siginfo_t info{};
  info.si_pid = 0;
  // WNOWAIT leaves the child waitable so stop() can still reap it; si_pid stays 0 while it has not
  // exited.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

int SimProcess::stop() {
  if (stopped_ || pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs);
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) { status = -1; break; }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // After SIGKILL the wait blocks, retrying only on EINTR.
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopped_ = true;
  status_ = status == -1 ? -1 : DecodeStatus(status);
  return status_;
}

}  // namespace upg::test
