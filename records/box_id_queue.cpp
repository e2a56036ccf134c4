#include "records/box_id_queue.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace upg::records {

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

void BoxIdQueue::feed(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  partial_ += bytes;
  size_t end;
  bool added = false;
  while ((end = partial_.find('\n')) != std::string::npos) {
    std::string id = Trimmed(partial_.substr(0, end));
    partial_.erase(0, end + 1);
    if (id.empty()) continue;
    ids_.push_back(std::move(id));
    added = true;
  }
  if (added) ready_.notify_all();
}

void BoxIdQueue::closeInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A last id without its Enter still counts.
  std::string id = Trimmed(partial_);
  partial_.clear();
  if (!id.empty()) ids_.push_back(std::move(id));
  closed_ = true;
  ready_.notify_all();
}

void BoxIdQueue::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  ready_.notify_all();
}

std::optional<std::string> BoxIdQueue::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return stopped_ || !ids_.empty() || closed_; });
  if (stopped_ || ids_.empty()) return std::nullopt;
  std::string id = std::move(ids_.front());
  ids_.pop_front();
  return id;
}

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
  std::thread([fd, queue] {
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      queue->feed(std::string(buffer, static_cast<size_t>(n)));
    }
    queue->closeInput();
  }).detach();
}

}  // namespace upg::records
