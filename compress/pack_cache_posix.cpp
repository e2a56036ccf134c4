#include "compress/pack_cache.h"

#include <fcntl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "compress/pack.h"

namespace upg {

namespace {

// Packing not worth it, as PackForTransfer reports it.
constexpr ResultCode kNotWorthIt = 1;
// How often a process waiting for another one's packing looks for a cancel.
constexpr auto kLockPoll = std::chrono::milliseconds(20);
// The decoder may take what it needs to check a stream of up to 8 MiB of
// dictionary; more than that is not a stream this tool wrote.
constexpr uint64_t kCheckMemLimit = 64u << 20;

std::mutex dirMutex;
std::string cacheDir;
std::atomic<uint32_t> packedCount{0};
std::atomic<uint32_t> reusedCount{0};

std::string KeyFor(const uint8_t* data, uint32_t n) {
  const std::string settings = PackSettingsText() + " size " + std::to_string(n) + "\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, settings.data(), settings.size()) == 1 &&
            (n == 0 || EVP_DigestUpdate(ctx, data, n) == 1) && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned int i = 0; i < length; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 15];
  }
  return key;
}

// The stream carries the classic stand-alone header, so the stand-alone
// decoder reads it as the box will: size known, no end marker.
bool UnpacksTo(const std::vector<uint8_t>& packed, const uint8_t* data, uint32_t n) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, kCheckMemLimit) != LZMA_OK) return false;
  std::vector<uint8_t> out(size_t{n} + 1);
  strm.next_in = packed.data();
  strm.avail_in = packed.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const size_t produced = out.size() - strm.avail_out;
  const bool allTaken = strm.avail_in == 0;
  lzma_end(&strm);
  return ret == LZMA_STREAM_END && allTaken && produced == n && (n == 0 || std::memcmp(out.data(), data, n) == 0);
}

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Through a temporary beside it and a rename: a reader sees the whole file
// or none.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::path tmp = path;
  tmp += ".part-" + std::to_string(::getpid());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return;
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) {
      f.close();
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

// An exclusive lock on the key's lock file, held while one process looks up
// and packs: the others wait and then find its result.
class KeyLock {
 public:
  explicit KeyLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;

  // 0 locked; 6 cancelled while waiting; any other value: no lock to be had
  // (the caller packs without the cache).
  ResultCode acquire(int (*cancel)()) {
    if (fd_ < 0) return rc::kGenericError;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return rc::kSuccess;
      if (errno != EWOULDBLOCK && errno != EINTR) return rc::kGenericError;
      if (cancel && cancel() == 1) return rc::kUserCancelled;
      std::this_thread::sleep_for(kLockPoll);
    }
  }

 private:
  int fd_;
};

ResultCode PackCounted(const uint8_t* data, uint32_t n, std::vector<uint8_t>& out, int (*cancel)()) {
  const ResultCode r = PackForTransfer(data, n, out, cancel);
  if (r != rc::kUserCancelled) packedCount.fetch_add(1);
  return r;
}

}  // namespace

void SetPackCacheDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dirMutex);
  cacheDir = dir;
}

std::string PackCacheDir() {
  std::lock_guard<std::mutex> lock(dirMutex);
  return cacheDir;
}

PackCacheCounts PackCacheUse() { return {packedCount.load(), reusedCount.load()}; }

ResultCode PackThroughCache(const uint8_t* data, uint32_t n, std::vector<uint8_t>& out, int (*cancel)()) {
  out.clear();
  std::string dirText;
  {
    std::lock_guard<std::mutex> lock(dirMutex);
    dirText = cacheDir;
  }
  if (dirText.empty() || (data == nullptr && n != 0)) return PackCounted(data, n, out, cancel);
  const std::string key = KeyFor(data, n);
  std::error_code ec;
  const std::filesystem::path dir(dirText);
  std::filesystem::create_directories(dir, ec);
  if (key.empty() || !std::filesystem::is_directory(dir, ec)) return PackCounted(data, n, out, cancel);

  KeyLock lock(dir / (key + ".lock"));
  const ResultCode locked = lock.acquire(cancel);
  if (locked == rc::kUserCancelled) return locked;
  if (locked != rc::kSuccess) return PackCounted(data, n, out, cancel);

  const std::filesystem::path packedPath = dir / (key + ".lzma");
  const std::filesystem::path plainPath = dir / (key + ".plain");
  if (std::filesystem::exists(plainPath, ec)) {
    reusedCount.fetch_add(1);
    return kNotWorthIt;
  }
  std::vector<uint8_t> cached;
  if (ReadFile(packedPath, cached) && cached.size() <= n && UnpacksTo(cached, data, n)) {
    reusedCount.fetch_add(1);
    out = std::move(cached);
    return rc::kSuccess;
  }

  const ResultCode r = PackCounted(data, n, out, cancel);
  if (r == rc::kSuccess) WriteFile(packedPath, out);
  if (r == kNotWorthIt) WriteFile(plainPath, {});
  return r;
}

}  // namespace upg
