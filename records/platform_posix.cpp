/*
 * POSIX versions of the platform calls. A lock is a non-blocking flock on a read-only descriptor,
 * and closing that descriptor drops it. The no-replace rename falls back to a check followed by a
 * plain rename. Folders are synced with fsync, and an append is one write followed by fsync.
 */
#include "records/platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace upg::records::platform {

LockHandle TryLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoLock;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting, and the descriptor is
  // closed so nothing leaks.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kNoLock;
  }
  return fd;
}

void ReleaseLock(LockHandle lock) {
  if (lock != kNoLock) ::close(static_cast<int>(lock));
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only EINVAL and ENOSYS mean the flag or call is unsupported; any other errno, such as EEXIST
  // or ENOENT, is the answer itself.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: the target names are made
  // unique by the caller, so the check and the rename race with nobody.
  if (::access(to.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool AppendDurably(const std::string& file, const std::string& text, std::string* why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (why) *why = "cannot open " + file + ": " + std::strerror(errno);
    return false;
  }
  const ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before fsync and close can overwrite errno.
  const int writeErrno = errno;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()) || !synced) {
    // A short write or a failed fsync leaves no write errno to report, so ENOSPC stands for both.
    if (why) *why = "cannot write " + file + ": " + std::strerror(n < 0 ? writeErrno : ENOSPC);
    return false;
  }
  return true;
}

std::string HostName() {
  char name[256] = {};
  // One byte is kept back so the name stays terminated if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

std::tm UtcTime(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

}  // namespace upg::records::platform
