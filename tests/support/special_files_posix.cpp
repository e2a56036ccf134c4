/*
 * Makes a FIFO inside the directory, or returns an empty string when mkfifo fails.
 */
#include <sys/stat.h>

#include "tests/support/special_files.h"

namespace upg::test {

std::string MakeNamedPipe(const std::string& dir) {
  const std::string path = dir + "/pipe";
  return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

std::string CharacterDevicePath() { return "/dev/zero"; }

}  // namespace upg::test
