// Saving the INI file on Linux: permissions and symbolic links are kept, and
// a write that fails half-way costs neither the old file nor a temporary.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "config/ini_file.h"
#include "tests/config/ini_test_files.h"

namespace upg {
namespace {

TEST(IniFile, SaveReplacesTheFileWhole) {
  TempDir dir;
  const std::string path = dir.File("Upgrade.ini");
  WriteFile(path, "; keep me\n[Config]\nPort=3\n");
  ::chmod(path.c_str(), 0640);
  IniFile ini = IniFile::Load(path);
  ini.set("Config", "Port", "9");
  ASSERT_TRUE(ini.save(path));
  EXPECT_EQ(ReadFile(path), "; keep me\n[Config]\nPort=9\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Count(), 1u);  // no temporary file left behind

  // Through a symbolic link the linked file is updated, the link stays.
  const std::string link = dir.File("link.ini");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  ini.set("Config", "Port", "10");
  ASSERT_TRUE(ini.save(link));
  EXPECT_EQ(ReadFile(path), "; keep me\n[Config]\nPort=10\n");
  struct stat lst {};
  ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

// A disk that fills up in the middle of the write: the file size limit makes
// every write past a few bytes fail, as a full disk would.
TEST(IniFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("Upgrade.ini");
  const std::string old = "[Config]\nPort=3\n";
  WriteFile(path, old);
  IniFile ini = IniFile::Parse(old + "Baud=" + std::string(200, '1') + "\n");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved_ok = ini.save(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(dir.Count(), 1u);
}

}  // namespace
}  // namespace upg
