#pragma once
// End-to-end tests: the real upgrade-cli against a real box-sim process,
// through the real serial layer (a pseudo-terminal). Fixtures come from
// box-sim's own make-fixtures and from data the tests make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image/chunk_table.h"
#include "image/file_entry.h"
#include "jobs/chunk_builder.h"
#include "link/byte_order.h"
#include "tests/e2e/cli_process.h"
#include "tests/support/sim_process.h"

namespace upg::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Bytes that LZMA cannot shrink (download sent unpacked) or that it can.
inline Bytes Noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return out;
}
inline Bytes Text(size_t n) {
  const std::string words = "firmware block for the set-top box; ";
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(words[i % words.size()]);
  return out;
}

// The box's chunk table as the box reports it, read from a flash image.
inline TargetChunkTable TableFromFlash(const Bytes& flash) {
  Bytes reply = {5, 0};
  size_t at = 0;
  for (int k = 0; k < kMaxChunks && at + kChunkHeaderSize <= flash.size(); ++k) {
    reply.insert(reply.end(), flash.begin() + long(at), flash.begin() + long(at + kChunkHeaderSize));
    const uint32_t next = GetBe32(&flash[at + 8]);
    if (next == 0) break;
    at += next;
  }
  TargetChunkTable table;
  ParseChunkList(reply.data(), uint32_t(reply.size()), table);
  return table;
}

inline uint32_t ChunkOffset(const TargetChunkTable& table, uint32_t i) {
  uint32_t offset = 0;
  for (uint32_t k = 0; k < i; ++k) offset += ChunkSpan(table.chunks[k]);
  return offset;
}

// The flash after an upgrade that writes `entries` (chunk index -> entry):
// every other byte stays as it was.
inline Bytes ExpectedFlash(const Bytes& before, const std::map<uint32_t, FileEntry>& entries) {
  const TargetChunkTable table = TableFromFlash(before);
  Bytes after = before;
  for (const auto& [i, entry] : entries) {
    Bytes chunk;
    EXPECT_EQ(BuildChunk(table.chunks[i], entry, chunk), 0) << entry.path;
    std::copy(chunk.begin(), chunk.end(), after.begin() + ChunkOffset(table, i));
  }
  return after;
}

// Where two flash images first differ, for a readable failure.
inline std::string FirstDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return "first difference at 0x" + [&] {
      char t[24];  // 16 hex digits of a 64-bit offset and the terminator
      std::snprintf(t, sizeof t, "%zX", i);
      return std::string(t);
    }();
  }
  return "none";
}

class E2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = std::filesystem::temp_directory_path() /
                ("upgrade-e2e-fixtures-" + std::to_string(std::hash<std::string>{}(UPGRADE_CLI_PATH)) + "-" +
                 std::to_string(::getpid()));
    std::filesystem::create_directories(fixtures_);
    const std::string command = BoxSimPath() + " make-fixtures " + fixtures_.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(fixtures_); }

  void SetUp() override {
    work = std::filesystem::temp_directory_path() /
           ("upgrade-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
  }
  void TearDown() override { std::filesystem::remove_all(work); }

  static std::string Fixture(const std::string& name) { return (fixtures_ / name).string(); }
  std::string Work(const std::string& name) const { return (work / name).string(); }

  // Connection options for a running sim; the settings file is one that does
  // not exist, so the user's own settings never leak into a test.
  std::vector<std::string> Args(const SimProcess& sim, std::vector<std::string> args) const {
    args.insert(args.end(), {"--device", sim.device(), "--config", Work("Upgrade.ini")});
    return args;
  }

  std::filesystem::path work;
  static inline std::filesystem::path fixtures_;
};

}  // namespace upg::test
