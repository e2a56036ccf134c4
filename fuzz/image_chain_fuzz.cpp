// An image file is whatever the user picked: the chain walk, the chunk
// lookup and the structural view must stay inside the file and agree with
// each other.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "image/chunk_table.h"
#include "image/image_file.h"

namespace {

// The ids the plans look up, plus one no image holds.
constexpr uint32_t kWantedIds[] = {upg::kBootChunkId, 0x01FE0000, upg::kUserDbChunkId, upg::kCasKeyChunkId,
                                   0x02FD0200, 0x12345678};

// One in-memory file reused for every input: the image code opens files by
// path, and /proc/self/fd/N names a memfd like any regular file.
int ImageFd() {
  static const int fd = memfd_create("image", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace upg;
  const int fd = ImageFd();
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const bool verified = VerifyImageFile(path);
  const ImageView view = InspectImage(path);
  FUZZ_CHECK(view.readable);
  FUZZ_CHECK(view.fileLength == size);
  // A file that passes the strict check also passes the structural one.
  if (verified) FUZZ_CHECK(view.structureOk && view.crcsOk && view.chunks.size() >= 2);
  for (const auto& c : view.chunks) FUZZ_CHECK(c.offset + kChunkHeaderSize <= size);

  for (uint32_t id : kWantedIds) {
    uint32_t offset = 0, length = 0;
    uint8_t bootVersion[16] = {};
    if (FindChunkInImage(path, id, &offset, &length, bootVersion)) {
      // The plan copies exactly this range out of the file.
      FUZZ_CHECK(uint64_t{offset} + length <= size);
      FUZZ_CHECK(length >= 16);
    }
  }
  return 0;
}
