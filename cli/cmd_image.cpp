// upgrade-cli image FILE: what a file holds, as the matching rules will see it.
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_out.h"
#include "image/image_file.h"
#include "station/chunk_args.h"

namespace upg::cli {

// Reads the file once through InspectImage and prints JSON or a table; only an unreadable file
// gives a non-zero status.
int CmdImage(const Options& options, Console& console, const std::string& file) {
  const ImageView view = InspectImage(file);
  if (!view.readable) {
    console.error("upgrade-cli: " + file + ": " + view.error);
    // Any unreadable file is reported as kFileNotOpen, whatever view.error says.
    if (options.json) PrintJson(ResultObject("image", rc::kFileNotOpen, kExitFileRefused));
    return kExitFileRefused;
  }
  // One chunk alone is not a chain: the matching rules take it as plain data.
  const bool chain = view.structureOk && view.chunks.size() >= 2;
  if (options.json) {
    nlohmann::json out = ResultObject("image", 0, kExitOk);
    out["file"] = file;
    out["fileLength"] = view.fileLength;
    // A chain whose CRCs do not all check is a damaged image; anything that is not a chain is
    // plain data.
    out["kind"] = chain ? (view.crcsOk ? "image" : "damaged image") : "plain data";
    out["chunks"] = nlohmann::json::array();
    // Plain data gets an empty chunks array, even when the view found a single chunk.
    if (chain) {
      for (const auto& c : view.chunks) {
        out["chunks"].push_back({{"offset", c.offset},
                                 {"id", c.id},
                                 {"type", ChunkTypeName(c.id)},
                                 {"name", c.name},
                                 {"version", c.version},
                                 {"length", c.length},
                                 {"nextOffset", c.nextOffset},
                                 {"crc", c.hasCrc ? (c.crcGood ? "good" : "bad") : "none"}});
      }
    }
    PrintJson(out);
    return kExitOk;
  }
  if (!chain) {
    std::printf("%s: plain data, %llu bytes\n", file.c_str(), static_cast<unsigned long long>(view.fileLength));
    return kExitOk;
  }
  // crcsOk chooses between the chunked and DAMAGED labels; the chunk count and file length follow.
  std::printf("%s: %s, %zu chunks, %llu bytes\n", file.c_str(), view.crcsOk ? "chunked image" : "DAMAGED image",
              view.chunks.size(), static_cast<unsigned long long>(view.fileLength));
  std::printf("%-10s %-10s %-9s %-15s %-15s %-10s %-10s %s\n", "Offset", "Id", "Type", "Name", "Version", "Length",
              "Next", "CRC");
  for (const auto& c : view.chunks) {
    std::printf("0x%08llX 0x%08X %-9s %-15s %-15s 0x%08X 0x%08X %s\n", static_cast<unsigned long long>(c.offset),
                c.id, ChunkTypeName(c.id), c.name.c_str(), c.version.c_str(), c.length, c.nextOffset,
                c.hasCrc ? (c.crcGood ? "good" : "BAD") : "none (NCRC)");
  }
  return kExitOk;
}

}  // namespace upg::cli
