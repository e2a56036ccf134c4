// The jobs' side of the notification stream. Jobs never know who listens:
// every event goes to one sink that the front end installs (the CLI's queue,
// the wizard's queued events).
#include "jobs/job_events.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "jobs/session.h"
#include "link/result_codes.h"

namespace upg {

namespace {

// A text block holds at most this many characters (the front ends show one
// block per log entry; longer texts are cut, not dropped).
constexpr size_t kTextBlockChars = 255;
// printf output of one library log line.
constexpr size_t kLogLineRoom = 1024;

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

JobSink& Sink() {
  static JobSink sink;
  return sink;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void SetJobSink(JobSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

void PostEvent(const JobEvent& event) {
  // Called under the lock so that once SetJobSink(nullptr) has returned no
  // call into the old sink is still running.
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) Sink()(event);
}

std::string FitTextBlock(const std::string& text) {
  if (text.size() <= kTextBlockChars) return text;
  // Keep the line break the text ended with: the log relies on it to start
  // the next entry on a fresh line.
  std::string lineBreak;
  if (text.ends_with("\r\n")) {
    lineBreak = "\r\n";
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    lineBreak = text.substr(text.size() - 1);
  }
  size_t cut = kTextBlockChars - lineBreak.size();
  // Never split a UTF-8 sequence: back up to the start of the character.
  while (cut > 0 && IsUtf8Continuation(text[cut])) --cut;
  return text.substr(0, cut) + lineBreak;
}

void PostStep(const std::string& text) {
  PostEvent(JobEvent{JobEventKind::Step, FitTextBlock(text)});
}

void PostLog(const std::string& text) {
  PostEvent(JobEvent{JobEventKind::Log, FitTextBlock(text)});
}

void PostResultText(int code) {
  char text[kMessageBufferSize];
  if (LookupMessage(code, text)) PostLog(text);
}

void ReportProgress(int percent) {
  JobEvent event{JobEventKind::Progress, {}};
  event.value = percent;
  PostEvent(event);
}

void PostBurnStart() { PostEvent(JobEvent{JobEventKind::BurnStart, {}}); }

int ReadCancel() { return cancelRequested.load(); }

void JobLog(uint32_t level, const char* fmt, ...) {
  // Level 0 carries link errors: hiding those would leave a failure without
  // its cause, so the threshold only thins out levels 1 and up.
  if (level != 0) {
    const UpgradeContext* context = UpgradeContext::Instance();
    const uint32_t threshold = context != nullptr ? context->warningLevel : 0;
    if (level < threshold) return;
  }
  char text[kLogLineRoom];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  PostLog(text);
}

}  // namespace upg
