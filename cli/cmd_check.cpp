// upgrade-cli check: the select page's matching rules against the box, without
// writing anything.
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_assignment.h"
#include "cli/json_out.h"
#include "cli/session_setup.h"

namespace upg::cli {

int CmdCheck(const Options& options, Console& console, const ChunkFiles& args) {
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  JobRunner runner(console);
  ResultCode result = 0;
  // Only ConnectBox is given the result code, so the JSON reports the connect result even when the
  // file matching below fails.
  int status = ConnectBox(runner, console, &result);
  nlohmann::json chunks = nlohmann::json::array();
  // Matching runs only on a connected box; after a failed connect the report keeps an empty chunks
  // array.
  if (status == kExitOk) {
    AssignRequest request;
    request.chunkArgs = args.chunks;
    request.force = args.force;
    status = AssignFiles(request, console, chunks);
  }
  if (options.json) {
    nlohmann::json out = ResultObject("check", result, status);
    out["chunks"] = chunks;
    PrintJson(out);
  }
  return status;
}

}  // namespace upg::cli
