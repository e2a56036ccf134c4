// Which failed tries may run again, and what a dump's next try reads.
#include <gtest/gtest.h>

#include "jobs/retry_policy.h"

namespace upg {
namespace {

// Each JobTry holds the result, whether the burn had started and whether a cancel was requested;
// WhyNotAgain gives no value when the try may run again and a reason text otherwise.
TEST(RetryPolicy, OnlyLineFailuresBeforeTheBurnRunAgain) {
  struct Case {
    const char* what;
    JobTry t;
    bool again;
  } cases[] = {
      {"timeout while downloading", {rc::kTimeout, false, false}, true},
      {"sync failed", {rc::kTargetNotConnected, false, false}, true},
      {"garbled packet", {rc::kDataCrcError, false, false}, true},
      {"echo mismatch", {rc::kEchoMismatch, false, false}, true},
      {"box refused a command", {rc::kStbChunkNotFound, false, false}, true},
      {"success", {rc::kSuccess, false, false}, false},
      {"timeout in the burn", {rc::kTimeout, true, false}, false},
      {"burn error", {rc::kBurnError, true, false}, false},
      {"success of the burn", {rc::kSuccess, true, false}, false},
      {"cancelled", {rc::kUserCancelled, false, true}, false},
      {"cancel flag with another code", {rc::kTimeout, false, true}, false},
      {"cancel code without the flag", {rc::kUserCancelled, false, false}, false},
      {"port cannot open", {rc::kCannotConnect, false, false}, false},
      {"file does not fit", {rc::kReadFileError, false, false}, false},
      {"dump file cannot be written", {rc::kWriteFileError, false, false}, false},
      {"dump file cannot be created", {rc::kFileNotOpen, false, false}, false},
      {"out of memory", {rc::kMallocError, false, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto why = WhyNotAgain(c.t);
    // The reason text is printed when a case fails, empty if there is none.
    EXPECT_EQ(!why.has_value(), c.again) << why.value_or("");
  }
}

TEST(RetryPolicy, TheBurnIsNamedAsTheReasonBeforeAnyOther) {
  // A cancel held through the burn still ends with the burn's own result.
  EXPECT_EQ(WhyNotAgain({rc::kUserCancelled, true, true}), "the burn had started");
}

// dump false marks a download of the chunk rather than a dump.
TransferReport Report(uint32_t chunk, ResultCode r, bool dump = true) {
  TransferReport t;
  t.chunkIndex = chunk;
  t.result = r;
  t.dump = dump;
  return t;
}

TEST(RetryPolicy, ADumpTriesAgainOnlyWhatIsNotWritten) {
  struct Case {
    const char* what;
    std::vector<TransferReport> reports;
    std::vector<uint32_t> left;
  } cases[] = {
      {"nothing read yet (sync failed)", {}, {1, 4, 6}},
      {"one failed, the others read", {Report(1, 0), Report(4, rc::kTimeout), Report(6, 0)}, {4}},
      {"failed on the first try, read on the second", {Report(4, rc::kTimeout), Report(4, 0)}, {1, 6}},
      {"read but the file could not be written", {Report(1, rc::kWriteFileError)}, {1, 4, 6}},
      {"a download of the same chunk is no dump", {Report(1, 0, false)}, {1, 4, 6}},
      {"all read", {Report(1, 0), Report(4, 0), Report(6, 0)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A chunk stays left until some dump report for it has result 0; a later success clears an
    // earlier failure, while a write error or a download report does not count, and the order of
    // the given list is kept.
    EXPECT_EQ(ChunksLeftToDump({1, 4, 6}, c.reports), c.left);
  }
}

}  // namespace
}  // namespace upg
