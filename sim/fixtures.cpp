/*
 * Writes a fixture directory. It creates the directory, builds every file in memory from the flash
 * layout helpers, and writes the files one by one with WriteFileAtomic. The first write that fails
 * stops the run with an error naming its path, and files already written stay in place. Flash
 * images come from the three plans, and each update image joins a boot, a software and a user
 * database chunk.
 */
#include "sim/fixtures.h"

#include <filesystem>

#include "sim/box_state.h"
#include "sim/flash_layout.h"

namespace upg::sim {
namespace {

// Sizes of the sample data files; each fits its chunk's room in the default
// flash (room = span minus the 128-byte header).
constexpr uint32_t kSoftwareData = 0xC000;
constexpr uint32_t kChannelListData = 0x1800;
// An example of the fit: 0xF00 is 3840 bytes, and with the 128-byte header it is 3968, under the
// default Cas-Key span of 0x1000 (4096).
constexpr uint32_t kCasKeyData = 0xF00;

constexpr const char* kOtherBootVersion = "BL-3.00";

// Boot + software + user database, laid out with the default flash's spans.
Bytes MakeImage(const std::string& bootVersion, bool breakOneCrc) {
  FlashPlan plan = DefaultPlan(bootVersion);
  // The spans come from the plan, so the image's boot and software chunks are padded as in the
  // default flash, and each one's next offset equals its span.
  uint32_t bootSpan = 0, swSpan = 0;
  for (const auto& c : plan.chunks) {
    if (c.id == kBootId) bootSpan = c.span;
    if (c.id == kSoftwareId) swSpan = c.span;
  }
  Bytes image = BuildChunk(kBootId, "Boot", bootVersion, MakeContent(Content::Code, 0x2000, 11), bootSpan, true,
                           bootSpan);
  Bytes sw = BuildChunk(kSoftwareId, "Software", "SW-3.1.0", MakeContent(Content::Code, kSoftwareData, 12), swSpan,
                        true, swSpan);
  // The flip comes after BuildChunk wrote the CRC: offset 228 is payload byte 100, past the
  // 128-byte header.
  if (breakOneCrc) sw[128 + 100] ^= 0x01;  // payload no longer matches its CRC
  // The user database comes last, with a next offset of 0, no CRC and no room given, and with
  // version DB-1.3 where the default flash has DB-1.2.
  Bytes db = BuildChunk(kUserDbId, "UserDB", "DB-1.3", MakeContent(Content::Table, kChannelListData, 13), 0, false);
  image.insert(image.end(), sw.begin(), sw.end());
  image.insert(image.end(), db.begin(), db.end());
  return image;
}

const char* const kReadme =
    "Fixtures written by box-sim make-fixtures (all content is generated).\n"
    "\n"
    "flash-default.bin   the flash box-sim starts with when given no --flash: 2 MiB\n"
    "                    (size code 5), boot \"BL-2.10\" 0x4000, logo 0x4000, default\n"
    "                    database 0x4000, user database 0x2000, software 0x10000,\n"
    "                    Cas-Key 0x1000 (last chunk), rest erased.\n"
    "flash-small.bin     512 KiB (size code 1) with chunks of a few KiB for fast\n"
    "                    tests; the Cas-Key chunk is 519 bytes, so a dump of it ends\n"
    "                    in a packet shorter than 12 bytes.\n"
    "flash-large.bin     2 MiB with about 1 MiB of software, for benchmarks.\n"
    "software.bin        plain data for \"Software\" (49152 bytes, firmware-like).\n"
    "channel-list.udf    plain data for \"Channel List\" (6144 bytes).\n"
    "cas-key.bin         plain data for \"Cas-Key\" (3840 bytes).\n"
    "update-image.bin    chunked image: boot (\"BL-2.10\", same as the default\n"
    "                    flash, so it is accepted), software, user database.\n"
    "update-image-other-boot.bin  the same built for boot \"BL-3.00\" (refused).\n"
    "update-image-damaged.bin     the same with one byte of the software payload\n"
    "                    changed, so its CRC does not hold (damaged).\n";

}  // namespace

bool MakeFixtures(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  Bytes readme;
  AppendText(readme, kReadme);
  // Everything is built before the first write. The plain data files use seeds 21 to 23, which are
  // not the seeds of the image's payloads.
  const std::pair<const char*, Bytes> files[] = {
      {"flash-default.bin", BuildFlash(DefaultPlan(kDefaultBootVersion))},
      {"flash-small.bin", BuildFlash(SmallPlan(kDefaultBootVersion))},
      {"flash-large.bin", BuildFlash(LargePlan(kDefaultBootVersion))},
      {"software.bin", MakeContent(Content::Code, kSoftwareData, 21)},
      {"channel-list.udf", MakeContent(Content::Table, kChannelListData, 22)},
      {"cas-key.bin", MakeContent(Content::Keys, kCasKeyData, 23)},
      {"update-image.bin", MakeImage(kDefaultBootVersion, false)},
      {"update-image-other-boot.bin", MakeImage(kOtherBootVersion, false)},
      {"update-image-damaged.bin", MakeImage(kDefaultBootVersion, true)},
      {"README.txt", readme},
  };
  for (const auto& [name, data] : files) {
    std::string path = (std::filesystem::path(dir) / name).string();
    if (!WriteFileAtomic(path, data)) {
      error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace upg::sim
