#include <string>
#include <vector>

#include "jobs/plans.h"
#include "link/byte_order.h"
#include "tests/jobs/jobs_fixture.h"

namespace upg::test {
namespace {

class DumpPlanTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    UseTable({MakeChunk(kBootChunkId, "Boot", 0x2000, 0x800), MakeChunk(0x02FD0200, "Logo", 0x1000, 0x800),
              MakeChunk(0x03FC0100, "DefaultDB", 0x1000, 0x800), MakeChunk(0x01FE0000, "Software", 0, 0x3F0)});
    for (size_t i = 0; i < box.flash.size(); ++i) box.flash[i] = uint8_t(i * 13 + (i >> 8));
    OpenSyncedLine();
  }
};

TEST_F(DumpPlanTest, DumpsEachChosenChunkWithoutItsHeader) {
  const std::string logo = (dir / "logo.bin").string();
  context->fileEntries[2 + 1].path = logo;
  context->fileEntries[2 + 3].path = (dir / "sw.bin").string();

  ASSERT_EQ(RunDumpPlan(), rc::kSuccess);
  // Chunk 1 starts after chunk 0's span; its header is left out.
  ASSERT_GE(box.commands.size(), 2u);
  EXPECT_EQ(box.commands[0], "dump " + std::to_string(0x2000 + 128) + " " + std::to_string(0x1000 - 128) + "\r");
  EXPECT_EQ(box.commands[1], "dump " + std::to_string(0x4000 + 128) + " " + std::to_string(0x400 - 128) + "\r");
  const std::vector<uint8_t> expected(box.flash.begin() + 0x2080, box.flash.begin() + 0x3000);
  EXPECT_EQ(ReadFile(logo), expected);
  EXPECT_EQ(Texts(JobEventKind::Step), (std::vector<std::string>{"Dump Chunk: Logo ", "Dump Chunk: Software "}));
}

TEST_F(DumpPlanTest, AFailedChunkDoesNotStopTheOthersButFailsThePlan) {
  const std::string logo = (dir / "logo.bin").string();
  const std::string sw = (dir / "sw.bin").string();
  WriteFile("logo.bin", {'o', 'l', 'd'});
  context->fileEntries[2 + 1].path = logo;
  context->fileEntries[2 + 3].path = sw;
  // The box refuses the first dump in its data phase.
  bool failed = false;
  box.intercept = [&failed](FakePort& p, const LineFrame& f) {
    if (failed || f.type != 2) return false;
    failed = true;
    p.reply(StatusFrame(f.tag, 1, rc::kStbParamError), 1);
    return true;
  };

  EXPECT_EQ(RunDumpPlan(), rc::kStbParamError);
  EXPECT_EQ(ReadFile(logo), (std::vector<uint8_t>{'o', 'l', 'd'}));  // untouched
  EXPECT_EQ(ReadFile(sw).size(), 0x400u - 128);                      // still dumped
  EXPECT_NE(AllLog().find("Logo"), std::string::npos) << AllLog();
  EXPECT_EQ(AllLog().find("Software"), std::string::npos) << AllLog();
}

TEST_F(DumpPlanTest, ACancelStopsTheRemainingChunksToo) {
  context->fileEntries[2 + 1].path = (dir / "logo.bin").string();
  context->fileEntries[2 + 3].path = (dir / "sw.bin").string();
  cancelRequested = 1;
  EXPECT_EQ(RunDumpPlan(), rc::kUserCancelled);
  EXPECT_EQ(box.commands.size(), 1u);
}

TEST_F(DumpPlanTest, AProtocol2BoxAnnouncingNothingFailsWithoutTouchingTheFile) {
  // Protocol 2.0 reads the total from the box; 0 would be a "success"
  // leaving the user's file as it was.
  SetProtocolVersion(32);
  port.onHostWrite = [](FakePort& p, std::span<const uint8_t> bytes) {
    p.reply(bytes, 1);  // echo
    if (bytes.size() == 1 && bytes[0] == '\r') p.reply(std::vector<uint8_t>{0, 0, 0, 0}, 2);
  };
  const std::string file = WriteFile("keep.bin", {1, 2, 3});
  EXPECT_EQ(DumpToFile(file, 128, 0x1000), rc::kDumpLenError);
  EXPECT_EQ(ReadFile(file), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(DumpPlanTest, DumpFilesAreReplacedWholeOrWrittenInPlace) {
  const std::vector<uint8_t> bytes = {9, 8, 7, 6};
  // A regular file is replaced, keeping no temporary beside it.
  const std::string regular = WriteFile("regular.bin", std::vector<uint8_t>(100, 1));
  ASSERT_EQ(WriteDumpFile(regular, bytes.data(), bytes.size()), rc::kSuccess);
  EXPECT_EQ(ReadFile(regular), bytes);
  // A symlink stays a symlink; its target gets the bytes. (The Windows
  // build's C++ library makes no symbolic links.)
  const std::string target = WriteFile("target.bin", {0});
  const auto link = dir / "link.bin";
  std::error_code linkError;
  std::filesystem::create_symlink(target, link, linkError);
  if (!linkError) {
    ASSERT_EQ(WriteDumpFile(link.string(), bytes.data(), bytes.size()), rc::kSuccess);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), bytes);
  }
  // The files written, and no temporary left beside them.
  size_t entries = 0;
  size_t temporaries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
    temporaries += e.path().filename().string().find(".part-") != std::string::npos;
  }
  EXPECT_EQ(temporaries, 0u);
  EXPECT_EQ(entries, linkError ? 2u : 3u);
  // A file in a directory that does not exist cannot be created.
  EXPECT_EQ(WriteDumpFile((dir / "no" / "such.bin").string(), bytes.data(), bytes.size()), rc::kFileNotOpen);
}

TEST_F(DumpPlanTest, AFullDeviceGivesWriteFileError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<uint8_t> bytes(1 << 16, 0x5A);
  EXPECT_EQ(WriteDumpFile("/dev/full", bytes.data(), bytes.size()), rc::kWriteFileError);
}

}  // namespace
}  // namespace upg::test
