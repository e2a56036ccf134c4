#include "cli/station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli/json_out.h"
#include "cli/station_child.h"
#include "cli/station_view.h"
#include "records/box_id_queue.h"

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

void InstallSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
  // A line that is gone must not end the station when it is answered.
  ::signal(SIGPIPE, SIG_IGN);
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
  LineState state;
  ChildProcess child;
  Stream events, output, errors;
  std::string outputText;
  bool boxEvents = false;  // the line reports its boxes itself (--loop)
};

std::string BoxFailureText(int status, int code, const std::string& text, const std::string& lastError) {
  if (status == kExitCancelled) return "cancelled";
  if (code != 0) return "result " + std::to_string(code) + ": " + text;
  if (!lastError.empty()) return lastError;
  return "ended with status " + std::to_string(status);
}

class Station {
 public:
  Station(const Options& options, const std::vector<LineName>& names, const std::vector<std::string>& args)
      : options_(options), args_(args), view_(::isatty(STDERR_FILENO) == 1, options.quiet) {
    for (const LineName& n : names) {
      Line line;
      line.state.name = n.text();
      lines_.push_back(std::move(line));
    }
    names_ = names;
  }

  int run() {
    InstallSignals();
    if (options_.askId) {
      ids_ = std::make_shared<records::BoxIdQueue>();
      records::ReadIdsFrom(STDIN_FILENO, ids_);
      view_.note("Scan each box's label (one line per box); a box waits for its id");
    }
    for (size_t i = 0; i < lines_.size(); ++i) start(lines_[i], names_[i]);
    while (!allFinished()) {
      pollOnce();
      serveIds();
      reap();
      view_.draw(states(), false);
    }
    view_.close(states());
    return finish();
  }

 private:
  std::vector<LineState> states() const {
    std::vector<LineState> s;
    for (const Line& l : lines_) s.push_back(l.state);
    return s;
  }

  bool allFinished() const {
    for (const Line& l : lines_)
      if (!l.state.finished) return false;
    return true;
  }

  void start(Line& line, const LineName& name) {
    line.child = StartLineProcess(LineArguments(args_, name));
    if (line.child.pid < 0) {
      line.state.finished = true;
      line.state.status = kExitBoxFailed;
      line.state.lastError = std::string("the line's process could not be started: ") + std::strerror(errno);
      return;
    }
    line.events.fd = line.child.events;
    line.output.fd = line.child.output;
    line.errors.fd = line.child.errors;
    line.state.step = "Starting";
  }

  void pollOnce() {
    std::vector<pollfd> fds;
    std::vector<std::pair<Line*, Stream*>> owners;
    fds.push_back({signalPipe[0], POLLIN, 0});
    owners.push_back({nullptr, nullptr});
    for (Line& l : lines_) {
      for (Stream* s : {&l.events, &l.output, &l.errors}) {
        if (!s->open()) continue;
        fds.push_back({s->fd, POLLIN, 0});
        owners.push_back({&l, s});
      }
    }
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) return;
    if (fds[0].revents & POLLIN) forwardSignals();
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Line& l = *owners[i].first;
      Stream& s = *owners[i].second;
      if (&s == &l.events) s.pump([&](const std::string& text) { onEvent(l, text); });
      if (&s == &l.output) s.pump([&](const std::string& text) { l.outputText += text + "\n"; });
      if (&s == &l.errors) s.pump([&](const std::string& text) { onErrorLine(l, text); });
    }
  }

  void forwardSignals() {
    unsigned char signal = 0;
    while (::read(signalPipe[0], &signal, 1) == 1) {
      if (!interrupted_) {
        view_.note("Interrupted: lines that are not burning stop; burning lines finish their burn first");
      }
      interrupted_ = true;
      // Each line gets the signal once, as its own Ctrl-C.
      for (Line& l : lines_)
        if (!l.state.finished && l.child.pid > 0) ::kill(l.child.pid, signal);
    }
  }

  void onErrorLine(Line& l, const std::string& text) {
    if (text.rfind("upgrade-cli: ", 0) == 0) l.state.lastError = text.substr(13);
    view_.lineOutput(l.state, text);
  }

  void onEvent(Line& l, const std::string& text) {
    const nlohmann::json e = nlohmann::json::parse(text, nullptr, false);
    if (!e.is_object() || !e.contains("event")) return;
    const std::string kind = e.value("event", "");
    LineState& s = l.state;
    if (kind == "step") {
      s.step = e.value("text", "");
      s.stepBytes = e.value("bytes", uint64_t{0});
      s.percent = -1;
      s.waitText.clear();
      s.stepStart = std::chrono::steady_clock::now();
    } else if (kind == "progress") {
      s.percent = e.value("percent", 0);
    } else if (kind == "burn") {
      s.burning = e.value("on", false);
    } else if (kind == "result") {
      s.resultCode = e.value("code", 0);
      s.resultText = e.value("text", "");
    } else if (kind == "state") {
      s.waitText = e.value("text", "");
      s.percent = -1;
    } else if (kind == "ready") {
      answerReady(l);
    } else if (kind == "pool-dry") {
      if (!poolDry_) {
        view_.note("Per-box pool " + e.value("pool", "") + " for " + e.value("label", "") +
                   " is dry: no new boxes; boxes in progress finish");
      }
      poolDry_ = true;
      // Lines waiting for their next box stop waiting.
      endInputs();
    } else if (kind == "box") {
      l.boxEvents = true;
      const int status = e.value("status", 0);
      if (status == kExitOk)
        ++s.boxesOk;
      else
        s.boxFailures.push_back(BoxFailureText(status, e.value("code", 0), e.value("text", ""), s.lastError));
      s.resultCode = 0;
      s.resultText.clear();
    } else if (kind == "exit") {
      s.packed = e.value("packed", 0u);
      s.reused = e.value("reused", 0u);
    }
  }

  // The start-of-box hook of every --loop line: --count is shared by the
  // lines, so the station hands out the boxes one by one.
  bool mayGrant() const { return !interrupted_ && !poolDry_ && (options_.count == 0 || granted_ < options_.count); }

  void answer(Line& l, const std::string& text) {
    if (l.child.input >= 0) {
      const std::string line = text + "\n";
      [[maybe_unused]] const ssize_t n = ::write(l.child.input, line.data(), line.size());
    }
  }

  void answerReady(Line& l) {
    // With --ask-id a box waits for the next scanned id, in the order the
    // boxes answered.
    if (ids_ && mayGrant()) {
      waitingForId_.push_back(&l);
      serveIds();
      return;
    }
    const bool go = mayGrant();
    if (go) ++granted_;
    answer(l, go ? "go" : "stop");
    // Every box handed out: the lines finish the boxes they have and stop
    // waiting for more.
    if (options_.count > 0 && granted_ >= options_.count) endInputs();
  }

  // Hands the oldest unused ids to the boxes waiting for one.
  void serveIds() {
    while (ids_ && !waitingForId_.empty()) {
      Line& l = *waitingForId_.front();
      if (l.state.finished || l.child.input < 0) {
        waitingForId_.pop_front();
        continue;
      }
      if (!mayGrant()) {
        answer(l, "stop");
        waitingForId_.pop_front();
        continue;
      }
      const auto id = ids_->tryTake();
      if (!id) {
        if (!ids_->exhausted()) return;
        if (!idsEndedShown_) view_.note("Standard input ended: no more box ids, no new boxes");
        idsEndedShown_ = true;
        answer(l, "stop");
        waitingForId_.pop_front();
        continue;
      }
      ++granted_;
      answer(l, "go " + *id);
      waitingForId_.pop_front();
      if (options_.count > 0 && granted_ >= options_.count) endInputs();
    }
  }

  void endInputs() {
    for (Line& line : lines_) {
      if (line.child.input >= 0) ::close(line.child.input);
      line.child.input = -1;
    }
  }

  void reap() {
    for (Line& l : lines_) {
      if (l.state.finished || l.child.pid <= 0) continue;
      if (l.events.open() || l.output.open() || l.errors.open()) continue;
      int raw = 0;
      pid_t r;
      do {
        r = ::waitpid(l.child.pid, &raw, 0);
      } while (r < 0 && errno == EINTR);
      if (l.child.input >= 0) ::close(l.child.input);
      l.child.input = -1;
      LineState& s = l.state;
      s.finished = true;
      s.burning = false;
      s.waitText.clear();
      if (r == l.child.pid && WIFEXITED(raw)) {
        s.status = WEXITSTATUS(raw);
      } else {
        s.status = kExitBoxFailed;
        s.lastError = r == l.child.pid && WIFSIGNALED(raw)
                          ? "the line's process ended on signal " + std::to_string(WTERMSIG(raw))
                          : "the line's process was lost";
      }
      if (!l.boxEvents) {
        if (s.status == kExitOk)
          ++s.boxesOk;
        else
          s.boxFailures.push_back(BoxFailureText(s.status, s.resultCode, s.resultText, s.lastError));
      }
      s.percent = -1;
      s.stepBytes = 0;
      // A failed line keeps the step it failed in.
      if (s.status == kExitOk) s.step = "Finished";
    }
  }

  int finish() {
    int worst = kExitOk;
    for (const Line& l : lines_) worst = WorseStatus(worst, l.state.status);
    for (const std::string& line : SummaryLines(states())) std::fprintf(stderr, "%s\n", line.c_str());
    if (!options_.json) {
      // What the lines printed as their results (a dry run's plan), each
      // line of it with the line in front.
      for (const Line& l : lines_) {
        size_t start = 0;
        for (size_t nl; (nl = l.outputText.find('\n', start)) != std::string::npos; start = nl + 1)
          std::printf("[%s] %s\n", l.state.name.c_str(), l.outputText.substr(start, nl - start).c_str());
      }
      std::fflush(stdout);
    }
    if (options_.json) {
      nlohmann::json out = {{"command", "station"}, {"exitStatus", worst}};
      nlohmann::json entries = nlohmann::json::array();
      int ok = 0, failed = 0;
      for (const Line& l : lines_) {
        const LineState& s = l.state;
        ok += s.boxesOk;
        failed += int(s.boxFailures.size());
        nlohmann::json entry = {{"line", s.name},
                                {"exitStatus", s.status},
                                {"boxesSucceeded", s.boxesOk},
                                {"failures", s.boxFailures},
                                {"packed", s.packed},
                                {"reusedPacked", s.reused}};
        if (!s.lastError.empty()) entry["error"] = s.lastError;
        // The line's own --json objects, one per box.
        nlohmann::json results = nlohmann::json::array();
        for (const std::string& text : SplitObjects(l.outputText)) {
          nlohmann::json one = nlohmann::json::parse(text, nullptr, false);
          if (!one.is_discarded()) results.push_back(one);
        }
        entry["results"] = results;
        entries.push_back(entry);
      }
      out["succeeded"] = ok;
      out["failed"] = failed;
      out["lines"] = entries;
      PrintJson(out);
    }
    return worst;
  }

  // The line prints one JSON document per box, each ending its line at the
  // top level: split where a line closes the outermost object.
  static std::vector<std::string> SplitObjects(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string line = text.substr(start, nl - start);
      current += line + "\n";
      if (line == "}") {
        out.push_back(current);
        current.clear();
      }
    }
    return out;
  }

  const Options& options_;
  std::vector<std::string> args_;
  std::vector<LineName> names_;
  std::vector<Line> lines_;
  StationView view_;
  bool interrupted_ = false;
  int granted_ = 0;
  bool poolDry_ = false;
  std::shared_ptr<records::BoxIdQueue> ids_;
  std::deque<Line*> waitingForId_;
  bool idsEndedShown_ = false;
};

}  // namespace

int RunStation(const Options& options, const std::vector<LineName>& lines, const std::vector<std::string>& args) {
  Station station(options, lines, args);
  return station.run();
}

}  // namespace upg::cli
