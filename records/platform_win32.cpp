#include <windows.h>

#include <cerrno>

#include "records/platform.h"

namespace upg::records::platform {

namespace {

// The lock sits far past the end of any file: Windows locks keep other
// handles from reading the bytes they cover, and the box's job must read
// the claimed file.
constexpr DWORD kLockOffsetHigh = 0xFFFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;

int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

}  // namespace

LockHandle TryLockFile(const std::string& path) {
  // Shared for delete too, so the claim's rename works on a file we hold.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoLock;
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    CloseHandle(h);
    return kNoLock;
  }
  return reinterpret_cast<LockHandle>(h);
}

void ReleaseLock(LockHandle lock) {
  if (lock != kNoLock) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is an error, never
  // replaced; write-through puts the rename on disk before it returns.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoFor(GetLastError());
}

void SyncFolder(const std::string&) {}

bool AppendDurably(const std::string& file, const std::string& text, std::string* why) {
  // Append-only access: every write lands at the end, whoever else appends.
  HANDLE h = CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (why) *why = "cannot open " + file;
    return false;
  }
  DWORD written = 0;
  const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok && why) *why = "cannot write " + file;
  return ok;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "unknown";
  return std::string(name, size);
}

std::tm UtcTime(std::time_t seconds) {
  std::tm tm{};
  gmtime_s(&tm, &seconds);
  return tm;
}

}  // namespace upg::records::platform
