#pragma once
// A session over the scripted box: fake line and clock, a fresh context,
// every job event recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "image/chunk_table.h"
#include "jobs/job_events.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/library.h"
#include "link/port_ops.h"
#include "tests/jobs/scripted_box.h"

namespace upg::test {

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpgradeContext::Destroy();
    context = UpgradeContext::Instance();
    targetChunkTable = TargetChunkTable{};
    cancelRequested = 0;
    SetProtocolVersion(kProtocol3);
    SetLogCallback(&JobLog);
    SetJobSink([this](const JobEvent& e) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
    });
    // Named by build and test, not by process: a death test's child runs the
    // test again in a new process and must find the same directory.
    dir = std::filesystem::temp_directory_path() /
          ("jobs-test-" + std::to_string(std::hash<std::string>{}(UPGRADE_CLI_PATH)) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    JoinWorker();
    SetJobSink(nullptr);
    SetLogCallback(nullptr);
    std::filesystem::remove_all(dir);
    UpgradeContext::Destroy();
  }

  // The box's table becomes the session's, as after a connect.
  void UseTable(std::vector<ChunkInfo> chunks) {
    box.table = TargetChunkTable{};
    for (const auto& c : chunks) box.table.chunks[box.table.chunkCount++] = c;
    targetChunkTable = box.table;
  }
  void OpenSyncedLine() {
    ASSERT_EQ(PortOpenDevice("/dev/fake", 115200, 2, 1), rc::kSuccess);
    box.assumeSynced();
  }
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Texts(JobEventKind kind) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.kind == kind) out.push_back(e.text);
    }
    return out;
  }
  std::string AllLog() {
    std::string out;
    for (const auto& t : Texts(JobEventKind::Log)) out += t;
    return out;
  }

  FakeClock clock;
  FakePort port;
  FakeLinkGuard guard{clock, port};
  ScriptedBox box{port};
  UpgradeContext* context = nullptr;
  std::mutex mutex;
  std::vector<JobEvent> events;
  std::filesystem::path dir;
};

}  // namespace upg::test
