/*
 * Turns scanner input into a queue of valid box ids taken in order by box jobs. ReadIdsFrom's
 * thread passes each read to feed and calls closeInput at end of input, while take blocks on
 * ready_ until an id arrives, input closes or stop is called. All state sits under mutex_. Reports
 * of refused lines are collected during the locked work and delivered after the lock is released,
 * so a slow report never holds up a taker.
 */
#include "records/box_id_queue.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "records/box_id.h"
#include "records/control_chars.h"

namespace upg::records {

namespace {

// An all-blank line gives "", which addLine then drops.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// How much of a refused line the report shows: enough to tell which label
// it was, never a screenful.
constexpr size_t kShownCharacters = 24;

void ReportToStderr(const std::string& text) {
  std::fprintf(stderr, "upgrade-cli: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

// An empty Report is replaced by the stderr one, so report_ can always be called.
BoxIdQueue::BoxIdQueue(Report report) : report_(report ? std::move(report) : Report(ReportToStderr)) {}

void BoxIdQueue::addLine(const std::string& line, std::vector<std::string>& refused) {
  std::string id = Trimmed(line);
  if (id.empty()) return;
  std::string why;
  if (!ValidBoxId(id, &why)) {
    // substr counts bytes: a UTF-8 character cut at byte 24 is shown as escaped stray bytes.
    std::string shown = EscapeControls(id.substr(0, kShownCharacters));
    if (id.size() > kShownCharacters) shown += "...";
    refused.push_back("skipped the scanned line \"" + shown + "\": " + why +
                      "; scan the label again");
    return;
  }
  ids_.push_back(std::move(id));
}

void BoxIdQueue::feed(const std::string& bytes) {
  std::vector<std::string> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    partial_ += bytes;
    size_t end;
    const size_t before = ids_.size();
    // Each complete line is handed on; the unfinished rest waits in partial_, e.g. feed("A1\nB")
    // queues "A1" and keeps "B".
    while ((end = partial_.find('\n')) != std::string::npos) {
      addLine(partial_.substr(0, end), refused);
      partial_.erase(0, end + 1);
    }
    // Takers are woken only when an id was added, not for refused or blank lines.
    if (ids_.size() != before) ready_.notify_all();
  }
  // Outside the lock: the report may take its time, the boxes need not wait.
  for (const std::string& text : refused) report_(text);
}

void BoxIdQueue::closeInput() {
  std::vector<std::string> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A last id without its Enter still counts.
    addLine(partial_, refused);
    partial_.clear();
    closed_ = true;
    ready_.notify_all();
  }
  for (const std::string& text : refused) report_(text);
}

void BoxIdQueue::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  ready_.notify_all();
}

std::optional<std::string> BoxIdQueue::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Close wakes every taker even with ids left; the check below still hands those ids out.
  ready_.wait(lock, [this] { return stopped_ || !ids_.empty() || closed_; });
  // After stop, nullopt comes even with ids queued; after close, only once the queue is empty.
  if (stopped_ || ids_.empty()) return std::nullopt;
  std::string id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

// Does not look at stopped_, so ids can still be taken this way after stop.
std::optional<std::string> BoxIdQueue::tryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ids_.empty()) return std::nullopt;
  std::string id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

bool BoxIdQueue::exhausted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ && ids_.empty();
}

size_t BoxIdQueue::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ids_.size();
}

void ReadIdsFrom(int fd, std::shared_ptr<BoxIdQueue> queue) {
  // The lambda holds a copy of the shared_ptr, keeping the queue alive as long as the thread runs.
  std::thread([fd, queue] {
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried; end of file or any other error ends reading and closes the
      // input.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      queue->feed(std::string(buffer, static_cast<size_t>(n)));
    }
    queue->closeInput();
  }).detach();
}

}  // namespace upg::records
