/*
 * Implements InputFile and ReplaceFileContents with Win32 calls and gives the same error words as
 * the POSIX build. Each ReadFile carries its offset in an OVERLAPPED structure, and each write
 * goes in chunks of at most 1 GiB so every count fits a DWORD. A replacement is written to a
 * GetTempFileName file in the target's directory, flushed, and moved over the target.
 */
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "link/file_access.h"

namespace upg {

namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The same words the POSIX build gives for the failures a user meets most.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
      return std::strerror(EACCES);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::strerror(EBUSY);
    default:
      break;
  }
  char text[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                   text, sizeof text, nullptr);
  std::string message(text, n);
  // System messages end in a period and a line break, and trimming them lets the text join other
  // words the way the POSIX strings do.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  // An empty message, as when FormatMessageA returns 0, becomes "error " followed by the decimal
  // code, so code 1234 gives "error 1234".
  return message.empty() ? "error " + std::to_string(error) : message;
}

bool WriteAll(HANDLE file, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    if (!::WriteFile(file, p, want, &n, nullptr) || n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// For example "C:\a.ini" gives "C:\", and a bare "a.ini" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + 1);  // with its separator, so a drive root stays a root
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  if (path.empty()) {
    missing_ = true;
    error_ = std::strerror(ENOENT);
    return;
  }
  // A directory opens only with backup semantics; say what it is instead.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // When the attributes cannot be read, the CreateFileA call below reports the failure instead.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error_ = std::strerror(EISDIR);
    return;
  }
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Only file-not-found and path-not-found count as missing. A malformed name gets ENOENT's
    // words, but missing() stays false.
    missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    error_ = ErrorText(error);
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  // A pipe, a console or a COM port has no length and cannot be read twice.
  LARGE_INTEGER size{};
  // A failed size query is also reported as not a regular file.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
    error_ = "not a regular file";
    return;
  }
  length_ = static_cast<uint64_t>(size.QuadPart);
  open_ = true;
}

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

bool InputFile::readAt(uint64_t offset, uint8_t* into, size_t count) const {
  if (!open_) return false;
  while (count > 0) {
    // On a handle opened without FILE_FLAG_OVERLAPPED, the offset in OVERLAPPED makes ReadFile
    // read synchronously at that position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
    DWORD got = 0;
    // got 0 means end of file, so a request that runs past the end fails.
    if (!::ReadFile(AsHandle(handle_), into, want, &got, &at) || got == 0) return false;
    into += got;
    offset += got;
    count -= got;
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& text) {
  const std::string dir = DirectoryOf(path);
  char temp[MAX_PATH + 16] = {};
  // GetTempFileNameA creates an empty file with a unique name. CREATE_ALWAYS below reopens it, and
  // each failure path after this deletes it.
  if (::GetTempFileNameA(dir.c_str(), "upg", 0, temp) == 0) return false;
  HANDLE file = ::CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(temp);
    return false;
  }
  const bool ok = WriteAll(file, text) && ::FlushFileBuffers(file);
  const bool closed = ::CloseHandle(file) != 0;
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
  if (!ok || !closed || !::MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(temp);
    return false;
  }
  return true;
}

}  // namespace upg
