#pragma once
// The box's own event log (--log FILE): one time-stamped line per event, for
// finding out afterwards what the box saw and did.
//
// Around a burn, a test can rely on these lines, in this order:
//   "line: burn" / "command tag T: burn"   the command arrived
//   "burn of N bytes"                      the burn started
//   "RX during burn: K bytes: 48 45 ..."   one line per burst of bytes the host
//                                          sent from the command's arrival on
//                                          (bytes host-drop then loses too)
//   "burn ended: <how>"                    its end ("'F' sent", "all-done status
//                                          sent") or error ("error sent") went
//                                          out; from here on host bytes are no
//                                          longer logged this way
// A host kept quiet while the box burned when the log holds a "burn ended"
// line and no "RX during burn" line. A stalled burn ("burn stalled") sends no
// end: its watch stays on until another burn ends, since the host can never
// know that the box is done. "FAULT ..." lines say what the line lost; a
// "burn ended" line only says what the box sent.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace upg::sim {

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  bool Open(const std::string& path);
  void Note(std::string_view text);

 private:
  std::FILE* file_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace upg::sim
