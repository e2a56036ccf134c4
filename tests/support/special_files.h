#pragma once
// Paths that name something other than a regular file, made the way each
// platform makes them (special_files_posix.cpp, special_files_win32.cpp).
#include <string>

namespace upg::test {

// A named pipe that nobody writes to: opening it for reading the usual way
// would wait. A FIFO in dir on Linux; on Windows the name of a pipe server
// (\\.\pipe\...), open until the test program ends.
std::string MakeNamedPipe(const std::string& dir);
// A character device that can be opened for reading (/dev/zero), or empty
// where the tests have none they can count on.
std::string CharacterDevicePath();

}  // namespace upg::test
