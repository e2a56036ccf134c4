// The cache must save packings without ever changing what goes to the box:
// whatever it hands out is the stream a fresh packing of the same data gives.
#include "compress/pack_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "compress/pack.h"

namespace upg {
namespace {

// Builds n bytes from a 25-character line, with each byte raised by (i / 512 + variant) % 5. The
// data packs well, and another variant gives other bytes of the same size. For example, i = 1024
// with variant 1 adds (2 + 1) % 5 = 3.
std::vector<uint8_t> Text(size_t n, int variant) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>("ldr r2, [r3]; mov r0, r1\n"[i % 25] + (i / 512 + variant) % 5);
  return bytes;
}

// The fixed seed makes every call return the same bytes, so a second call can find the first
// call's entry, and random bytes are not expected to pack.
std::vector<uint8_t> Random(size_t n) {
  std::mt19937 gen(7);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

class PackCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder, and
    // the removal clears what an aborted earlier run left, so each test starts with no files.
    dir_ = std::filesystem::temp_directory_path() / ("pack-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    SetPackCacheDir(dir_.string());
  }
  void TearDown() override {
    // An empty path turns the cache off, which the last test relies on; it is set before the
    // folder is removed.
    SetPackCacheDir("");
    std::filesystem::remove_all(dir_);
  }
  // Lists only the folder's top level; the tests count the .lzma files to see how many packed
  // streams were stored.
  std::vector<std::filesystem::path> Files(const std::string& extension) const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().extension() == extension) found.push_back(e.path());
    return found;
  }
  // The use counters are not reset between tests, so each test takes a snapshot and looks only at
  // the difference since then.
  PackCacheCounts Since(PackCacheCounts before) const {
    const PackCacheCounts now = PackCacheUse();
    return {now.packed - before.packed, now.reused - before.reused};
  }
  std::filesystem::path dir_;
};

TEST_F(PackCache, SecondPackingOfTheSameDataIsTakenFromTheFolder) {
  const auto data = Text(60000, 0);
  std::vector<uint8_t> fresh;
  // The reference is packed directly and before the snapshot, so only the two cached calls are
  // counted: the first packs and stores, the second reads the file.
  ASSERT_EQ(PackForTransfer(data.data(), data.size(), fresh), rc::kSuccess);

  const PackCacheCounts before = PackCacheUse();
  std::vector<uint8_t> first, second;
  ASSERT_EQ(PackThroughCache(data.data(), data.size(), first), rc::kSuccess);
  ASSERT_EQ(PackThroughCache(data.data(), data.size(), second), rc::kSuccess);
  EXPECT_EQ(first, fresh);
  EXPECT_EQ(second, fresh);
  const PackCacheCounts used = Since(before);
  EXPECT_EQ(used.packed, 1u);
  EXPECT_EQ(used.reused, 1u);
  EXPECT_EQ(Files(".lzma").size(), 1u);
}

TEST_F(PackCache, OtherDataOfTheSameSizeIsPackedAfresh) {
  const auto a = Text(60000, 0);
  const auto b = Text(60000, 1);
  std::vector<uint8_t> outA, outB, freshB;
  // The same size with other bytes: the stream of a must not be handed out for b, and each gets
  // its own file.
  ASSERT_EQ(PackThroughCache(a.data(), a.size(), outA), rc::kSuccess);
  const PackCacheCounts before = PackCacheUse();
  ASSERT_EQ(PackThroughCache(b.data(), b.size(), outB), rc::kSuccess);
  ASSERT_EQ(PackForTransfer(b.data(), b.size(), freshB), rc::kSuccess);
  EXPECT_EQ(outB, freshB);
  EXPECT_EQ(Since(before).packed, 1u);
  EXPECT_EQ(Files(".lzma").size(), 2u);
}

// A cache file changed on disk (a bad sector, a hand edit, a stream of other
// data under the key) must cost a packing, never send the box other data.
TEST_F(PackCache, ADamagedOrForeignStreamIsPackedAgain) {
  const auto data = Text(60000, 0);
  const auto other = Text(60000, 2);
  std::vector<uint8_t> fresh, otherPacked;
  ASSERT_EQ(PackForTransfer(data.data(), data.size(), fresh), rc::kSuccess);
  ASSERT_EQ(PackForTransfer(other.data(), other.size(), otherPacked), rc::kSuccess);
  struct Case {
    const char* what;
    std::vector<uint8_t> contents;
  };
  // The four contents written over the stored file are the right stream with bit 0x40 flipped in
  // its middle byte, its first half only, a valid stream of other data, and nothing at all.
  std::vector<uint8_t> flipped = fresh;
  flipped[fresh.size() / 2] ^= 0x40;
  std::vector<uint8_t> cut(fresh.begin(), fresh.begin() + long(fresh.size() / 2));
  const Case cases[] = {{"one byte flipped", flipped}, {"cut short", cut}, {"the stream of other data", otherPacked},
                        {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    // Each round starts by making sure exactly one file exists under this data's key, whatever the
    // previous round left there.
    ASSERT_EQ(PackThroughCache(data.data(), data.size(), out), rc::kSuccess);
    const auto files = Files(".lzma");
    ASSERT_EQ(files.size(), 1u);
    {
      // The inner scope closes the stream, so the new contents are on disk before the cache reads
      // them.
      std::ofstream f(files[0], std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(c.contents.data()), std::streamsize(c.contents.size()));
    }
    const PackCacheCounts before = PackCacheUse();
    ASSERT_EQ(PackThroughCache(data.data(), data.size(), out), rc::kSuccess);
    EXPECT_EQ(out, fresh);
    EXPECT_EQ(Since(before).packed, 1u);
  }
}

TEST_F(PackCache, DataThatDoesNotPackIsRememberedAsSuch) {
  const auto data = Random(30000);
  std::vector<uint8_t> out;
  // 1 is the result for data not worth packing; the second call answers it from the folder,
  // counted as reused, with no packing and an empty output.
  EXPECT_EQ(PackThroughCache(data.data(), data.size(), out), 1);
  const PackCacheCounts before = PackCacheUse();
  EXPECT_EQ(PackThroughCache(data.data(), data.size(), out), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Since(before).packed, 0u);
  EXPECT_EQ(Since(before).reused, 1u);
}

// Boxes side by side start their downloads together: one packs, the others
// wait for its result instead of packing the same data alongside.
TEST_F(PackCache, BoxesStartingTogetherPackOnce) {
  const auto data = Text(400000, 3);
  std::vector<uint8_t> fresh;
  ASSERT_EQ(PackForTransfer(data.data(), data.size(), fresh), rc::kSuccess);
  const PackCacheCounts before = PackCacheUse();
  constexpr int kBoxes = 6;
  std::vector<std::vector<uint8_t>> outs(kBoxes);
  // Each slot starts at -1, so a thread that never stored a result fails the check; each thread
  // writes only its own slot, so no lock is needed.
  std::vector<ResultCode> results(kBoxes, -1);
  std::vector<std::thread> boxes;
  for (int i = 0; i < kBoxes; ++i)
    boxes.emplace_back([&, i] { results[i] = PackThroughCache(data.data(), data.size(), outs[i]); });
  for (auto& t : boxes) t.join();
  for (int i = 0; i < kBoxes; ++i) {
    EXPECT_EQ(results[i], rc::kSuccess);
    EXPECT_EQ(outs[i], fresh);
  }
  EXPECT_EQ(Since(before).packed, 1u);
  // Six callers: one packs, and the other five reuse its result.
  EXPECT_EQ(Since(before).reused, uint32_t(kBoxes - 1));
}

TEST_F(PackCache, WithoutAFolderEveryCallPacks) {
  SetPackCacheDir("");
  const auto data = Text(20000, 0);
  const PackCacheCounts before = PackCacheUse();
  std::vector<uint8_t> out;
  ASSERT_EQ(PackThroughCache(data.data(), data.size(), out), rc::kSuccess);
  ASSERT_EQ(PackThroughCache(data.data(), data.size(), out), rc::kSuccess);
  EXPECT_EQ(Since(before).packed, 2u);
  // SetUp removed the folder before naming it, so its absence shows that naming a folder creates
  // nothing by itself and that calls with the cache off write nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

}  // namespace
}  // namespace upg
