// --flash-out into a pipe or a device: the file stays what it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "sim/box_state.h"

namespace upg::sim {
namespace {

TEST(BoxSimFlashOut, APipeIsWrittenThroughAndNotReplaced) {
  // mkdtemp replaces the X's in place, giving a private directory for the FIFO.
  char dir[] = "/tmp/upg-flashout-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/flash";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO for writing waits until a reader opens it, so the reader runs on its own
  // thread. It reads until the writer closes.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  EXPECT_TRUE(WriteFileAtomic(fifo, Bytes{'f', 'l', 'a', 's', 'h'}));
  reader.join();
  EXPECT_EQ(got, "flash");
  // It is still a FIFO afterwards, so the bytes went through it and no file was renamed over it.
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_FALSE(std::filesystem::exists(fifo + ".tmp"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace upg::sim
