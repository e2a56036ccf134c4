/*
 * Turns `VerifyPlan`'s results into output, looking up each chunk's name in `targetChunkTable` by
 * index. `ReportVerify` prints one note or error line per chunk and returns 1 when any chunk is
 * not a full match. `VerifyJson` builds the same outcome as a JSON array.
 */
#include "cli/verify_report.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "image/chunk_table.h"

namespace upg::cli {

int ReportVerify(const std::vector<ChunkVerify>& results, Console& console) {
  int status = kExitOk;
  for (const ChunkVerify& v : results) {
    const std::string name = FieldText(targetChunkTable.chunks[v.index].name);
    char text[200];
    // An entry whose build or dump failed has both flags false, so it prints as DIFFERS at byte 0.
    if (v.headerMatches && v.dataMatches) {
      std::snprintf(text, sizeof text, "Verify chunk %s: OK (%u bytes, CRC-32 0x%08X)", name.c_str(), v.size,
                    v.crc32);
      console.note(text);
      continue;
    }
    // Every chunk is still reported after the first difference.
    status = kExitBoxFailed;
    std::snprintf(text, sizeof text, "Verify chunk %s: DIFFERS (header %s, data %s; first difference at byte %llu)",
                  name.c_str(), v.headerMatches ? "matches" : "differs", v.dataMatches ? "matches" : "differs",
                  static_cast<unsigned long long>(v.firstDifference));
    console.error(text);
  }
  return status;
}

nlohmann::json VerifyJson(const std::vector<ChunkVerify>& results) {
  nlohmann::json list = nlohmann::json::array();
  for (const ChunkVerify& v : results) {
    const bool same = v.headerMatches && v.dataMatches;
    nlohmann::json item = {{"index", v.index},
                           {"name", FieldText(targetChunkTable.chunks[v.index].name)},
                           {"result", v.result},
                           {"outcome", v.result != 0 ? "failed" : same ? "matches" : "differs"}};
    // Size, CRC and the match flags are only meaningful after a successful dump, so they appear
    // only then.
    if (v.result == 0) {
      item["size"] = v.size;
      item["crc32"] = v.crc32;
      item["headerMatches"] = v.headerMatches;
      item["dataMatches"] = v.dataMatches;
      // Present only when something differs.
      if (!same) item["firstDifference"] = v.firstDifference;
    }
    list.push_back(item);
  }
  return list;
}

}  // namespace upg::cli
