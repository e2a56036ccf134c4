#include "station/station_child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>

namespace upg::cli {

namespace {

bool IsLineOption(const std::string& arg, size_t* valueTaken) {
  for (const char* name : {"--device", "--port"}) {
    const std::string option = name;
    if (arg == option) {
      *valueTaken = 1;
      return true;
    }
    if (arg.rfind(option + "=", 0) == 0) {
      *valueTaken = 0;
      return true;
    }
  }
  return false;
}

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

std::vector<std::string> LineArguments(const std::vector<std::string>& args, const LineName& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      out.insert(out.end(), args.begin() + long(i), args.end());
      break;
    }
    size_t valueTaken = 0;
    if (IsLineOption(args[i], &valueTaken)) {
      i += valueTaken;
      continue;
    }
    out.push_back(args[i]);
  }
  std::vector<std::string> own = line.device.empty()
                                     ? std::vector<std::string>{"--port", std::to_string(line.port)}
                                     : std::vector<std::string>{"--device", line.device};
  own.push_back("--station-fd");
  own.push_back(std::to_string(kStationChildFd));
  // Before a "--", so that it stays an option.
  auto end = out.begin();
  while (end != out.end() && *end != "--") ++end;
  out.insert(end, own.begin(), own.end());
  return out;
}

ChildProcess StartLineProcess(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess child;
  if (program.empty()) {
    errno = ENOENT;
    return child;
  }
  int ev[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  if (::pipe2(ev, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(in, O_CLOEXEC) != 0) {
    const int saved = errno;
    CloseBoth(ev), CloseBoth(out), CloseBoth(err), CloseBoth(in);
    errno = saved;
    return child;
  }
  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t station = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
#ifdef __linux__
    // A station that dies (kill -9, a crash) takes its lines' boxes off the
    // screen and its count out of the loop: the kernel then tells the line,
    // which stops as on the station's own Ctrl-C, so a box in its burn
    // finishes first and no new box is taken. The station may have died
    // before this was set. (Until the line has its handler, the signal ends
    // it: no box has been touched by then.)
    if (::prctl(PR_SET_PDEATHSIG, kStationGoneSignal) != 0 || ::getppid() != station) ::_exit(127);
#endif
    // Moved out of the way first: a pipe end may sit on one of the targets
    // (a station started with a standard descriptor closed). dup2 leaves the
    // targets open across exec; every pipe end itself closes there.
    const int from[4] = {in[0], out[1], err[1], ev[1]};
    const int to[4] = {0, 1, 2, kStationChildFd};
    int moved[4];
    for (int i = 0; i < 4; ++i) {
      moved[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, 10);
      if (moved[i] < 0) ::_exit(127);
    }
    for (int i = 0; i < 4; ++i) {
      if (::dup2(moved[i], to[i]) < 0) ::_exit(127);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  const int saved = errno;
  ::close(ev[1]), ::close(out[1]), ::close(err[1]), ::close(in[0]);
  if (pid < 0) {
    ::close(ev[0]), ::close(out[0]), ::close(err[0]), ::close(in[1]);
    errno = saved;
    return child;
  }
  // Also from here, so that a signal sent before the child ran setpgid
  // cannot reach it through the station's group.
  ::setpgid(pid, pid);
  child.pid = pid;
  child.events = ev[0];
  child.output = out[0];
  child.errors = err[0];
  child.input = in[1];
  return child;
}

}  // namespace upg::cli
