/*
 * Registers the record options on a subcommand, all in the "Records" group, writing into
 * `RecordArgs`.
 */
#include "cli/record_options.h"

#include <CLI/CLI.hpp>

#include "station/chunk_args.h"

namespace upg::cli {

void AddRecordOptions(CLI::App& command, RecordArgs& args, bool withPools) {
  command.add_option("--record", args.store, "Keep a record of the box in STORE (a SQLite file or postgresql://...)")
      ->group("Records");
  command.add_option("--box-id", args.boxId, "The box's id (its label) for the record")->group("Records");
  if (withPools) {
    command
        .add_option("--per-box", args.perBox,
                    "LABEL=DIR: the chunk gets the next unused file of DIR, each box its own")
        ->group("Records")
        ->check([](const std::string& text) {
          // CLI11 accepts an empty string from a check and shows any other string as the error.
          return SplitChunkArg(text) ? std::string() : std::string("give LABEL_OR_ID=DIR");
        });
  }
}

}  // namespace upg::cli
