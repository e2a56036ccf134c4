#include "sim/box_state.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace upg::sim {

bool WriteFileAtomic(const std::string& path, const Bytes& data) {
  // A device or a pipe (--flash-out /dev/null) is written as it is: a
  // rename over it would replace /dev/null with a plain file for every
  // program on the machine.
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  if (!ec && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.flush();
    return static_cast<bool>(f);
  }
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool ReadWholeFile(const std::string& path, Bytes& data) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

void BoxState::SaveFlash() {
  if (flashOutPath.empty()) return;
  if (!WriteFileAtomic(flashOutPath, flash.Contents()))
    out.log.Note("cannot write flash to " + flashOutPath);
}

}  // namespace upg::sim
