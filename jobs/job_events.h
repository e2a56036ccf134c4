#pragma once
// What a job tells its front end. One event per message; the CLI and the Qt
// wizard consume the same stream. The sink is called on the job's thread and
// must only hand the event on (queue it, post it).
#include <cstdint>
#include <functional>
#include <string>

namespace upg {

enum class JobEventKind {
  Step,         // text: a step of the job ("Open Serial Port..")
  Log,          // text: a library log text or result text, with its own line breaks
  Progress,     // value: percent 0..100
  ConnectDone,  // value: 1 connected, 0 failed
  OperateDone,  // value: 1 failed, 0 succeeded; cancelled: stopped on the user's request
  BurnStart,
  SearchDone,   // the search for the box ended; value: 1 found; text: the device
};

struct JobEvent {
  JobEventKind kind;
  std::string text;
  int value = 0;
  bool cancelled = false;
  int result = 0;  // ConnectDone/OperateDone: the job's ResultCode
  // OperateDone: the burn's wait ended on our side of the line, so the box
  // may still be writing its flash and was sent nothing more.
  bool mayStillBurn = false;
};

using JobSink = std::function<void(const JobEvent&)>;
// Without a sink nothing is posted (as with no main window).
void SetJobSink(JobSink sink);
// Hands one event to the sink (the done messages and the helpers below use it).
void PostEvent(const JobEvent& event);

void PostStep(const std::string& text);
void PostLog(const std::string& text);
void PostResultText(int code);
void ReportProgress(int percent);
void PostBurnStart();
int ReadCancel();
// The library's log callback: drops levels 1 and up below warningLevel;
// level-0 lines (link errors) always pass.
void JobLog(uint32_t level, const char* fmt, ...);

// Texts longer than 255 characters are cut at 255 (whole UTF-8 characters)
// and keep the line break they ended with.
std::string FitTextBlock(const std::string& text);

}  // namespace upg
