// Box ids typed ahead by a scanner: oldest first, each once, boxes wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "records/box_id_queue.h"

namespace upg::records {
namespace {

TEST(BoxIdQueueTest, IdsComeOutOldestFirstWhateverTheInputPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> ids;
  } cases[] = {
      {{"A1\nB2\n"}, {"A1", "B2"}},
      {{"A", "1\nB", "2\r\n"}, {"A1", "B2"}},
      {{"\n\n  A1  \n\r\n\tB2\n"}, {"A1", "B2"}},
      {{"A1\nB2"}, {"A1", "B2"}},  // the last one without Enter, then end of input
  };
  for (const Case& c : cases) {
    BoxIdQueue queue;
    for (const auto& p : c.pieces) queue.feed(p);
    queue.closeInput();
    std::vector<std::string> got;
    if (auto first = queue.tryTake()) got.push_back(*first);
    while (auto id = queue.take()) got.push_back(*id);
    EXPECT_EQ(got, c.ids);
    EXPECT_TRUE(queue.exhausted());
    EXPECT_EQ(queue.tryTake(), std::nullopt);
  }
}

// A line that is no box id (ValidBoxId) is skipped and reported, never
// echoed raw, and the next line is the next box's id.
TEST(BoxIdQueueTest, LinesThatAreNoBoxIdAreReportedAndSkipped) {
  std::vector<std::string> reports;
  BoxIdQueue queue([&](const std::string& text) { reports.push_back(text); });
  queue.feed("GOOD-1\n\x1b]0;owned\x07\n" + std::string(10000, 'A') + "\nSN\x1b[2J-2\r\nGOOD-2\n");
  queue.feed("LAST\x07");
  queue.closeInput();
  std::vector<std::string> got;
  while (auto id = queue.take()) got.push_back(*id);
  EXPECT_EQ(got, (std::vector<std::string>{"GOOD-1", "GOOD-2"}));
  ASSERT_EQ(reports.size(), 4u);
  for (const std::string& r : reports) {
    EXPECT_NE(r.find("scan the label again"), std::string::npos) << r;
    EXPECT_LT(r.size(), 300u) << "a 10,000-character line is not shown whole";
    for (char c : r) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << r;
  }
  EXPECT_NE(reports[0].find("\\x1B]0;owned\\x07"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("at most 64 characters"), std::string::npos) << reports[1];
}

TEST(BoxIdQueueTest, BoxWaitsUntilAnIdIsTyped) {
  auto queue = std::make_shared<BoxIdQueue>();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ReadIdsFrom(fds[0], queue);
  std::optional<std::string> first, second;
  std::thread box1([&] { first = queue->take(); });
  std::thread box2([&] { second = queue->take(); });
  ASSERT_EQ(write(fds[1], "SN-1\n", 5), 5);
  ASSERT_EQ(write(fds[1], "SN-2\nSN-3\n", 10), 10);
  box1.join();
  box2.join();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE((*first == "SN-1" || *first == "SN-2") && (*second == "SN-1" || *second == "SN-2"));
  EXPECT_EQ(queue->take(), "SN-3");
  close(fds[1]);  // end of input: a waiting box is told there is no id
  EXPECT_EQ(queue->take(), std::nullopt);
  close(fds[0]);
}

TEST(BoxIdQueueTest, StopEndsAWaitWithoutAnId) {
  BoxIdQueue queue;
  std::optional<std::string> got = "unset";
  std::thread box([&] { got = queue.take(); });
  queue.stop();
  box.join();
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace upg::records
