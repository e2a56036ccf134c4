#include "jobs/retry_policy.h"

#include <algorithm>

namespace upg {

std::optional<std::string> WhyNotAgain(const JobTry& t) {
  if (t.result == rc::kSuccess) return "it succeeded";
  // Whatever the burn's result, the box may hold a new flash, half a flash
  // or be burning still: only the user may decide what comes next.
  if (t.burnStarted) return "the burn had started";
  if (t.cancelled || t.result == rc::kUserCancelled) return "it was cancelled";
  switch (t.result) {
    // Failures on our side of the line: another try meets them again.
    case rc::kCannotConnect:  // the serial port cannot be opened
      return "the serial port could not be opened";
    case rc::kFileNotOpen:
    case rc::kReadFileError:  // also a file that does not fit its chunk
    case rc::kWriteFileError:
      return "a file could not be read or written";
    case rc::kMallocError:
    case rc::kEncoderNotStarted:
      return "this computer ran out of resources";
    default:
      return std::nullopt;
  }
}

std::vector<uint32_t> ChunksLeftToDump(const std::vector<uint32_t>& wanted,
                                       const std::vector<TransferReport>& reports) {
  std::vector<uint32_t> left;
  for (uint32_t i : wanted) {
    const bool done = std::any_of(reports.begin(), reports.end(), [i](const TransferReport& r) {
      return r.dump && r.chunkIndex == i && r.result == rc::kSuccess;
    });
    if (!done) left.push_back(i);
  }
  return left;
}

}  // namespace upg
