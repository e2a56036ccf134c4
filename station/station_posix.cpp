#include "station/station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "records/box_id_queue.h"
#include "station/box_in_progress.h"
#include "station/exit_status.h"
#include "station/line_state.h"
#include "station/station_child.h"

namespace upg::cli {

namespace {

constexpr int kPollMs = 100;

int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void InstallSignals(bool handOn) {
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // A line that is gone must not end the station when it is answered.
  ::signal(SIGPIPE, SIG_IGN);
  if (!handOn) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

// One stream of a line's process, read in pieces and split into lines.
struct Stream {
  int fd = -1;
  std::string pending;
  bool open() const { return fd >= 0; }
  // Reads what is there; calls each(line) per complete line; closes at end.
  template <typename F>
  void pump(F each) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      if (!pending.empty()) each(pending);
      pending.clear();
      return;
    }
    pending.append(buffer, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      each(pending.substr(start, nl - start));
    pending.erase(0, start);
  }
};

struct Line {
  ChildProcess child;
  Stream events, output, errors;
  // The box in progress, as the line reported it when its record began
  // (null between boxes, or without a record store), and whether its burn
  // was heard to start.
  nlohmann::json begun;
  std::chrono::steady_clock::time_point begunAt;
  bool burnHeard = false;
};

StationEvent Event(StationEventKind kind, std::string text = {}) {
  StationEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// What the scanner's reader thread says about lines it skipped, kept until
// the station's own thread tells the views. Shared with that thread, which
// may outlive the station (it waits on the input).
struct SkippedIds {
  std::mutex mutex;
  std::vector<std::string> reports;
};

std::vector<std::string> Names(const std::vector<LineName>& lines) {
  std::vector<std::string> names;
  for (const LineName& n : lines) names.push_back(n.text());
  return names;
}

class Station {
 public:
  Station(const StationSettings& settings, StationObserver& observer)
      : settings_(settings), observer_(observer), lines_(settings.lines.size()),
        states_(InitialLineStates(Names(settings.lines))) {}

  int run() {
    InstallSignals(settings_.handOnSignals);
    if (settings_.askId) {
      ids_ = std::make_shared<records::BoxIdQueue>([skipped = skipped_](const std::string& text) {
        std::lock_guard<std::mutex> lock(skipped->mutex);
        skipped->reports.push_back("upgrade-cli: " + text);
      });
      records::ReadIdsFrom(settings_.boxIdInput, ids_);
      note("Scan each box's label (one line per box); a box waits for its id");
    }
    for (size_t i = 0; i < lines_.size(); ++i) start(i);
    while (!allFinished()) {
      pollOnce();
      reportSkippedIds();
      serveIds();
      reap();
      tell(Event(StationEventKind::Tick));
    }
    int worst = kExitOk;
    for (const LineState& s : states_) worst = WorseStatus(worst, s.status);
    return worst;
  }

 private:
  // Every change of a line goes through here: into the station's own view
  // of the lines, then to the observer.
  void tell(StationEvent event) {
    ApplyStationEvent(states_, event);
    observer_.onStationEvent(event);
  }

  void tellLine(size_t line, StationEvent event) {
    event.line = line;
    tell(std::move(event));
  }

  void note(const std::string& text) { tell(Event(StationEventKind::Note, text)); }

  void tellCounters() {
    StationEvent e = Event(StationEventKind::Counters);
    for (const LineState& s : states_) {
      e.succeeded += s.boxesOk;
      e.failed += int(s.boxFailures.size());
    }
    tell(e);
  }

  bool allFinished() const {
    for (const LineState& s : states_)
      if (!s.finished) return false;
    return true;
  }

  void start(size_t i) {
    Line& line = lines_[i];
    line.child = StartLineProcess(settings_.lineProgram, LineArguments(settings_.lineArguments, settings_.lines[i]));
    if (line.child.pid < 0) {
      StationEvent e = Event(StationEventKind::LineStarted,
                             std::string("the line's process could not be started: ") + std::strerror(errno));
      e.status = kExitBoxFailed;
      tellLine(i, e);
      return;
    }
    line.events.fd = line.child.events;
    line.output.fd = line.child.output;
    line.errors.fd = line.child.errors;
    tellLine(i, Event(StationEventKind::LineStarted));
  }

  void pollOnce() {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, Stream*>> owners;
    fds.push_back({signalPipe[0], POLLIN, 0});
    owners.push_back({0, nullptr});
    for (size_t i = 0; i < lines_.size(); ++i) {
      Line& l = lines_[i];
      for (Stream* s : {&l.events, &l.output, &l.errors}) {
        if (!s->open()) continue;
        fds.push_back({s->fd, POLLIN, 0});
        owners.push_back({i, s});
      }
    }
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) return;
    if (fds[0].revents & POLLIN) forwardSignals();
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const size_t n = owners[i].first;
      Line& l = lines_[n];
      Stream& s = *owners[i].second;
      if (&s == &l.events) s.pump([&](const std::string& text) { onEvent(n, text); });
      if (&s == &l.output)
        s.pump([&](const std::string& text) { tellLine(n, Event(StationEventKind::Results, text)); });
      if (&s == &l.errors)
        s.pump([&](const std::string& text) { tellLine(n, Event(StationEventKind::Output, text)); });
    }
  }

  void forwardSignals() {
    unsigned char signal = 0;
    while (::read(signalPipe[0], &signal, 1) == 1) {
      if (!interrupted_) {
        note("Interrupted: lines that are not burning stop; burning lines finish their burn first");
      }
      interrupted_ = true;
      // Each line gets the signal once, as its own Ctrl-C.
      for (size_t i = 0; i < lines_.size(); ++i)
        if (!states_[i].finished && lines_[i].child.pid > 0) ::kill(lines_[i].child.pid, signal);
    }
  }

  // What a line's process reports on its --station-fd, one JSON object a
  // line (station_channel.h), as the station's own events.
  void onEvent(size_t n, const std::string& text) {
    const nlohmann::json e = nlohmann::json::parse(text, nullptr, false);
    if (!e.is_object() || !e.contains("event")) return;
    const std::string kind = e.value("event", "");
    if (kind == "step") {
      StationEvent step = Event(StationEventKind::Step, e.value("text", ""));
      step.bytes = e.value("bytes", uint64_t{0});
      tellLine(n, step);
    } else if (kind == "progress") {
      StationEvent progress = Event(StationEventKind::Progress);
      progress.percent = e.value("percent", 0);
      tellLine(n, progress);
      if (const auto rate = RateOf(states_[n], progress.at)) {
        StationEvent r = Event(StationEventKind::Rate);
        r.bytesPerSecond = rate->bytesPerSecond;
        r.secondsLeft = rate->secondsLeft;
        tellLine(n, r);
      }
    } else if (kind == "burn") {
      StationEvent burn = Event(StationEventKind::Burn);
      burn.on = e.value("on", false);
      if (burn.on) lines_[n].burnHeard = true;
      tellLine(n, burn);
    } else if (kind == "result") {
      StationEvent result = Event(StationEventKind::Result, e.value("text", ""));
      result.code = e.value("code", 0);
      result.mayStillBurn = e.value("mayStillBurn", false);
      tellLine(n, result);
    } else if (kind == "box-begun") {
      lines_[n].begun = e;
      lines_[n].begunAt = std::chrono::steady_clock::now();
      lines_[n].burnHeard = false;
    } else if (kind == "state") {
      tellLine(n, Event(StationEventKind::Waiting, e.value("text", "")));
    } else if (kind == "ready") {
      answerReady(n);
    } else if (kind == "pool-dry") {
      if (!poolDry_) {
        note("Per-box pool " + e.value("pool", "") + " for " + e.value("label", "") +
             " is dry: no new boxes; boxes in progress finish");
      }
      poolDry_ = true;
      // Lines waiting for their next box stop waiting.
      endInputs();
    } else if (kind == "box") {
      // The line wrote the box's record itself.
      lines_[n].begun = nullptr;
      const int status = e.value("status", 0);
      const std::string why = status == kExitOk ? std::string()
                                                : BoxFailureText(status, e.value("code", 0), e.value("text", ""),
                                                                 states_[n].lastError);
      StationEvent done = Event(StationEventKind::BoxDone, why);
      done.status = status;
      tellLine(n, done);
      tellCounters();
    } else if (kind == "exit") {
      StationEvent counts = Event(StationEventKind::PackCounts);
      counts.packed = e.value("packed", 0u);
      counts.reused = e.value("reused", 0u);
      tellLine(n, counts);
    }
  }

  // The start-of-box hook of every --loop line: the count is shared by the
  // lines, so the station hands out the boxes one by one.
  bool mayGrant() const {
    return !interrupted_ && !poolDry_ && (settings_.count == 0 || granted_ < settings_.count);
  }

  void answer(size_t n, const std::string& text) {
    Line& l = lines_[n];
    if (l.child.input >= 0) {
      const std::string line = text + "\n";
      [[maybe_unused]] const ssize_t written = ::write(l.child.input, line.data(), line.size());
    }
  }

  void answerReady(size_t n) {
    // With ids a box waits for the next scanned id, in the order the
    // boxes answered.
    if (ids_ && mayGrant()) {
      waitingForId_.push_back(n);
      serveIds();
      return;
    }
    const bool go = mayGrant();
    if (go) ++granted_;
    answer(n, go ? "go" : "stop");
    // Every box handed out: the lines finish the boxes they have and stop
    // waiting for more.
    if (settings_.count > 0 && granted_ >= settings_.count) endInputs();
  }

  void reportSkippedIds() {
    std::vector<std::string> reports;
    {
      std::lock_guard<std::mutex> lock(skipped_->mutex);
      reports.swap(skipped_->reports);
    }
    for (const std::string& text : reports) note(text);
  }

  // Hands the oldest unused ids to the boxes waiting for one.
  void serveIds() {
    while (ids_ && !waitingForId_.empty()) {
      const size_t n = waitingForId_.front();
      if (states_[n].finished || lines_[n].child.input < 0) {
        waitingForId_.pop_front();
        continue;
      }
      if (!mayGrant()) {
        answer(n, "stop");
        waitingForId_.pop_front();
        continue;
      }
      const auto id = ids_->tryTake();
      if (!id) {
        if (!ids_->exhausted()) return;
        if (!idsEndedShown_) note("Standard input ended: no more box ids, no new boxes");
        idsEndedShown_ = true;
        answer(n, "stop");
        waitingForId_.pop_front();
        continue;
      }
      ++granted_;
      answer(n, "go " + *id);
      tellLine(n, Event(StationEventKind::BoxId, *id));
      waitingForId_.pop_front();
      if (settings_.count > 0 && granted_ >= settings_.count) endInputs();
    }
  }

  void endInputs() {
    for (Line& line : lines_) {
      if (line.child.input >= 0) ::close(line.child.input);
      line.child.input = -1;
    }
  }

  void reap() {
    for (size_t i = 0; i < lines_.size(); ++i) {
      Line& l = lines_[i];
      if (states_[i].finished || l.child.pid <= 0) continue;
      if (l.events.open() || l.output.open() || l.errors.open()) continue;
      int raw = 0;
      pid_t r;
      do {
        r = ::waitpid(l.child.pid, &raw, 0);
      } while (r < 0 && errno == EINTR);
      if (l.child.input >= 0) ::close(l.child.input);
      l.child.input = -1;
      StationEvent e = Event(StationEventKind::LineFinished);
      if (r == l.child.pid && WIFEXITED(raw)) {
        e.status = WEXITSTATUS(raw);
      } else {
        e.status = kExitBoxFailed;
        e.text = r == l.child.pid && WIFSIGNALED(raw)
                     ? "the line's process ended on signal " + std::to_string(WTERMSIG(raw))
                     : "the line's process was lost";
      }
      if (r == l.child.pid && WIFSIGNALED(raw)) recordKilledBox(i, WTERMSIG(raw));
      const bool countsBox = !states_[i].boxEvents;
      tellLine(i, e);
      if (countsBox) tellCounters();
    }
  }

  // A line's process that a signal ended (kill -9, a crash) never wrote the
  // record of the box it had: the station writes it, with the per-box files
  // still claimed and whether the burn had started, so that someone checks
  // that box.
  void recordKilledBox(size_t i, int signal) {
    Line& l = lines_[i];
    if (!l.begun.is_object()) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - l.begunAt).count();
    const std::string text = WriteRecordOfKilledLine(l.begun, signal, l.burnHeard, seconds);
    l.begun = nullptr;
    tellLine(i, Event(StationEventKind::Output, "upgrade-cli: " + text));
  }

  const StationSettings& settings_;
  StationObserver& observer_;
  std::vector<Line> lines_;
  std::vector<LineState> states_;
  bool interrupted_ = false;
  int granted_ = 0;
  bool poolDry_ = false;
  std::shared_ptr<records::BoxIdQueue> ids_;
  std::shared_ptr<SkippedIds> skipped_ = std::make_shared<SkippedIds>();
  std::deque<size_t> waitingForId_;
  bool idsEndedShown_ = false;
};

}  // namespace

bool StationAvailable() { return true; }

int RunStation(const StationSettings& settings, StationObserver& observer) {
  Station station(settings, observer);
  return station.run();
}

void StopStation() {
  if (signalPipe[1] < 0) return;
  const unsigned char byte = SIGINT;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

std::string OwnProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, size_t(n));
}

}  // namespace upg::cli
