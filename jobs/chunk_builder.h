#pragma once
// The bytes an upgrade writes into one chunk of the box, built in one place
// for the upgrade plan and for the CLI's verify, which compares the box with
// what an upgrade would have written.
#include <cstdint>
#include <string>
#include <vector>

#include "image/chunk_table.h"
#include "image/file_entry.h"
#include "link/result_codes.h"

namespace upg {

// The result of a plan entry that does not fit its chunk: "Read file data
// error!", since the file cannot deliver data the chunk can take.
constexpr ResultCode kEntryDoesNotFit = rc::kReadFileError;

// The entry for chunk i of the table (entry 2 + i), or nullptr when the
// array has none for it.
FileEntry* EntryForChunk(uint32_t i);
// True when chunk i has a file chosen.
bool ChunkHasFile(uint32_t i);

// Whether the entry's data (and the header the plan puts in front of plain
// data) fits chunk i's span. On false, why says so in a log line's words.
bool EntryFitsChunk(const ChunkInfo& chunk, const FileEntry& entry, std::string* why);

// Builds exactly the span of `chunk` from `entry`: an image chunk keeps its
// own header except bytes 8..11 (the box's nextOffset); plain data gets a
// header made from the box's chunk, with length and CRC filled in unless the
// chunk is "NCRC"; 0xFF fills the rest. 0, 36, 37 or 39.
ResultCode BuildChunk(const ChunkInfo& chunk, const FileEntry& entry, std::vector<uint8_t>& out);

// The second number of "move" for a chunk the upgrade keeps: the box places
// the user database itself, so it gets 0; every other chunk its nextOffset.
uint32_t MoveSecondNumber(const ChunkInfo& chunk);

}  // namespace upg
