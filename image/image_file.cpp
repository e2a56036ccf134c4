// The image checks built on the chain walk: is this file a chunked image,
// where is a given chunk in it, and what does its chain look like.
#include "image/image_file.h"

#include <cstring>

#include "image/chunk_chain.h"
#include "image/chunk_table.h"

namespace upg {


bool VerifyImageFile(const std::string& path) {
  const ChainWalk walk = WalkChunkChain(path, CrcPolicy::Require, nullptr);
  // One chunk alone is not a chunked image: it is plain data that happens
  // to start like a header.
  return walk.complete && walk.chunks >= 2;
}

bool FindChunkInImage(const std::string& path, uint32_t wantedId, uint32_t* offset,
                      uint32_t* size, uint8_t bootVersion[16]) {
  bool found = false;
  uint64_t foundOffset = 0;
  uint64_t foundSize = 0;
  const ChainWalk walk = WalkChunkChain(path, CrcPolicy::Require, [&](const ChainChunk& c) {
    if (c.id == kBootChunkId && bootVersion != nullptr) {
      std::memcpy(bootVersion, c.header + kVersionAt, kFieldSize);
    }
    if (c.id == wantedId) {
      found = true;  // a later chunk with the same id wins
      foundOffset = c.offset;
      // The user database is written without the room after it.
      if (c.id == kUserDbChunkId || c.nextOffset == 0) {
        foundSize = uint64_t{c.length} + 16;
      } else {
        foundSize = c.nextOffset;
      }
    }
  });
  if (!walk.complete || !found) return false;
  // The plan copies size bytes from the file into the box. An NCRC chunk is
  // not checked against the file's end by the walk, and its length + 16 could
  // even wrap; such a chunk must never be taken.
  if (foundOffset + foundSize > walk.fileLength) return false;
  if (offset) *offset = static_cast<uint32_t>(foundOffset);
  if (size) *size = static_cast<uint32_t>(foundSize);
  return true;
}

ImageView InspectImage(const std::string& path) {
  ImageView view;
  bool crcsOk = true;
  const ChainWalk walk = WalkChunkChain(path, CrcPolicy::Report, [&](const ChainChunk& c) {
    ImageChunkView v;
    v.offset = c.offset;
    v.id = c.id;
    v.length = c.length;
    v.nextOffset = c.nextOffset;
    v.crc = c.crc;
    v.name = FieldText(c.header + kNameAt);
    v.version = FieldText(c.header + kVersionAt);
    v.extraText = FieldText(c.header + kExtraTextAt);
    v.hasCrc = c.hasCrc;
    v.crcGood = c.crcGood;
    v.dataInside = c.dataInside;
    if (c.hasCrc && !c.crcGood) crcsOk = false;
    view.chunks.push_back(std::move(v));
  });
  view.readable = walk.opened;
  view.error = walk.error;
  view.fileLength = walk.fileLength;
  view.structureOk = walk.complete;
  view.crcsOk = walk.complete && crcsOk;
  return view;
}

}  // namespace upg
