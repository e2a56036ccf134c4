#pragma once
// What a box command adds for a production line: the record of the box in a
// store (--record), the box's own file from a per-box pool (--per-box) and
// its id (--box-id). The command calls begin() before the box is touched and
// end() once when its job is over, whatever the outcome.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/result_codes.h"
#include "records/data_pool.h"
#include "records/record_writer.h"
#include "station/job_runner.h"
#include "station/line_output.h"

namespace upg::cli {

struct RecordArgs {
  std::string store;                  // --record STORE: a SQLite file or a postgresql:// URL
  std::vector<std::string> perBox;    // --per-box LABEL=DIR
  std::string boxId;                  // --box-id TEXT
};

class BoxRecorder {
 public:
  // command: "upgrade", "dump" or "verify".
  BoxRecorder(std::string command, const RecordArgs& args, LineOutput& output);
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  // Before the box is touched: proves the store takes records, reports claims
  // left by a run that did not finish, claims one file of each pool and adds
  // LABEL=FILE for it to chunkArgs. 0, or the exit status (reported; any
  // claim made is given back).
  int begin(std::vector<std::string>& chunkArgs);

  // The job wrote nothing on purpose (a dry run).
  void markDryRun() { dryRun_ = true; }
  // The job refused the file at path (why: the refusal's message). When it
  // is a per-box file it goes to its pool's refused/ folder and the same
  // pool's next file takes its place in chunkArgs: true when the box has
  // another file to try, false when path is no per-box file or the pool has
  // no other (the box then ends refused).
  bool refuseFile(const std::string& path, const std::string& why, std::vector<std::string>& chunkArgs);
  // What a chunk's comparison found ("matches", "differs"), for verify.
  void setChunkOutcome(uint32_t index, const std::string& outcome) { outcomes_[index] = outcome; }

  // When the box's job is over: every per-box file goes where the burn's
  // outcome puts it, then the record is written (out gets "record"). Runs
  // once; later calls do nothing.
  void end(int exitStatus, ResultCode result, const JobRunner& runner, nlohmann::json& out);

 private:
  struct Pool {
    std::string label;
    std::unique_ptr<records::DataPool> pool;
    std::optional<records::PoolClaim> claim;
  };
  // A per-box file the job refused, for the record.
  struct Refusal {
    std::string label;
    std::string name;  // its name in the pool
    std::string pool;
    std::string why;
  };
  void giveBackClaims();
  // Claims p's next file; false (said, and the pool marked dry when it is)
  // when there is none.
  bool claimNext(Pool& p);
  void addRefusals(records::BoxRecord& r) const;
  records::BoxRecord buildRecord(int exitStatus, ResultCode result, const JobRunner& runner) const;

  std::string command_;
  RecordArgs args_;
  LineOutput& console_;
  std::unique_ptr<records::RecordWriter> writer_;
  std::vector<Pool> pools_;
  std::map<uint32_t, std::string> outcomes_;
  std::string unservedText_;  // why the box was not served (a dry pool)
  std::vector<Refusal> refusals_;
  std::string startedAt_;
  // The record's uid from the start: the station writes the record under it
  // when this process dies before end() (box_in_progress.h).
  std::string uid_;
  double startSeconds_ = 0;
  bool begun_ = false;
  bool ended_ = false;
  bool dryRun_ = false;
};

// A per-box pool was found dry by this process: a loop takes no more boxes.
bool PerBoxPoolRanDry();

// What a station checks once before it starts any line: the store takes
// records, the pools' stale claims (reported here, so that the lines do not
// repeat them). 0, or the exit status (reported through error).
int CheckRecordsBeforeStation(const RecordArgs& args, const std::function<void(const std::string&)>& error);

}  // namespace upg::cli
