/*
 * Implements InputFile and ReplaceFileContents with POSIX calls. Reads use pread at an explicit
 * offset, so no file position is shared between calls. A replacement is written to a mkstemp file
 * in the target's own directory, synced and renamed over the target, and then the directory is
 * synced.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/file_access.h"

namespace upg {

namespace {

// For example "a.ini" gives ".", "/a.ini" gives "/" and "/etc/x/a.ini" gives "/etc/x".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, since retrying it could loop forever.
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  if (path.empty()) {
    missing_ = true;
    error_ = std::strerror(ENOENT);
    return;
  }
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    missing_ = errno == ENOENT;
    error_ = std::strerror(errno);
    return;
  }
  handle_ = fd;
  struct stat st {};
  // handle_ is already set, so the destructor closes the descriptor on this failure and the ones
  // after it, while open_ stays false.
  if (::fstat(fd, &st) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  // A directory or a device has no length to check offsets against, and a
  // pipe cannot be read twice the same way.
  if (!S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return;
  }
  length_ = static_cast<uint64_t>(st.st_size);
  open_ = true;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::readAt(uint64_t offset, uint8_t* into, size_t count) const {
  if (!open_) return false;
  while (count > 0) {
    const ssize_t got = ::pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file: with length 100, readAt(90, p, 20) reads 10 bytes, then gets 0 and
    // returns false.
    if (got <= 0) return false;
    into += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& text) {
  std::string target = path;
  char resolved[PATH_MAX];
  struct stat lst {};
  // The link is resolved so that the temporary file sits beside the real file and the rename
  // replaces that file rather than the link.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(path.c_str(), resolved)) {
    target = resolved;
  }

  std::string temp = DirectoryOf(target) + "/.upgrade-ini-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;

  // Keep the old file's permissions; a new file gets the usual ones.
  struct stat st {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // umask can be read only by setting it, so it is set to 0 and then put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  // The data is synced before the rename, so the name points at either the old contents or the
  // complete new ones.
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself survive a power cut.
  const int dirFd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace upg
