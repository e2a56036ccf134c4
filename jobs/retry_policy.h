#pragma once
// When a failed box job may be run again from the line sync, and what a
// dump's next try still has to read. Until the burn starts an upgrade has
// changed nothing in the box's flash (the box only stages what it gets) and
// a dump changes nothing at all, so a fresh start is safe; after that, or
// when the user or the files are the reason, it is not.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/plans.h"
#include "link/result_codes.h"

namespace upg {

// How one try of a job ended, as the front end saw it.
struct JobTry {
  ResultCode result = 0;
  bool burnStarted = false;  // the job had posted BurnStart (it asked the box to burn)
  bool cancelled = false;    // the job stopped on the user's request
};

// Why a failed try must not be run again, or nothing when it may be. A
// success is never run again either ("it succeeded").
std::optional<std::string> WhyNotAgain(const JobTry& t);

// The chunks of `wanted` (table indexes, in order) that no report shows as
// dumped and written: a later try reads only these, and files already
// written stay as they are.
std::vector<uint32_t> ChunksLeftToDump(const std::vector<uint32_t>& wanted,
                                       const std::vector<TransferReport>& reports);

}  // namespace upg
