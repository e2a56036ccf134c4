// Per-box data pools: each file goes to one box, whatever happens to the
// boxes, the lines or the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "records/data_pool.h"
#include "tests/records/store_backends.h"

namespace upg::records {
namespace {

namespace fs = std::filesystem;

// Builds a temporary pool of files named key-0001.bin up to the given count, each holding "key N".
// The four-digit zero padding makes name order match number order. The files are created from the
// highest number down, so a pool that handed out files in creation order would fail the order
// checks below.
std::string MakePool(int files) {
  const std::string dir = test::TempFolder("pool");
  for (int i = files; i >= 1; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "key-%04d.bin", i);
    std::ofstream(fs::path(dir) / name) << "key " << i;
  }
  return dir;
}

// Lists only regular files directly in dir, so subfolders such as claimed/ are not counted. The
// error_code overload gives an empty set for a folder that does not exist instead of throwing; the
// checks on claimed/, used/ and spoiled/ depend on that.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) names.insert(e.path().filename().string());
  }
  return names;
}

TEST(DataPoolTest, ClaimsInNameOrderSkippingHiddenFilesAndFolders) {
  const std::string dir = MakePool(3);
  // This hidden name sorts before key-0001.bin, so a first claim of key-0001.bin shows that hidden
  // files are passed over. The folder beside it is left out of available() as well.
  std::ofstream(fs::path(dir) / ".key-0000.bin.swp") << "editor";
  fs::create_directory(fs::path(dir) / "a-folder");
  DataPool pool(dir, "/dev/ttyUSB0");
  EXPECT_EQ(pool.available(), 3u);
  std::string why;
  auto first = pool.claim(&why);
  ASSERT_TRUE(first) << why;
  EXPECT_EQ(first->name, "key-0001.bin");
  // A claim moves the file into claimed/ under its name plus "@" and the line tag, so the file is
  // gone from the pool folder itself.
  EXPECT_EQ(first->path, dir + "/claimed/key-0001.bin@dev-ttyUSB0");
  EXPECT_TRUE(fs::exists(first->path));
  EXPECT_FALSE(fs::exists(fs::path(dir) / "key-0001.bin"));
  auto second = pool.claim(&why);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name, "key-0002.bin");
  EXPECT_EQ(pool.available(), 1u);
}

// With two files in the pool, one claimed and then released: Returned puts it back, leaving 2
// available. Used and Spoiled move it aside, leaving 1.
TEST(DataPoolTest, EachOutcomePutsTheFileWhereItBelongs) {
  struct Case {
    PoolOutcome outcome;
    std::string folder;  // relative to the pool
    size_t availableAfter;
  } cases[] = {
      {PoolOutcome::Used, "used", 1},
      {PoolOutcome::Returned, ".", 2},
      {PoolOutcome::Spoiled, "spoiled", 1},
  };
  for (const Case& c : cases) {
    const std::string dir = MakePool(2);
    DataPool pool(dir, "/dev/ttyUSB0");
    std::string why;
    auto claim = pool.claim(&why);
    ASSERT_TRUE(claim);
    ASSERT_TRUE(pool.release(*claim, c.outcome, &why)) << why;
    const fs::path expected = fs::path(dir) / c.folder / "key-0001.bin";
    // The path is normalised because the Returned case builds "dir/./key-0001.bin". After release,
    // the claim's path names the file's new place.
    EXPECT_EQ(fs::path(claim->path).lexically_normal(), expected.lexically_normal()) << PoolOutcomeName(c.outcome);
    EXPECT_TRUE(fs::exists(expected)) << PoolOutcomeName(c.outcome);
    EXPECT_TRUE(Names(fs::path(dir) / "claimed").empty());
    EXPECT_EQ(pool.available(), c.availableAfter) << PoolOutcomeName(c.outcome);
    // A returned file is the next one handed out again; a used or spoiled one never.
    auto next = pool.claim(&why);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->name, c.outcome == PoolOutcome::Returned ? "key-0001.bin" : "key-0002.bin");
  }
}

TEST(DataPoolTest, UsedFolderKeepsEveryFileEvenUnderOneName) {
  const std::string dir = MakePool(1);
  fs::create_directory(fs::path(dir) / "used");
  // An earlier used file of the same name is already there. The release must keep it and store the
  // new one as key-0001.bin.1.
  std::ofstream(fs::path(dir) / "used" / "key-0001.bin") << "an earlier key of that name";
  DataPool pool(dir, "line");
  std::string why;
  auto claim = pool.claim(&why);
  ASSERT_TRUE(claim);
  ASSERT_TRUE(pool.release(*claim, PoolOutcome::Used, &why)) << why;
  EXPECT_EQ(Names(fs::path(dir) / "used"), (std::set<std::string>{"key-0001.bin", "key-0001.bin.1"}));
}

TEST(DataPoolTest, DryPoolSaysSoWithoutAnError) {
  const std::string dir = MakePool(1);
  DataPool pool(dir, "line");
  std::string why;
  ASSERT_TRUE(pool.claim(&why));
  why = "unchanged";
  EXPECT_FALSE(pool.claim(&why));
  // A dry pool returns no claim and sets why to empty, which tells it apart from a real failure
  // such as the missing folder below.
  EXPECT_EQ(why, "");
  DataPool missing(dir + "/nope", "line");
  EXPECT_FALSE(missing.claim(&why));
  EXPECT_NE(why.find(": no such folder"), std::string::npos) << why;
}

// A claim whose process died (SIGKILL) stays claimed and is reported as
// stale; a claim of a running process is not stale.
TEST(DataPoolTest, ClaimsOfADeadProcessAreStaleAndNeverHandedOutAgain) {
  const std::string dir = MakePool(3);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  // The child claims key-0001.bin, reports through the pipe and waits in pause() until it is
  // killed. _exit keeps the child from running the test framework's exit handlers.
  if (child == 0) {
    DataPool pool(dir, "/dev/ttyUSB1");
    std::string why;
    auto claim = pool.claim(&why);
    const char ok = claim ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  // This blocking read makes sure the child's claim exists before the parent claims, so the parent
  // is sure to get key-0002.bin.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  DataPool pool(dir, "/dev/ttyUSB0");
  std::string why;
  auto mine = pool.claim(&why);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->name, "key-0002.bin");
  EXPECT_TRUE(pool.staleClaims().empty()) << "claims of running processes are not stale";
  // SIGKILL gives the child no chance to release. waitpid reaps it, so the claim's owner no longer
  // exists when staleClaims() is checked.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(pool.staleClaims(), (std::vector<std::string>{"key-0001.bin@dev-ttyUSB1"}));
  // The stale key-0001.bin is never handed out again: the next claim gets key-0003.bin, then the
  // pool is dry. The stale claim is still reported afterwards.
  auto next = pool.claim(&why);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->name, "key-0003.bin");
  EXPECT_FALSE(pool.claim(&why));
  EXPECT_EQ(pool.staleClaims(), (std::vector<std::string>{"key-0001.bin@dev-ttyUSB1"}));
}

// A run killed on this line left key-0001.bin@LINE in claimed/, and a person
// put a new file of the same name into the pool: the next claim on the line
// must pass that name by, never replace the old claim (it may be the only
// copy of what went into that box).
TEST(DataPoolTest, StaleClaimOfTheSameNameOnTheSameLineIsNeverReplaced) {
  const std::string dir = MakePool(2);
  fs::create_directory(fs::path(dir) / "claimed");
  // This stands for a claim left by a dead run on the same line. Claiming the pool's key-0001.bin
  // would target exactly this name.
  const fs::path old = fs::path(dir) / "claimed" / "key-0001.bin@dev-ttyUSB0";
  std::ofstream(old) << "the dead run's key";
  DataPool pool(dir, "/dev/ttyUSB0");
  std::string why;
  auto claim = pool.claim(&why);
  ASSERT_TRUE(claim) << why;
  EXPECT_EQ(claim->name, "key-0002.bin");
  std::ifstream in(old);
  const std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "the dead run's key");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"key-0001.bin"})) << "the new file of that name stays in the pool";
  EXPECT_FALSE(pool.claim(&why)) << "the only other file is the one of that name";
  EXPECT_EQ(why, "");
}

// Lines in processes of their own claim from one pool at once until it is
// dry: every file goes to exactly one of them.
TEST(DataPoolTest, ParallelLinesNeverShareAFile) {
  // Each forked line claims until the pool is dry. Odd-numbered lines mark files Used and even
  // ones Spoiled. A line exits with 1 if its last claim ended with a reason rather than a plain
  // dry pool.
  constexpr int kFiles = 60;
  constexpr int kLines = 4;
  const std::string dir = MakePool(kFiles);
  const std::string out = test::TempFolder("claims");
  std::vector<pid_t> children;
  for (int l = 0; l < kLines; ++l) {
    const pid_t pid = fork();
    if (pid == 0) {
      DataPool pool(dir, "/dev/line" + std::to_string(l));
      std::string why;
      {
        std::ofstream log(out + "/" + std::to_string(l));
        while (auto claim = pool.claim(&why)) {
          log << claim->name << std::endl;
          pool.release(*claim, l % 2 ? PoolOutcome::Used : PoolOutcome::Spoiled, &why);
        }
      }
      _exit(why.empty() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::multiset<std::string> handedOut;
  for (int l = 0; l < kLines; ++l) {
    std::ifstream in(out + "/" + std::to_string(l));
    std::string name;
    while (std::getline(in, name)) handedOut.insert(name);
  }
  // 60 names logged and 60 distinct names means no file went to two lines and none was missed.
  EXPECT_EQ(handedOut.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(std::set<std::string>(handedOut.begin(), handedOut.end()).size(), static_cast<size_t>(kFiles));
  // Every file ended in used/ or spoiled/, and none was left claimed.
  EXPECT_EQ(Names(fs::path(dir) / "used").size() + Names(fs::path(dir) / "spoiled").size(),
            static_cast<size_t>(kFiles));
  EXPECT_TRUE(Names(fs::path(dir) / "claimed").empty());
}

TEST(DataPoolTest, LineTagsAreFileNameSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/ttyUSB0", "dev-ttyUSB0"}, {"/dev/pts/3", "dev-pts-3"}, {"COM3", "COM3"}, {"", "line"}, {"../x", "x"}};
  for (const auto& [line, tag] : cases) EXPECT_EQ(LineTag(line), tag) << line;
}

}  // namespace
}  // namespace upg::records
