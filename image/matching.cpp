// Matching a chosen file against one of the box's chunks: a plain file must
// fit the chunk's room with a header in front; a chunked image must hold a
// chunk with the same id that fits and must be built for the box's boot code.
#include "image/matching.h"

#include <cstdio>
#include <cstring>

#include "image/chunk_table.h"
#include "image/image_file.h"
#include "link/file_access.h"

namespace upg {

namespace {

// Only the first 8 bytes of the boot version decide compatibility.
constexpr size_t kBootVersionCompared = 8;

std::string Format(const char* format, uint32_t value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

MatchResult Refuse(std::string message) {
  return MatchResult{MatchOutcome::Refused, std::move(message)};
}

// The file's length, or a refusal saying why it cannot be used. The plan
// reads the file again later, by offset: only a regular file will do.
bool OpenForLength(const std::string& path, uint64_t* length, std::string* why) {
  const InputFile file(path);
  if (!file.isOpen()) {
    *why = "Cannot open file \"" + path + "\": " + file.error();
    return false;
  }
  *length = file.length();
  return true;
}

// Message for an image whose chain holds but whose CRC does not, or empty
// when the file does not look like such an image.
std::string DamagedImageMessage(const std::string& path) {
  const ImageView view = InspectImage(path);
  if (!view.structureOk || view.chunks.size() < 2 || view.crcsOk) return {};
  for (const auto& c : view.chunks) {
    if (c.hasCrc && !c.crcGood) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "The file looks like a damaged image: the CRC of chunk 0x%08X (%s) does not "
                    "match.\nWrite it as plain data anyway?",
                    c.id, c.name.c_str());
      return text;
    }
  }
  return {};
}

}  // namespace

MatchResult MatchFileToChunk(uint32_t i, const std::string& path, uint32_t operateMode,
                             const uint8_t bootVersion[16], FileEntry& entry,
                             bool acceptDamagedAsPlain) {
  // In a dump the path names the file to be written; it need not exist yet.
  if (operateMode == 1) {
    entry.path = path;
    return MatchResult{MatchOutcome::Accepted, {}};
  }
  if (i >= targetChunkTable.chunkCount || i >= static_cast<uint32_t>(kMaxChunks)) {
    return Refuse(Format("The box has no chunk %u.", i));
  }
  const ChunkInfo& chunk = targetChunkTable.chunks[i];

  uint64_t fileLength = 0;
  std::string why;
  if (!OpenForLength(path, &fileLength, &why)) return Refuse(why);
  if (fileLength == 0) return MatchResult{MatchOutcome::EmptyFile, {}};

  const uint32_t room = ChunkSpan(chunk);

  if (!VerifyImageFile(path)) {
    // A chain whose structure holds and only a CRC fails is a damaged image;
    // written whole into one chunk it would break the box.
    if (!acceptDamagedAsPlain) {
      std::string damaged = DamagedImageMessage(path);
      if (!damaged.empty()) return MatchResult{MatchOutcome::DamagedImage, std::move(damaged)};
    }
    // Plain data: the plan puts a 128-byte header in front of it.
    if (fileLength + kChunkHeaderSize > room) {
      return Refuse(Format("Select File large than Slave chunk size \n Chunk size: 0x%08X", room));
    }
    entry = FileEntry{path, 0, static_cast<uint32_t>(fileLength), 0};
    return MatchResult{MatchOutcome::Accepted, {}};
  }

  uint8_t imageBoot[16];
  std::memset(imageBoot, 0xFF, sizeof imageBoot);
  uint32_t offset = 0;
  uint32_t size = 0;
  if (!FindChunkInImage(path, chunk.id, &offset, &size, imageBoot)) {
    return Refuse("could not find corresponding chunk.");
  }
  if (size > room) {
    return Refuse(
        Format("Select bin File chunk size large than Slave chunk size \n Chunk size: 0x%08X", room));
  }
  // Compared as they are: a version padded with zeros differs from the same
  // text padded with 0xFF, as the box's boot code sees it.
  static const uint8_t kNoVersion[16] = {};
  const uint8_t* boxBoot = bootVersion ? bootVersion : kNoVersion;
  if (std::memcmp(boxBoot, imageBoot, kBootVersionCompared) != 0) {
    return Refuse("Bootloader version not compatible.");
  }
  entry = FileEntry{path, offset, size, 1};
  return MatchResult{MatchOutcome::Accepted, {}};
}

}  // namespace upg
