/*
 * Lets the station write a box's record when the line's process dies before doing so. The line's
 * side stamps the record begun at the box's start with station and tool version and sends it as a
 * "box-begun" event. The station's side turns that report into a failed record with end time,
 * signal, duration and claimed pool files, writes it, and returns a sentence saying where it went.
 */
#include "station/box_in_progress.h"

#include <chrono>

#include "records/record_writer.h"
#include "records/sql_connection.h"
#include "station/exit_status.h"
#include "station/station_channel.h"

namespace upg::cli {

void ReportBoxBegun(const std::string& store, records::BoxRecord begun) {
  // Without a store there is nothing to write, and without a station nobody receives the report.
  if (store.empty() || !HasStation()) return;
  begun.station = records::StationName();
  begun.toolVersion = UPG_TOOL_VERSION;
  ReportToStation({{"event", "box-begun"}, {"store", store}, {"record", records::ToJson(begun)}});
}

std::string WriteRecordOfKilledLine(const nlohmann::json& begun, int signal, bool burnHeard, double seconds) {
  const std::string store = begun.value("store", "");
  records::BoxRecord r;
  try {
    // at() throws when the report has no "record" key, so a malformed report yields the returned
    // text instead of an exception.
    r = records::RecordFromJson(begun.at("record"));
  } catch (const nlohmann::json::exception&) {
    return "the record of the box in progress could not be written: the line's report was unreadable";
  }
  r.endedAt = records::UtcNow();
  r.resultText = "line process ended on signal " + std::to_string(signal) +
                 (burnHeard ? "; its burn had started: the box may still be burning"
                            : "; its burn had not started");
  r.exitStatus = kExitBoxFailed;
  r.durationSeconds = seconds;
  // The claimed files stay where the line's process left them: nobody knows
  // what the box holds, so a person checks it.
  for (records::RecordChunk& c : r.chunks) {
    // Only chunks drawn from a per-box pool are marked; other chunks keep their outcome.
    if (!c.pool.empty()) c.poolOutcome = "claimed";
  }
  records::RecordWriter writer(store);
  // The station's other lines wait while this is written: short pauses.
  writer.retryPauses = {std::chrono::milliseconds(500)};
  const records::WriteResult written = writer.write(r);
  const std::string name = records::StoreDisplayName(store);
  if (written.stored) return "the record of its box is kept in " + name;
  if (!written.fallbackFile.empty())
    return "the record store did not take the record of its box (" + written.error + "); it is kept in " +
           written.fallbackFile;
  // Last resort: the record itself goes into the returned text, with invalid UTF-8 replaced so
  // dump() does not throw.
  return "the record of its box could not be kept anywhere (" + written.error +
         "): " + records::ToJson(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace upg::cli
