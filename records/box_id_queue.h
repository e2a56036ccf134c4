#pragma once
// Box ids typed ahead of the boxes: a barcode scanner types each label and
// Enter. Each box that starts answering takes the oldest id nobody has taken;
// a box waits while there is none.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace upg::records {

class BoxIdQueue {
 public:
  using Report = std::function<void(const std::string& line)>;
  // report: hears of each line skipped as no box id (ValidBoxId), so the
  // person at the scanner knows the label must be scanned again. By default
  // it goes to standard error.
  explicit BoxIdQueue(Report report = {});

  // One id per line; surrounding blanks and a CR are dropped, empty lines
  // ignored, a line that is no box id is reported and skipped. Bytes may
  // come in any pieces.
  void feed(const std::string& bytes);
  // No more input: waiting takers get nullopt once the queue is empty.
  void closeInput();
  // Ends every wait now (Ctrl-C).
  void stop();
  // The oldest id not taken yet; waits while there is none. nullopt when the
  // input ended with nothing left, or on stop().
  std::optional<std::string> take();
  // The oldest id if one is there, without waiting.
  std::optional<std::string> tryTake();
  // No id will ever come: the input ended and every id is taken.
  bool exhausted() const;
  size_t waiting() const;  // ids typed and not yet taken

 private:
  // Adds a finished line; the report for a refused one goes to `refused`.
  void addLine(const std::string& line, std::vector<std::string>& refused);

  Report report_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> ids_;
  std::string partial_;
  bool closed_ = false;
  bool stopped_ = false;
};

// Feeds queue from fd (standard input) on a thread of its own until the end
// of input. The thread is detached: it may sit in read() when the process ends.
void ReadIdsFrom(int fd, std::shared_ptr<BoxIdQueue> queue);

}  // namespace upg::records
