#pragma once
// One function per subcommand; each returns the process's exit status.
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"

namespace upg::cli {

struct ChunkFiles {
  std::vector<std::string> chunks;  // LABEL_OR_ID=FILE
  bool force = false;
};

struct UpgradeArgs : ChunkFiles {
  std::string image;
  bool verify = false;
  std::string backupDir;
  bool dryRun = false;
};

struct DumpArgs {
  std::vector<std::string> chunks;
  std::string allDir;
};

int CmdSync(const Options& options, Console& console);
int CmdPorts(const Options& options, Console& console);
int CmdInfo(const Options& options, Console& console);
int CmdImage(const Options& options, Console& console, const std::string& file);
int CmdCheck(const Options& options, Console& console, const ChunkFiles& args);
int CmdUpgrade(const Options& options, Console& console, const UpgradeArgs& args);
int CmdDump(const Options& options, Console& console, const DumpArgs& args);
int CmdVerify(const Options& options, Console& console, const ChunkFiles& args);

}  // namespace upg::cli
