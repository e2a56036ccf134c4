/*
 * Turns --chunk arguments and chunk keys into entries of targetChunkTable, and names those entries
 * for people and files. SplitChunkArg cuts LABEL_OR_ID=FILE apart. ResolveChunk then matches the
 * key against each chunk's offered label, case-insensitively, or against its hex id, and returns
 * either the table index or an exit status with a message. OfferedLabel and ChunkTypeName give the
 * names the select page and JSON use, and DumpFileName builds a file name that sorts by table
 * index.
 */
#include "station/chunk_args.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "jobs/chunk_builder.h"
#include "jobs/session.h"
#include "station/exit_status.h"

namespace upg::cli {

namespace {

// Case-insensitive equality; the size check comes first so std::equal never reads past the end of
// b.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Accepts at most 8 hex digits, with or without 0x, so the value always fits 32 bits: "0x1A" gives
// 26, while "0x" alone keeps its x and fails the digit check.
std::optional<uint32_t> ParseHexId(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

std::string Hex(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}


}  // namespace

// Only the first '=' splits, so "Software=a=b.bin" keeps "a=b.bin" as the path.
std::optional<ChunkArg> SplitChunkArg(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return std::nullopt;
  return ChunkArg{text.substr(0, eq), text.substr(eq + 1)};
}

std::string OfferedLabel(const ChunkInfo& chunk) {
  switch (ChunkTypeOf(chunk.id)) {
    case ChunkType::Software:
      return "Software";
    case ChunkType::UserDb:
      return "Channel List";
    default:
      return chunk.id == kCasKeyChunkId ? "Cas-Key" : "";
  }
}

const char* ChunkTypeName(uint32_t id) {
  switch (ChunkTypeOf(id)) {
    case ChunkType::Boot:
      return "Boot";
    case ChunkType::Logo:
      return "Logo";
    case ChunkType::DefaultDb:
      return "DefaultDb";
    case ChunkType::UserDb:
      return "UserDb";
    case ChunkType::Software:
      return "Software";
    default:
      return "None";
  }
}

ChunkChoice ResolveChunk(const std::string& key, bool forWriting, bool force) {
  ChunkChoice choice;
  std::vector<uint32_t> found;
  const std::optional<uint32_t> id = ParseHexId(key);
  std::vector<uint32_t> hidden;
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    const ChunkInfo& chunk = targetChunkTable.chunks[i];
    const bool byLabel = SameText(OfferedLabel(chunk), key);
    if (!byLabel && !(id && chunk.id == *id)) continue;
    // A label names the rows the select page shows; a hidden chunk only
    // counts when nothing else carries the label, so it can be refused by name.
    (byLabel && forWriting && chunk.hidden != 0 ? hidden : found).push_back(i);
  }
  // Example: when writing, a "Software" key that matches one shown and one hidden chunk picks the
  // shown one. When it matches only a hidden chunk, that chunk is picked here so the check below
  // can refuse it by name. A hidden chunk named by its id goes straight into found.
  if (found.empty()) found = hidden;
  if (found.empty()) {
    choice.exitStatus = kExitUsage;
    choice.message = "the box has no " + std::string(forWriting ? "offered " : "") + "chunk named \"" + key + "\"";
    return choice;
  }
  // Two or more matches are never chosen between; the message lists each id so the user can give
  // one.
  if (found.size() > 1) {
    choice.exitStatus = kExitUsage;
    choice.message = "\"" + key + "\" names " + std::to_string(found.size()) + " chunks; give the chunk id";
    for (uint32_t i : found) choice.message += " " + Hex(targetChunkTable.chunks[i].id);
    return choice;
  }
  choice.index = found.front();
  const ChunkInfo& chunk = targetChunkTable.chunks[choice.index];
  if (choice.index + 2 >= uint32_t(kFileEntryCount)) {
    choice.exitStatus = kExitUsage;
    choice.message = "chunk " + std::to_string(choice.index) + " is beyond the chunks a file can be given for";
    return choice;
  }
  // On this refusal the index stays set alongside the exit status.
  if (forWriting && !force && (OfferedLabel(chunk).empty() || chunk.hidden != 0)) {
    // As on the select page: only Software, Channel List and Cas-Key rows,
    // and never a chunk the settings hide. --force is the technician's
    // deliberate way past this.
    choice.exitStatus = kExitFileRefused;
    choice.message = "chunk " + Hex(chunk.id) + " (" + FieldText(chunk.name) + ") is " +
                     (chunk.hidden != 0 ? "hidden by ChunkMask" : "not offered for writing") +
                     "; use --force to write it anyway";
  }
  return choice;
}

std::vector<uint32_t> ChunksWithFiles() {
  std::vector<uint32_t> chunks;
  for (uint32_t i = 0; i < TableChunkCount(); ++i) {
    if (ChunkHasFile(i)) chunks.push_back(i);
  }
  return chunks;
}

std::string DumpFileName(uint32_t index, const ChunkInfo& chunk) {
  std::string name = FieldText(chunk.name);
  // Chunk names come from the box: keep them to characters every file system takes.
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_' && c != '.') c = '_';
  }
  // ".cfg" becomes "chunk.cfg" and an empty name becomes "chunk", so no dump is a hidden or
  // nameless file.
  if (name.empty() || name[0] == '.') name = "chunk" + name;
  char text[64];
  // Index 0 with id 0xE3000010 gives "00-e3000010-". The id is lowercase here, unlike Hex.
  std::snprintf(text, sizeof text, "%02u-%08x-", index, chunk.id);
  return text + name + ".bin";
}

}  // namespace upg::cli
