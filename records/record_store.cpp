/*
 * Keeps box records in two tables, box_records and box_record_chunks, through an SqlConnection.
 * Each write is one transaction started by beginWrite and ended by COMMIT, or by ROLLBACK on any
 * exception. probeWrite always rolls back. A chunk row is tied to its record by the id that the
 * record's insert returns. A query runs one WHERE clause twice, for records and then for their
 * chunks, and joins the two through a map from id to position. NormalizeSince turns typed dates
 * into the prefix that the since filter compares started_at with.
 */
#include "records/record_store.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

namespace upg::records {

namespace {

// Shared by both inserts and the SELECT: query reads the columns back in this order, so a change
// here must be matched there.
constexpr const char* kRecordColumns =
    "record_uid, command, started_at, ended_at, station, line, box_id, protocol_version, boot_version,"
    " chunk_table, result_code, result_text, exit_status, duration_seconds, line_efficiency, tool_version";

std::string Num(double v) {
  char text[64];
  // Seventeen significant digits are enough for a double to read back as the same value.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Text(const SqlValue& v) { return v ? *v : std::string(); }
// A NULL or empty column reads as 0; std::stoll throws on text that is not a number.
long long Int(const SqlValue& v) { return v && !v->empty() ? std::stoll(*v) : 0; }
double Real(const SqlValue& v) { return v && !v->empty() ? std::stod(*v) : 0.0; }

void Rollback(SqlConnection& db) {
  try {
    db.query("ROLLBACK");
  } catch (const StoreError&) {
    // The connection is gone; the server dropped the transaction with it.
  }
}

// The WHERE clause of a filter and its parameters.
std::string WhereOf(const RecordFilter& f, std::vector<SqlValue>& params) {
  // "1 = 1" lets every condition be appended with AND, whether or not one came before.
  std::string where = " WHERE 1 = 1";
  auto add = [&](const std::string& condition, const std::string& value) {
    // Each value becomes the next positional parameter: with since and line set, the clause ends
    // "r.started_at >= $1 AND r.line = $2".
    params.emplace_back(value);
    where += " AND " + condition + " $" + std::to_string(params.size());
  };
  if (!f.since.empty()) add("r.started_at >=", f.since);
  if (!f.line.empty()) add("r.line =", f.line);
  if (!f.boxId.empty()) add("r.box_id =", f.boxId);
  if (f.failedOnly) where += " AND r.exit_status <> 0";
  return where;
}

}  // namespace

namespace {

// Looks at a store that must already be one without writing anything: a
// SQLite file is read through a read-only connection first, because the
// writing one would turn an empty file into a database.
void CheckIsAStore(const std::string& store) {
  // Built once so the catch below can tell its own error from one thrown while opening or reading.
  const std::string notAStore = StoreDisplayName(store) + " is not a record store";
  try {
    const auto db = IsServerUrl(store) ? OpenPostgres(store) : OpenSqlite(store, /*readOnly=*/true);
    // Version 0 means an empty database, which is not a store.
    if (ReadSchemaVersion(*db) == 0) throw NotAStoreError(notAStore);
  } catch (const NotAStoreError& e) {
    // This exact message passes unchanged; any other NotAStoreError is wrapped, with its text in
    // parentheses.
    if (e.what() == notAStore) throw;
    throw NotAStoreError(notAStore + " (" + e.what() + ")");
  }
}

}  // namespace

RecordStore::RecordStore(const std::string& store, StoreOpen how) : store_(store) {
  // The check runs before the writing connection exists, so refusing a non-store creates or
  // migrates nothing.
  if (how == StoreOpen::ExistingOnly) CheckIsAStore(store);
  db_ = OpenConnection(store);
  // Every open migrates, which brings an older store up to the current version.
  MigrateSchema(*db_);
}

RecordStore::RecordStore(std::unique_ptr<SqlConnection> connection, const std::string& store)
    : store_(store), db_(std::move(connection)) {
  MigrateSchema(*db_);
}

int RecordStore::schemaVersion() { return ReadSchemaVersion(*db_); }

void RecordStore::probeWrite() {
  BoxRecord probe;
  probe.uid = "probe-" + NewRecordUid();
  probe.command = "probe";
  probe.startedAt = probe.endedAt = UtcNow();
  // One empty chunk, so that the chunk table's insert is tried too.
  probe.chunks.push_back(RecordChunk{});
  db_->beginWrite();
  try {
    const auto rows = db_->query(std::string("INSERT INTO box_records (") + kRecordColumns +
                                     ") VALUES ($1, $2, $3, $4, '', '', '', '', '', '', 0, '', 0, 0, 0, '')"
                                     " RETURNING id",
                                 {probe.uid, probe.command, probe.startedAt, probe.endedAt});
    // The chunk row needs the record's id from RETURNING; rows.at throws if none came back.
    db_->query("INSERT INTO box_record_chunks VALUES ($1, 0, 0, '', '', 0, 0, 0, '', '', '')", {rows.at(0).at(0)});
  } catch (...) {
    Rollback(*db_);
    throw;
  }
  // Rolled back even on success, so the probe never leaves a row.
  Rollback(*db_);
}

bool RecordStore::append(const BoxRecord& r) {
  db_->beginWrite();
  try {
    const auto rows = db_->query(
        std::string("INSERT INTO box_records (") + kRecordColumns +
            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)"
            " ON CONFLICT (record_uid) DO NOTHING RETURNING id",
        {r.uid, r.command, r.startedAt, r.endedAt, r.station, r.line, r.boxId, r.protocolVersion, r.bootVersion,
         r.chunkTable, std::to_string(r.resultCode), r.resultText, std::to_string(r.exitStatus),
         Num(r.durationSeconds), Num(r.lineEfficiency), r.toolVersion});
    // Empty: an earlier attempt did commit (its answer was lost); keep that one.
    if (!rows.empty()) {
      const SqlValue id = rows[0].at(0);
      // The position is the index, and query orders by it, so chunks come back in the order they
      // were written.
      for (size_t i = 0; i < r.chunks.size(); ++i) {
        const RecordChunk& c = r.chunks[i];
        db_->query("INSERT INTO box_record_chunks (record_id, position, chunk_id, name, file, size, crc32, packed,"
                   " outcome, pool, pool_outcome) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                   {id, std::to_string(i), std::to_string(c.chunkId), c.name, c.file, std::to_string(c.size),
                    std::to_string(c.crc32), c.packed ? "1" : "0", c.outcome, c.pool, c.poolOutcome});
      }
    }
    // Commits even when the uid was already stored; the transaction then holds no change.
    db_->query("COMMIT");
    return !rows.empty();
  } catch (...) {
    Rollback(*db_);
    throw;
  }
}

std::vector<BoxRecord> RecordStore::query(const RecordFilter& filter) {
  std::vector<SqlValue> params;
  const std::string where = WhereOf(filter, params);
  // Ties in start time are ordered by id, so the result order is stable.
  const auto rows = db_->query(std::string("SELECT r.id, ") + kRecordColumns + " FROM box_records r" + where +
                                   " ORDER BY r.started_at, r.id",
                               params);
  std::vector<BoxRecord> records;
  // Keyed by the id as text, which is the form the chunk rows' record_id arrives in.
  std::map<std::string, size_t> byId;
  for (const SqlRow& row : rows) {
    BoxRecord r;
    // Column 0 is r.id, so the fields start at 1, in kRecordColumns order.
    size_t c = 1;
    r.uid = Text(row[c++]);
    r.command = Text(row[c++]);
    r.startedAt = Text(row[c++]);
    r.endedAt = Text(row[c++]);
    r.station = Text(row[c++]);
    r.line = Text(row[c++]);
    r.boxId = Text(row[c++]);
    r.protocolVersion = Text(row[c++]);
    r.bootVersion = Text(row[c++]);
    r.chunkTable = Text(row[c++]);
    r.resultCode = static_cast<int>(Int(row[c++]));
    r.resultText = Text(row[c++]);
    r.exitStatus = static_cast<int>(Int(row[c++]));
    r.durationSeconds = Real(row[c++]);
    r.lineEfficiency = Real(row[c++]);
    r.toolVersion = Text(row[c++]);
    byId[Text(row[0])] = records.size();
    records.push_back(std::move(r));
  }
  // The same WHERE clause and parameters limit the chunks to the records just read; the join makes
  // the r. conditions apply.
  const auto chunkRows = db_->query(
      "SELECT c.record_id, c.chunk_id, c.name, c.file, c.size, c.crc32, c.packed, c.outcome, c.pool, c.pool_outcome"
      " FROM box_record_chunks c JOIN box_records r ON r.id = c.record_id" +
          where + " ORDER BY c.record_id, c.position",
      params);
  for (const SqlRow& row : chunkRows) {
    const auto it = byId.find(Text(row[0]));
    // Skips a chunk whose record is missing from the first result, as when a record is added
    // between the two reads.
    if (it == byId.end()) continue;
    RecordChunk chunk;
    chunk.chunkId = static_cast<uint32_t>(Int(row[1]));
    chunk.name = Text(row[2]);
    chunk.file = Text(row[3]);
    chunk.size = static_cast<uint64_t>(Int(row[4]));
    // append stores the CRC as a decimal number, and it is read back through a long long.
    chunk.crc32 = static_cast<uint32_t>(Int(row[5]));
    chunk.packed = Int(row[6]) != 0;
    chunk.outcome = Text(row[7]);
    chunk.pool = Text(row[8]);
    chunk.poolOutcome = Text(row[9]);
    records[it->second].chunks.push_back(chunk);
  }
  return records;
}

std::string NormalizeSince(const std::string& text) {
  // Digits where the pattern has 9, the separators as written; a space may
  // stand for the T, and the time may stop after the hour, the minutes or
  // the seconds.
  static const std::string pattern = "9999-99-99T99:99:99";
  std::string out;
  std::string t = text;
  // A trailing Z is dropped because the stored times are all UTC.
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  // Anything longer than the pattern, such as fractions of a second or an offset, is refused.
  if (t.size() > pattern.size()) return "";
  for (size_t i = 0; i < t.size(); ++i) {
    const char want = pattern[i];
    const char got = t[i];
    if (want == '9') {
      if (!std::isdigit(static_cast<unsigned char>(got))) return "";
      out += got;
    } else if (want == 'T' && (got == 'T' || got == 't' || got == ' ')) {
      out += 'T';
    } else if (got == want) {
      out += got;
    } else {
      return "";
    }
  }
  // Whole fields only: a date, or a date and HH, HH:MM or HH:MM:SS.
  const size_t n = out.size();
  // A date with a single digit of the hour has 12 characters and is refused.
  if (n != 10 && n != 13 && n != 16 && n != 19) return "";
  return out;
}

}  // namespace upg::records
