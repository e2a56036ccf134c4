#pragma once
// A folder of per-box files (keys, serial numbers) of which each box gets one
// and no two boxes ever the same. A file is claimed by renaming it into
// DIR/claimed/ (the rename is the arbiter between parallel lines) and held
// locked while its box runs; the box's end moves it to DIR/used/, back into
// DIR, or to DIR/spoiled/. A file the tool refuses to write (too large for
// its chunk) goes to DIR/refused/ with NAME.why beside it: put back, it would
// be claimed and refused again by every box. A crash leaves it in claimed/, where it stays
// until a person decides: it may be in a box.
#include <optional>
#include <string>
#include <vector>

#include "records/platform.h"

namespace upg::records {

enum class PoolOutcome {
  Used,      // the box was burned with it
  Returned,  // the box failed before its burn started: the file is still unused
  Spoiled,   // the burn started and failed: part of it may be in that box
  Refused,   // the tool would not write it: never offered again
};

const char* PoolOutcomeName(PoolOutcome outcome);  // "used", "returned", "spoiled", "refused"

struct PoolClaim {
  std::string name;          // the file's name in the pool
  std::string path;          // where it is now (DIR/claimed/NAME@LINE while claimed)
  platform::LockHandle lock = platform::kNoLock;  // held until release
  bool held() const { return lock != platform::kNoLock; }
};

class DataPool {
 public:
  // line: the device the claims are for, kept in the claimed file's name.
  DataPool(std::string dir, std::string line);

  const std::string& dir() const { return dir_; }
  // Files in claimed/ that no running process holds: left by a run that
  // ended without releasing them.
  std::vector<std::string> staleClaims() const;
  // Unclaimed files in the pool.
  size_t available() const;
  // The next unused file by name order, or nullopt with why: dry (why
  // empty) or the folder cannot be used (why says so).
  std::optional<PoolClaim> claim(std::string* why);
  // Moves the claimed file to where outcome says; on false (why set) the
  // file stays in claimed/. Unlocks it either way.
  bool release(PoolClaim& claim, PoolOutcome outcome, std::string* why);
  // release() to refused/, with reason written beside the file as
  // NAME.why, so that a person sees why it was taken out of the pool.
  bool refuse(PoolClaim& claim, const std::string& reason, std::string* why);

 private:
  std::vector<std::string> candidates() const;
  std::string dir_;
  std::string lineTag_;
};

// "/dev/pts/3" -> "dev-pts-3": a device as a part of a file name.
std::string LineTag(const std::string& line);

}  // namespace upg::records
