/*
 * Fills the session's file entries for the box's chunks from --image and --chunk, and records
 * every outcome. AssignFiles clears the entries. When an image is given, it first checks that the
 * image is a chunked image, then offers it to each chunk that has an offered label, is not hidden
 * and has an entry. It then resolves each LABEL_OR_ID=FILE argument to a chunk index. Both paths
 * go through AssignOne, which runs MatchFileToChunk, appends a JSON item to report, prints a line
 * and returns a status. The first failing status is kept while later files are still tried; a
 * usage error ends at once.
 */
#include "cli/file_assignment.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "image/chunk_table.h"
#include "image/image_file.h"
#include "image/matching.h"
#include "jobs/chunk_builder.h"
#include "jobs/session.h"
#include "station/chunk_args.h"

namespace upg::cli {

namespace {

// Compared with the match message to tell "chunk not in this file" apart from other refusals; the
// skip only happens if this text equals what MatchFileToChunk sets.
constexpr char kNotInImage[] = "could not find corresponding chunk.";

// Eight uppercase hex digits: 4096 gives "0x00001000".
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

const char* OutcomeName(MatchOutcome outcome) {
  switch (outcome) {
    case MatchOutcome::Accepted:
      return "accepted";
    case MatchOutcome::EmptyFile:
      return "empty";
    case MatchOutcome::DamagedImage:
      return "damaged";
    // Refused and any other outcome both map to "refused".
    default:
      return "refused";
  }
}

// One file for one chunk; 0 or the exit status.
int AssignOne(const std::string& key, uint32_t i, const std::string& path, const AssignRequest& request,
              Console& console, nlohmann::json& report, bool quietIfMissing, bool* skipped) {
  UpgradeContext& context = *UpgradeContext::Instance();
  const ChunkInfo& chunk = targetChunkTable.chunks[i];
  FileEntry& entry = *EntryForChunk(i);
  // MatchFileToChunk fills entry; the Accepted branch reads its fromImage, offset and length back.
  const MatchResult match =
      MatchFileToChunk(i, path, request.operateMode, context.bootVersion, entry, request.force);
  // For --image, a chunk the image does not hold is skipped silently and counts neither as filled
  // nor as refused; other refusals are still reported.
  if (quietIfMissing && match.outcome == MatchOutcome::Refused && match.message == kNotInImage) {
    *skipped = true;
    return kExitOk;
  }
  nlohmann::json item = {{"key", key},
                         {"file", path},
                         {"index", i},
                         {"id", chunk.id},
                         {"name", FieldText(chunk.name)},
                         {"outcome", OutcomeName(match.outcome)}};
  std::string line = key + "=" + path + ": ";
  int status = kExitOk;
  switch (match.outcome) {
    case MatchOutcome::Accepted:
      item["fromImage"] = entry.fromImage != 0;
      item["fileOffset"] = entry.fileOffset;
      item["dataLength"] = entry.dataLength;
      // In dump mode the file is the destination, so the line names the chunk read instead of
      // sizes.
      if (request.operateMode == 1) {
        line += "dump of chunk " + std::to_string(i) + " (" + FieldText(chunk.name) + ")";
      } else if (entry.fromImage != 0) {
        line += "accepted, image chunk at offset " + Hex(entry.fileOffset) + ", " +
                std::to_string(entry.dataLength) + " bytes, for chunk " + std::to_string(i) + " (" +
                FieldText(chunk.name) + ", room " + Hex(ChunkSpan(chunk)) + ")";
      } else {
        line += "accepted, plain data of " + std::to_string(entry.dataLength) + " bytes for chunk " +
                std::to_string(i) + " (" + FieldText(chunk.name) + ", room " + Hex(ChunkSpan(chunk)) + ")";
      }
      console.note(line);
      break;
    case MatchOutcome::EmptyFile:
      // The wizard does nothing here; a script needs to hear why nothing happens.
      item["message"] = "file is empty";
      console.error(line + "file is empty");
      status = kExitFileRefused;
      break;
    case MatchOutcome::DamagedImage: {
      // The message ends with the wizard's Yes/No question; the CLI's answer is --force.
      std::string message = match.message.substr(0, match.message.find('\n'));
      message += " Refused; use --force to write it as plain data.";
      item["message"] = message;
      console.error(line + message);
      status = kExitFileRefused;
      break;
    }
    case MatchOutcome::Refused:
      item["message"] = match.message;
      console.error(line + match.message);
      status = kExitFileRefused;
      break;
  }
  // Every file that is not skipped adds one item, refusals included.
  report.push_back(item);
  return status;
}

}  // namespace

int AssignFiles(const AssignRequest& request, Console& console, nlohmann::json& report) {
  UpgradeContext& context = *UpgradeContext::Instance();
  // The mode goes into the shared context as well as into each match. Entries from any earlier
  // call are cleared before filling.
  context.operateMode = request.operateMode;
  context.ResetEntries();
  report = nlohmann::json::array();
  int status = kExitOk;

  if (!request.image.empty()) {
    // A plain file would "fit" every offered chunk as data: only a real
    // chain may fill chunks by their ids.
    if (!VerifyImageFile(request.image)) {
      console.error("--image " + request.image + ": not a valid chunked image (see: upgrade-cli image FILE)");
      return kExitFileRefused;
    }
    int filled = 0;
    for (uint32_t i = 0; i < TableChunkCount(); ++i) {
      const ChunkInfo& chunk = targetChunkTable.chunks[i];
      if (OfferedLabel(chunk).empty() || chunk.hidden != 0 || EntryForChunk(i) == nullptr) continue;
      bool skipped = false;
      const int s = AssignOne(OfferedLabel(chunk), i, request.image, request, console, report, true, &skipped);
      // The first failure wins, and a refused chunk does not stop the rest of the image being
      // tried.
      if (s != kExitOk && status == kExitOk) status = s;
      if (s == kExitOk && !skipped) ++filled;
    }
    // Applies only when nothing failed: an image that filled no offered chunk is refused. If some
    // chunk was refused, that status stands instead.
    if (filled == 0 && status == kExitOk) {
      console.error("--image " + request.image + ": holds none of the chunks the box offers for writing");
      return kExitFileRefused;
    }
  }

  for (const std::string& text : request.chunkArgs) {
    const auto arg = SplitChunkArg(text);
    if (!arg) {
      console.error("--chunk " + text + ": expected LABEL_OR_ID=FILE");
      return kExitUsage;
    }
    const ChunkChoice choice = ResolveChunk(arg->key, request.operateMode == 0, request.force);
    if (choice.exitStatus != kExitOk) {
      console.error("--chunk " + text + ": " + choice.message);
      // A usage error from resolving ends the call. Other refusals are reported and the loop moves
      // on to the next argument.
      if (choice.exitStatus == kExitUsage) return kExitUsage;
      report.push_back({{"key", arg->key}, {"file", arg->path}, {"outcome", "refused"}, {"message", choice.message}});
      if (status == kExitOk) status = choice.exitStatus;
      continue;
    }
    bool skipped = false;
    // quietIfMissing is false here: a chunk named explicitly but absent from the file is a
    // reported refusal.
    const int s = AssignOne(arg->key, choice.index, arg->path, request, console, report, false, &skipped);
    if (s != kExitOk && status == kExitOk) status = s;
  }
  return status;
}

}  // namespace upg::cli
