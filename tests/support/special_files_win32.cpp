#include <windows.h>

#include "tests/support/special_files.h"

namespace upg::test {

std::string MakeNamedPipe(const std::string&) {
  static int count = 0;
  const std::string path =
      "\\\\.\\pipe\\upg-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++count);
  // Left open on purpose: the name lives as long as its server handle.
  HANDLE server = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096,
                                     0, nullptr);
  return server == INVALID_HANDLE_VALUE ? std::string() : path;
}

// NUL would be one on Windows, but Wine reports it as an empty disk file,
// and the tests run under Wine.
std::string CharacterDevicePath() { return {}; }

}  // namespace upg::test
