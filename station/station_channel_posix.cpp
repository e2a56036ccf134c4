#include "station/station_channel.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/job_events.h"
#include "station/station_child.h"

namespace upg::cli {

namespace {

std::mutex channelMutex;
int channelFd = -1;
// Started by a station: stays so once the station is gone.
bool startedByStation = false;
// A report did not reach the station: it has ended, or died.
bool stationLost = false;
// The station's process, as this line's parent when the channel opened.
pid_t stationPid = -1;
bool inputEnded = false;
std::string grantedId;

volatile sig_atomic_t stationGoneSignalled = 0;

// The station died: one interrupt, however often the kernel says so.
void OnStationGone(int) {
  if (stationGoneSignalled) return;
  stationGoneSignalled = 1;
  ::kill(::getpid(), SIGTERM);
}

}  // namespace

void OpenStationChannel(int fd) {
  std::lock_guard<std::mutex> lock(channelMutex);
  channelFd = fd;
  startedByStation = fd >= 0;
  if (!startedByStation) return;
  stationPid = ::getppid();
  struct sigaction action {};
  action.sa_handler = OnStationGone;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(kStationGoneSignal, &action, nullptr);
}

bool HasStation() {
  std::lock_guard<std::mutex> lock(channelMutex);
  return startedByStation;
}

bool StationGone() {
  std::lock_guard<std::mutex> lock(channelMutex);
  if (!startedByStation) return false;
  // A parent that died hands its children to another process: the station
  // may be gone before any report failed.
  if (!stationLost && ::getppid() != stationPid) stationLost = true;
  return stationLost;
}

void ReportToStation(const nlohmann::json& event) {
  std::lock_guard<std::mutex> lock(channelMutex);
  if (channelFd < 0) return;
  const std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(channelFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The parent is gone: the line keeps working on its box (a burn must
      // finish), stops reporting and takes no other box.
      channelFd = -1;
      stationLost = true;
      return;
    }
    done += size_t(n);
  }
}

const std::string& GrantedBoxId() { return grantedId; }

bool StationGrantsBox() {
  grantedId.clear();
  if (!HasStation()) return true;
  // Nobody counts the boxes or hands out ids any more: no box is taken.
  if (StationGone()) return false;
  ReportToStation({{"event", "ready"}});
  if (StationGone()) return false;
  std::string answer;
  // Interrupted reads are retried: a Ctrl-C is seen by the caller afterwards.
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      inputEnded = true;
      return false;
    }
    if (c == '\n') break;
    answer += c;
  }
  // "go", or "go ID" when the station hands out box ids.
  if (answer.rfind("go ", 0) == 0) grantedId = answer.substr(3);
  return answer == "go" || answer.rfind("go ", 0) == 0;
}

bool StationEnded() {
  // A line on its own ends well when the ids have run out.
  if (!HasStation()) return LocalBoxIdsEnded();
  if (inputEnded || StationGone()) return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
  char c = 0;
  // Nothing but the end is ever sent unasked.
  if (::read(STDIN_FILENO, &c, 1) <= 0) inputEnded = true;
  return inputEnded;
}

}  // namespace upg::cli
