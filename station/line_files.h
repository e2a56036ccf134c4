#pragma once
// Files that a line of a station writes (dumps, backups) go into a folder
// named for the line beside where one box's files would go: every line runs
// with the same options, and without this the boxes would overwrite each
// other's files.
#include <string>
#include <vector>

namespace upg::cli {

// "pts-3" for /dev/pts/3, "COM3" for --port 3: a folder name from the line.
std::string LineFolderName(const std::string& device, int port);

// DIR -> DIR/<line>.
std::string LineDir(const std::string& dir, const std::string& line);
// LABEL=path/FILE -> LABEL=path/<line>/FILE, each one (the folder is made).
void PlaceChunkFilesInLineFolder(std::vector<std::string>& chunkArgs, const std::string& line);

}  // namespace upg::cli
