#include "station/station_channel.h"

#include <poll.h>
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

namespace upg::cli {

namespace {

std::mutex channelMutex;
int channelFd = -1;
bool inputEnded = false;
std::string grantedId;


}  // namespace

void OpenStationChannel(int fd) {
  std::lock_guard<std::mutex> lock(channelMutex);
  channelFd = fd;
}

bool HasStation() {
  std::lock_guard<std::mutex> lock(channelMutex);
  return channelFd >= 0;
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
      // The parent is gone: the line keeps working (a burn must finish) and
      // stops reporting.
      channelFd = -1;
      return;
    }
    done += size_t(n);
  }
}

const std::string& GrantedBoxId() { return grantedId; }

bool StationGrantsBox() {
  grantedId.clear();
  if (!HasStation()) return true;
  ReportToStation({{"event", "ready"}});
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
  if (inputEnded) return true;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
  char c = 0;
  // Nothing but the end is ever sent unasked.
  if (::read(STDIN_FILENO, &c, 1) <= 0) inputEnded = true;
  return inputEnded;
}

}  // namespace upg::cli
