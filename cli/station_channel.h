#pragma once
// How a line started by a station talks to its parent: the line writes one
// JSON object a line on the descriptor the parent passed with --station-fd;
// the parent answers a box's "ready" on the line's standard input. Without a
// parent every call is a no-op and every box may go.
#include <string>

#include <nlohmann/json.hpp>

namespace upg::cli {

// -1: no parent.
void OpenStationChannel(int fd);
bool HasStation();

// Events ("event" names what the other fields mean):
//   step {text, bytes}   progress {percent}   burn {on}
//   result {code, text}  a job's failure code
//   state {text}         a --loop line's wait ("done — replace the box", ...)
//   ready                a box answers; the line waits for "go" or "stop"
//   box {status}         a box is finished, with its exit status
//   exit {status, packed, reused}
void ReportToStation(const nlohmann::json& event);

// The start-of-box hook: true when the next box may be flashed. A station
// answers from its shared --count; a line on its own always may. With
// --ask-id the grant carries the box's id: the station's (it reads the
// scanner), or, for a line on its own, the oldest unused line of standard
// input, waited for (false when the input ended or on Ctrl-C).
bool StationGrantsBox();
// The id that came with the last grant (empty without --ask-id).
const std::string& GrantedBoxId();
// A line on its own with --ask-id: read ids from standard input.
void ReadBoxIdsFromInput();

// The station has handed out its whole --count (it closed the line's input):
// a line waiting for a box ends without one.
bool StationEnded();

}  // namespace upg::cli
