/*
 * Derives a per-line folder name from a device path or a COM number, and moves a line's output
 * paths into that folder.
 */
#include "station/line_files.h"

#include <filesystem>

#include "station/chunk_args.h"

namespace upg::cli {

std::string LineFolderName(const std::string& device, int port) {
  if (device.empty()) return "COM" + std::to_string(port);
  // "/dev/pts/3" loses /dev/ and becomes "pts-3"; separators and ':' become '-' so the name stays
  // a single folder level.
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':') c = '-';
  }
  while (!name.empty() && name[0] == '.') name.erase(0, 1);
  return name.empty() ? "line" : name;
}

std::string LineDir(const std::string& dir, const std::string& line) {
  return (std::filesystem::path(dir) / line).string();
}

void PlaceChunkFilesInLineFolder(std::vector<std::string>& chunkArgs, const std::string& line) {
  for (std::string& arg : chunkArgs) {
    const auto split = SplitChunkArg(arg);
    if (!split) continue;  // refused later with its own message
    const std::filesystem::path path(split->path);
    const std::filesystem::path folder = path.parent_path() / line;
    std::error_code ec;
    // Failure goes to ec instead of throwing, and the argument is rewritten either way:
    // "Software=out/sw.bin" on pts-3 becomes "Software=out/pts-3/sw.bin".
    std::filesystem::create_directories(folder, ec);
    arg = split->key + "=" + (folder / path.filename()).string();
  }
}

}  // namespace upg::cli
