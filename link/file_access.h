#pragma once
// Files a user names (images, settings), read and replaced the same way on
// every platform: file_access_posix.cpp and file_access_win32.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

namespace upg {

// A file opened for reading by offset. Only a regular file opens: a
// directory, a device or a named pipe named by mistake is refused, and the
// open never waits (a pipe without writer would hang the caller).
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return open_; }
  // The open failed because nothing is at the path.
  bool missing() const { return missing_; }
  // Why the open failed, as the C library says it ("No such file or
  // directory", "Is a directory") or "not a regular file".
  const std::string& error() const { return error_; }
  uint64_t length() const { return length_; }
  // Reads exactly count bytes at offset; false on a short read or an error.
  bool readAt(uint64_t offset, uint8_t* into, size_t count) const;

 private:
  intptr_t handle_ = -1;  // a descriptor or a HANDLE
  bool open_ = false;
  bool missing_ = false;
  std::string error_;
  uint64_t length_ = 0;
};

// Replaces the file at path by one holding text: written to a temporary
// file beside it and renamed into place, so a reader (or a power cut) finds
// the old file or the new one, never a part. A symbolic link is written
// through to the file it names; an existing file keeps its permissions.
bool ReplaceFileContents(const std::string& path, const std::string& text);

}  // namespace upg
