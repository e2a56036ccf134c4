#include "records/data_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "records/platform.h"

namespace upg::records {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClaimed = "claimed";
constexpr const char* kUsed = "used";
constexpr const char* kSpoiled = "spoiled";
constexpr const char* kRefused = "refused";

const char* FolderFor(PoolOutcome outcome) {
  switch (outcome) {
    case PoolOutcome::Used: return kUsed;
    case PoolOutcome::Spoiled: return kSpoiled;
    case PoolOutcome::Refused: return kRefused;
    case PoolOutcome::Returned: break;
  }
  return "";
}

void Unlock(PoolClaim& claim) {
  platform::ReleaseLock(claim.lock);
  claim.lock = platform::kNoLock;
}

void SyncFolder(const fs::path& dir) { platform::SyncFolder(dir.string()); }

using platform::RenameNoReplace;

}  // namespace

const char* PoolOutcomeName(PoolOutcome outcome) {
  switch (outcome) {
    case PoolOutcome::Used: return "used";
    case PoolOutcome::Returned: return "returned";
    case PoolOutcome::Spoiled: return "spoiled";
    case PoolOutcome::Refused: return "refused";
  }
  return "?";
}

std::string LineTag(const std::string& line) {
  std::string tag;
  for (char c : line) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    tag += plain ? c : '-';
  }
  tag.erase(0, tag.find_first_not_of("-."));
  return tag.empty() ? "line" : tag;
}

DataPool::DataPool(std::string dir, std::string line) : dir_(std::move(dir)), lineTag_(LineTag(line)) {}

std::vector<std::string> DataPool::candidates() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    // Hidden files are an editor's or a copy's leftovers, not per-box data.
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeEc;
    if (!entry.is_regular_file(typeEc)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t DataPool::available() const { return candidates().size(); }

std::vector<std::string> DataPool::staleClaims() const {
  std::vector<std::string> stale;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(dir_) / kClaimed, ec)) {
    // A running line holds its claim locked; a lock that can be taken
    // belongs to nobody.
    const platform::LockHandle lock = platform::TryLockFile(entry.path().string());
    if (lock == platform::kNoLock) continue;
    stale.push_back(entry.path().filename().string());
    platform::ReleaseLock(lock);
  }
  std::sort(stale.begin(), stale.end());
  return stale;
}

std::optional<PoolClaim> DataPool::claim(std::string* why) {
  const fs::path dir(dir_);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (why) *why = dir_ + (fs::exists(dir, ec) ? ": not a folder" : ": no such folder");
    return std::nullopt;
  }
  fs::create_directories(dir / kClaimed, ec);
  if (ec) {
    if (why) *why = "cannot create " + (dir / kClaimed).lexically_normal().string() + ": " + ec.message();
    return std::nullopt;
  }
  for (const std::string& name : candidates()) {
    const fs::path from = dir / name;
    // The lock first, then the rename: a file held by another line (or
    // taken by it first) is left to it, and a checker never sees our fresh
    // claim as stale.
    const platform::LockHandle lock = platform::TryLockFile(from.string());
    if (lock == platform::kNoLock) continue;
    const fs::path to = dir / kClaimed / (name + "@" + lineTag_);
    const int err = RenameNoReplace(from.string(), to.string());
    if (err != 0) {
      platform::ReleaseLock(lock);
      if (err == ENOENT || err == EEXIST) continue;  // taken meanwhile, or an old claim of that name
      if (why) *why = "cannot claim " + from.string() + ": " + std::strerror(err);
      return std::nullopt;
    }
    SyncFolder(dir);
    SyncFolder(dir / kClaimed);
    return PoolClaim{name, to.string(), lock};
  }
  if (why) why->clear();
  return std::nullopt;
}

bool DataPool::release(PoolClaim& claim, PoolOutcome outcome, std::string* why) {
  const fs::path dir(dir_);
  fs::path target;
  std::error_code ec;
  if (outcome == PoolOutcome::Returned) {
    target = dir / claim.name;
  } else {
    const fs::path folder = dir / FolderFor(outcome);
    fs::create_directories(folder, ec);
    target = folder / claim.name;
  }
  int err = RenameNoReplace(claim.path, target.string());
  // used/, spoiled/ and refused/ keep every file: a name met twice gets a number.
  for (int n = 1; err == EEXIST && outcome != PoolOutcome::Returned && n < 1000; ++n) {
    target = target.parent_path() / (claim.name + "." + std::to_string(n));
    err = RenameNoReplace(claim.path, target.string());
  }
  if (err != 0) {
    if (why) *why = "cannot move " + claim.path + " to " + target.string() + ": " + std::strerror(err);
    Unlock(claim);
    return false;
  }
  SyncFolder(target.parent_path());
  SyncFolder(dir / kClaimed);
  claim.path = target.string();
  Unlock(claim);
  return true;
}

}  // namespace upg::records

namespace upg::records {

bool DataPool::refuse(PoolClaim& claim, const std::string& reason, std::string* why) {
  if (!release(claim, PoolOutcome::Refused, why)) return false;
  // The reason is a courtesy to the person who clears the folder: the file
  // is out of the pool whether or not it can be written.
  std::ofstream(claim.path + ".why") << reason << "\n";
  SyncFolder(fs::path(claim.path).parent_path());
  return true;
}

}  // namespace upg::records
