#pragma once
// The box a line's process has in progress, as the station knows it: the
// line tells the station when the box's record begins (its store, its id,
// its claimed per-box files), so that the station can still write that
// record when the line's process dies before it could (kill -9, a crash).
#include <string>

#include <nlohmann/json.hpp>

#include "records/box_record.h"

namespace upg::cli {

// The line's side: the record as it stands when the box's job begins (its
// uid, command, start, line, box id and claimed per-box files; the record
// the line writes at the end carries the same uid, so a store keeps one of
// the two). Tells nothing without a station, or without a store.
void ReportBoxBegun(const std::string& store, records::BoxRecord begun);

// The station's side: what the line reported ("box-begun"), the signal that
// ended its process, whether the station heard its burn start and how long
// ago the box began. Writes the box's record and returns what to tell the
// user.
std::string WriteRecordOfKilledLine(const nlohmann::json& begun, int signal, bool burnHeard, double seconds);

}  // namespace upg::cli
