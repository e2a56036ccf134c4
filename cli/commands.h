#pragma once
// One function per subcommand; each returns the process's exit status.
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/record_options.h"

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
  RecordArgs record;
};

struct DumpArgs {
  std::vector<std::string> chunks;
  std::string allDir;
  RecordArgs record;
};

struct VerifyArgs : ChunkFiles {
  RecordArgs record;
};

struct RecordsArgs {
  std::string store;
  std::string since;
  std::string line;
  std::string box;
  bool failed = false;
  std::string format;  // table, csv, json; empty: table on a terminal, else JSON
};

// records import STORE FILE: the records of a .unsaved.jsonl file back into
// their store.
struct RecordsImportArgs {
  std::string store;
  std::string file;
};

int CmdSync(const Options& options, Console& console);
int CmdPorts(const Options& options, Console& console);
int CmdInfo(const Options& options, Console& console);
int CmdImage(const Options& options, Console& console, const std::string& file);
int CmdCheck(const Options& options, Console& console, const ChunkFiles& args);
int CmdUpgrade(const Options& options, Console& console, const UpgradeArgs& args);
int CmdDump(const Options& options, Console& console, const DumpArgs& args);
int CmdVerify(const Options& options, Console& console, const VerifyArgs& args);
int CmdRecords(const Options& options, Console& console, const RecordsArgs& args);
int CmdRecordsImport(const Options& options, Console& console, const RecordsImportArgs& args);

}  // namespace upg::cli
