// upgrade-cli info: connect as the wizard does and show what the box reports.
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_out.h"
#include "cli/session_setup.h"
#include "image/chunk_table.h"
#include "jobs/session.h"
#include "station/chunk_args.h"

namespace upg::cli {

int CmdInfo(const Options& options, Console& console) {
  if (const int s = SetupSession(options, console); s != kExitOk) return s;
  JobRunner runner(console);
  ResultCode result = 0;
  // Info connects once, without retries; the context below is read whether or not the connect
  // worked.
  const int status = ConnectBox(runner, console, &result);
  const UpgradeContext& context = *UpgradeContext::Instance();
  // bootVersion is a fixed array that may have no terminator: strnlen stops at its size, so a full
  // field is taken whole.
  const std::string boot(reinterpret_cast<const char*>(context.bootVersion),
                         strnlen(reinterpret_cast<const char*>(context.bootVersion), sizeof context.bootVersion));
  const uint32_t count = TableChunkCount();
  // JSON is printed even when the connect fails, then with only the status fields; text mode
  // prints nothing and returns the status.
  if (options.json) {
    nlohmann::json out = ResultObject("info", result, status);
    if (status == kExitOk) {
      out["protocolVersion"] = context.protocolVersion;
      out["caption"] = CaptionLine(context.protocolVersion);
      out["bootVersion"] = boot;
      out["flashSize"] = targetChunkTable.flashSize;
      out["chunks"] = nlohmann::json::array();
      for (uint32_t i = 0; i < count; ++i) out["chunks"].push_back(ChunkObject(i));
    }
    PrintJson(out);
    return status;
  }
  if (status != kExitOk) return status;
  std::printf("%s\n", CaptionLine(context.protocolVersion).c_str());
  std::printf("Boot version: %s\n", boot.c_str());
  // Flash size is shown in hex and in KiB rounded down: 0x00100000 prints as 1024 KiB.
  std::printf("Flash size: 0x%08X (%u KiB)\n", targetChunkTable.flashSize, targetChunkTable.flashSize / 1024);
  std::printf("%-3s %-10s %-9s %-15s %-15s %-10s %-10s %-6s %s\n", "#", "Id", "Type", "Name", "Version", "Length",
              "Span", "Hidden", "Offered as");
  for (uint32_t i = 0; i < count; ++i) {
    const ChunkInfo& c = targetChunkTable.chunks[i];
    const std::string label = OfferedLabel(c);
    // An empty offered label prints as -, and a non-zero hidden flag as yes.
    std::printf("%-3u 0x%08X %-9s %-15s %-15s 0x%08X 0x%08X %-6s %s\n", i, c.id, ChunkTypeName(c.id),
                FieldText(c.name).c_str(), FieldText(c.version).c_str(), c.length, ChunkSpan(c),
                c.hidden != 0 ? "yes" : "no", label.empty() ? "-" : label.c_str());
  }
  return kExitOk;
}

}  // namespace upg::cli
