#pragma once
// How a line started by a station talks to its parent: the line writes one
// JSON object a line on the descriptor the parent passed with --station-fd;
// the parent answers a box's "ready" on the line's standard input. Without a
// parent every call is a no-op and every box may go.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace upg::cli {

// -1: no parent.
void OpenStationChannel(int fd);
// Started by a station (also once that station is gone).
bool HasStation();
// The station that started this line has ended or died (a report did not
// reach it, or the line has another parent now): the line finishes the box
// it has and takes no other.
bool StationGone();

// Events ("event" names what the other fields mean):
//   step {text, bytes}   progress {percent}   burn {on}
//   result {code, text, mayStillBurn}  a job's failure code; whether its
//                        burn began (the box may still be writing its flash)
//   state {text}         a --loop line's wait ("done — replace the box", ...)
//   ready                a box answers; the line waits for "go" or "stop"
//   box {status}         a box is finished, with its exit status
//   pool-dry {pool, label}  a per-box pool is dry: no new boxes
//   exit {status, packed, reused}
void ReportToStation(const nlohmann::json& event);

// The start-of-box hook: true when the next box may be flashed. A station
// answers from its shared --count; a line on its own always may. With
// --ask-id a station's grant carries the box's id (the station reads the
// scanner).
bool StationGrantsBox();
// The id that came with the last grant (empty without --ask-id).
const std::string& GrantedBoxId();
// A line on its own with --ask-id reads the ids from standard input itself:
// NextLocalBoxId waits for the oldest unused one; nullopt when the input
// ended (StationEnded() then says so) or on Ctrl-C.
void ReadBoxIdsFromInput();
std::optional<std::string> NextLocalBoxId();
// The input of a line on its own has ended and every id was taken.
bool LocalBoxIdsEnded();

// The station has handed out its whole --count (it closed the line's input):
// a line waiting for a box ends without one.
bool StationEnded();

}  // namespace upg::cli
