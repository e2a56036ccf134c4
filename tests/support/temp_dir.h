/*
 * Creates a uniquely named directory under the system temp folder by trying random names until one
 * is created, and removes it recursively on destruction. Helpers build paths inside it, write byte
 * files and count its entries.
 */
#pragma once
// A fresh directory under the system's temporary folder, removed with all it
// holds when the object goes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace upg::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "upg-test-") {
    std::random_device seed;
    std::mt19937_64 gen(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Up to 100 random names are tried; if every attempt fails, path_ stays empty.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / (prefix + std::to_string(gen() % 1000000000));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.string();
    }
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights on the directory itself before removal; error codes are
    // swallowed so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = File(name);
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  size_t Count() const {
    // Counts only the entries directly inside the directory; this iterator throws if path_ is
    // empty or missing.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace upg::test
