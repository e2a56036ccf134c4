// upgrade-cli: the scriptable front end. It drives the same jobs as the
// wizard and keeps one exit status convention across every command.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/session_setup.h"
#include "cli/station.h"
#include "cli/tool_version.h"
#include "compress/pack_cache.h"
#include "jobs/job_events.h"
#include "jobs/jobs.h"
#include "link/port_ops.h"
#include "station/box_loop.h"
#include "station/job_runner.h"
#include "station/line_files.h"
#include "station/station_channel.h"

int main(int argc, char** argv) {
  using namespace upg::cli;
  // First of all: a Ctrl-C that comes while the options are still being read
  // must be a cancel (status 130, the box told when there is a job), never a
  // death by the signal that a script cannot tell from a crash.
  JobRunner::InstallInterruptHandling();
  CLI::App app{"Writes firmware into a set-top box over RS-232, and reads it back.", "upgrade-cli"};
  app.footer(kExitStatusHelp);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("upgrade-cli ") + ToolVersion(),
                       "Print the package's version and exit");
  // Global and connection options may follow the subcommand as well.
  app.fallthrough();
  Options options;
  AddGlobalOptions(app, options);

  auto* sync = app.add_subcommand("sync", "Open the line, sync with the box and print its protocol generation");
  auto* ports = app.add_subcommand("ports", "List the serial devices and the COM numbers that open them");
  auto* info = app.add_subcommand("info", "Connect and show the box's protocol version and chunk table");

  std::string imageFile;
  auto* image = app.add_subcommand("image", "Show the chunk chain of a file, or that it is plain data");
  image->add_option("FILE", imageFile, "The file")->required();

  ChunkFiles checkArgs;
  auto* check = app.add_subcommand("check", "Match files against the box's chunks without writing");
  check->add_option("--chunk", checkArgs.chunks, "LABEL_OR_ID=FILE (label: Software, \"Channel List\", Cas-Key)")
      ->required();
  check->add_flag("--force", checkArgs.force, "Allow any chunk id, and a damaged image as plain data");

  UpgradeArgs upgradeArgs;
  auto* upgrade = app.add_subcommand("upgrade", "Write files into the box's chunks, burn, restart the box");
  upgrade->add_option("--chunk", upgradeArgs.chunks, "LABEL_OR_ID=FILE (label: Software, \"Channel List\", Cas-Key)");
  upgrade->add_option("--image", upgradeArgs.image, "Fill every offered chunk this image holds");
  upgrade->add_flag("--verify", upgradeArgs.verify, "Read every written chunk back and compare");
  upgrade->add_option("--backup", upgradeArgs.backupDir, "Dump every chunk about to be rewritten into DIR first");
  upgrade->add_flag("--dry-run", upgradeArgs.dryRun, "Connect and print the plan; send nothing");
  upgrade->add_flag("--force", upgradeArgs.force, "Allow any chunk id, and a damaged image as plain data");
  AddRecordOptions(*upgrade, upgradeArgs.record, true);

  DumpArgs dumpArgs;
  auto* dump = app.add_subcommand("dump", "Read chunks of the box into files (without their header)");
  // Exactly one of the two says what to read; other options (--retries) may
  // come beside it.
  auto* dumpWhat = dump->add_option_group("what to read");
  dumpWhat->add_option("--chunk", dumpArgs.chunks, "LABEL_OR_ID=FILE");
  dumpWhat->add_option("--all", dumpArgs.allDir, "Read every chunk into DIR");
  dumpWhat->require_option(1);
  AddRecordOptions(*dump, dumpArgs.record, false);

  VerifyArgs verifyArgs;
  auto* verify = app.add_subcommand("verify", "Compare the box with what an upgrade with these files writes");
  verify->add_option("--chunk", verifyArgs.chunks, "LABEL_OR_ID=FILE")->required();
  verify->add_flag("--force", verifyArgs.force, "Allow any chunk id, and a damaged image as plain data");
  AddRecordOptions(*verify, verifyArgs.record, false);

  RecordsArgs recordsArgs;
  auto* recordsCmd = app.add_subcommand("records", "Show the records of a store: which box got what, when, where");
  // Not required here: `records import` comes in its place.
  recordsCmd->add_option("STORE", recordsArgs.store, "A SQLite file or a postgresql:// URL");
  recordsCmd->add_option("--since", recordsArgs.since, "Only boxes started at or after this UTC time (2026-12-12 08:00)");
  recordsCmd->add_option("--line", recordsArgs.line, "Only boxes of this line (device)");
  recordsCmd->add_option("--box", recordsArgs.box, "Only the box with this id");
  recordsCmd->add_flag("--failed", recordsArgs.failed, "Only boxes that did not end well");
  recordsCmd->add_option("--format", recordsArgs.format, "table, csv or json (table on a terminal, else json)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  RecordsImportArgs importArgs;
  auto* importCmd = recordsCmd->add_subcommand(
      "import", "Put the records kept in a .unsaved.jsonl file into the store they were meant for");
  importCmd->add_option("STORE", importArgs.store, "The store (a SQLite file or a postgresql:// URL)")->required();
  importCmd->add_option("FILE", importArgs.file, "The .unsaved.jsonl file")->required();

  for (CLI::App* command : {upgrade, dump, verify}) {
    CheckBoxIdOption(*command);
    command
        ->add_option("--retries", options.retries,
                     "Run a job that failed before the burn again from the line sync, up to N more times "
                     "(never after the burn started, a cancel or a refused file)")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  options.packCacheGiven = app.get_option("--pack-cache")->count() > 0;
  if (!options.packCacheGiven) options.packCache = DefaultPackCacheDir();
  std::string lineError;
  const auto lines = ResolveLines(options, lineError);
  const bool boxCommand = *upgrade || *dump || *verify;
  if (!lines) lineError = "upgrade-cli: " + lineError;
  else if (lines->size() > 1 && !boxCommand) lineError = "upgrade-cli: several lines are for upgrade, dump and verify";
  else if (options.loop && !*upgrade) lineError = "upgrade-cli: --loop is for upgrade";
  else if ((options.loop || lines->size() > 1) &&
           !(upgradeArgs.record.boxId + dumpArgs.record.boxId + verifyArgs.record.boxId).empty())
    lineError = "upgrade-cli: --box-id names one box; with --loop give --ask-id";
  if (!lineError.empty()) {
    std::fprintf(stderr, "%s\n", lineError.c_str());
    return kExitUsage;
  }
  if (lines->size() > 1 && options.stationFd < 0) {
    const RecordArgs& record = *upgrade ? upgradeArgs.record : *dump ? dumpArgs.record : verifyArgs.record;
    auto error = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (const int s = CheckRecordsBeforeStation(record, error); s != kExitOk) return s;
    // A Ctrl-C that came before the station took the signals over.
    if (JobRunner::Interrupted()) return kExitCancelled;
    std::vector<std::string> args(argv, argv + argc);
    return RunStation(options, *lines, args);
  }
  OpenStationChannel(options.stationFd);
  if (options.stationFd >= 0) {
    const std::string line = LineFolderName(options.device, options.port);
    if (!dumpArgs.allDir.empty()) dumpArgs.allDir = LineDir(dumpArgs.allDir, line);
    PlaceChunkFilesInLineFolder(dumpArgs.chunks, line);
    if (!upgradeArgs.backupDir.empty()) upgradeArgs.backupDir = LineDir(upgradeArgs.backupDir, line);
  }

  Console console(options);
  int status = kExitUsage;
  if (*sync) status = CmdSync(options, console);
  if (*ports) status = CmdPorts(options, console);
  if (*info) status = CmdInfo(options, console);
  if (*image) status = CmdImage(options, console, imageFile);
  if (*check) status = CmdCheck(options, console, checkArgs);
  if (*upgrade) {
    if (options.askId && !HasStation()) {
      ReadBoxIdsFromInput();
      console.note("Scan each box's label (one line per box); a box waits for its id");
    }
    auto oneBox = [&] { return CmdUpgrade(options, console, upgradeArgs); };
    // Each box that answers takes the oldest scanned id: from the station,
    // or read here when the line runs on its own; without one it is not flashed.
    BoxHooks hooks;
    if (options.askId) {
      hooks.start = [&](int) {
        const std::optional<std::string> id =
            HasStation() ? std::optional<std::string>(GrantedBoxId()) : NextLocalBoxId();
        if (!id || id->empty()) return false;
        upgradeArgs.record.boxId = *id;
        return true;
      };
    }
    auto loop = [&] {
      const int s = SetupSession(options, console);
      return s != kExitOk ? s : RunBoxLoop(options.count, console, oneBox, hooks);
    };
    status = options.loop ? loop() : oneBox();
  }
  if (*dump) status = CmdDump(options, console, dumpArgs);
  if (*verify) status = CmdVerify(options, console, verifyArgs);
  if (*recordsCmd) {
    status = *importCmd ? CmdRecordsImport(options, console, importArgs) : CmdRecords(options, console, recordsArgs);
  }

  // Nothing of the engine may call into the console once it is gone.
  upg::JoinWorker();
  upg::SetTraceSink(nullptr);
  upg::SetJobSink(nullptr);
  console.endStep();
  const upg::PackCacheCounts packing = upg::PackCacheUse();
  ReportToStation({{"event", "exit"}, {"status", status}, {"packed", packing.packed}, {"reused", packing.reused}});
  // An interrupt held through a burn that then ended the run stopped nothing:
  // the status tells what was done, and any step it skipped reported 130.
  return status;
}
