/*
 * Tests the job thread and the session: connect and operate jobs start on a worker thread, the
 * test joins it, then reads the events it posted. JobThreadTest builds on JobsTest's scripted box
 * and fake port. It gives the box a four-chunk table but empties the session's copy, so the
 * connect job must fill it. It can swap the sink to note, at a done event, whether the port was
 * closed and jobState idle. Latch freezes the worker inside the sink so a test can act mid-job,
 * and SessionTest restores the global serial settings after each test.
 */
#include "jobs/jobs.h"

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "jobs/plans.h"
#include "tests/jobs/jobs_fixture.h"

namespace upg::test {
namespace {

// Holds the job thread inside the sink until the test lets it go.
class Latch {
 public:
  // Runs on the job thread: it marks the latch reached, wakes waitUntilReached, then blocks until
  // open(); the predicate also covers an open() that came first.
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Runs on the test thread and returns at once if the job has already reached the latch.
  void waitUntilReached() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return reached_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    // Set under the lock so the predicate in wait() cannot miss it between its check and its
    // sleep.
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Both flags are read and written only under m_, and one condition variable serves both waits.
  bool reached_ = false;
  bool open_ = false;
};

class JobThreadTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    UseTable({MakeChunk(kBootChunkId, "Boot", 0x1000, 0x800, 0, "BL-2.10"),
              MakeChunk(kUserDbChunkId, "UserDB", 0x1000, 0x400),
              MakeChunk(0x01FE0000, "Software", 0x1000, 0x900), MakeChunk(kCasKeyChunkId, "CasKey", 0, 0x3F0)});
    // Cleared after UseTable so the connect job's reply is the only source of the chunks checked
    // later.
    targetChunkTable = TargetChunkTable{};  // the connect job fills it
  }
  // Records, at the done message, whether the port and jobState were free.
  void WatchDone(JobEventKind kind) {
    // Replaces the fixture's sink but still records every event under the mutex; the port and
    // jobState are read on the job thread as the done event is posted.
    SetJobSink([this, kind](const JobEvent& e) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(e);
      if (e.kind == kind) {
        portClosedAtDone = CurrentPort() == nullptr;
        idleAtDone = context->jobState.load() == kJobIdle;
      }
    });
  }
  JobEvent Done(JobEventKind kind) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& e : events) {
      if (e.kind == kind) return e;
    }
    // When no event of the kind came, the failure is recorded and an empty event is returned so
    // the caller's checks can still run.
    ADD_FAILURE() << "no done message";
    return JobEvent{kind, {}};
  }
  bool portClosedAtDone = false;
  bool idleAtDone = false;
};

TEST_F(JobThreadTest, ConnectLearnsTheBoxAndFreesEverythingBeforeItsDoneMessage) {
  // Hiding the id of table chunk 2 makes the connect mark that chunk hidden while chunk 3 stays
  // visible.
  context->hiddenChunkIds[0] = 0x01FE0000;
  context->hiddenChunkCount = 1;
  WatchDone(JobEventKind::ConnectDone);
  ASSERT_EQ(StartConnectJob(), 1);
  // Joining first means every event has arrived before any is read.
  JoinWorker();

  const JobEvent done = Done(JobEventKind::ConnectDone);
  EXPECT_EQ(done.value, 1);
  EXPECT_TRUE(portClosedAtDone);
  EXPECT_TRUE(idleAtDone);
  EXPECT_EQ(Texts(JobEventKind::Step),
            (std::vector<std::string>{"Open Serial Port..", "Sync to serial port..",
                                      "Get Client protocol version  & chunk"}));
  // The box's default version bytes 0,0,0,0x30 give protocol version 0x30.
  EXPECT_EQ(context->protocolVersion, 0x30u);
  ASSERT_EQ(targetChunkTable.chunkCount, 4u);
  EXPECT_EQ(targetChunkTable.chunks[2].hidden, 1u);
  EXPECT_EQ(targetChunkTable.chunks[3].hidden, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(context->bootVersion)), "BL-2.10");
  // Byte 15 stays zero, so the copied boot version remains terminated inside the buffer.
  EXPECT_EQ(context->bootVersion[15], 0);
}

// A held line carries a well-ended job's sync over to the next job; a job
// that fails, is cancelled or burned gives it up, so the next one syncs.
TEST_F(JobThreadTest, AHeldLineOutlivesOnlyAJobThatEndedWell) {
  const struct {
    const char* what;
    ResultCode planResult;
    bool burns;
    bool heldAfter;
  } cases[] = {
      {"plan ended well", rc::kSuccess, false, true},
      {"plan failed", rc::kTimeout, false, false},
      {"plan cancelled", rc::kUserCancelled, false, false},
      {"box burned and restarts", rc::kSuccess, true, false},
  };
  HoldLineBetweenJobs(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Releasing at the start of each case makes the connect job open and sync afresh.
    ReleaseLine();
    ASSERT_EQ(RunConnectJob(), rc::kSuccess);
    ASSERT_TRUE(LineHeld());
    ASSERT_NE(CurrentPort(), nullptr);
    const size_t stepsBefore = Texts(JobEventKind::Step).size();
    // The given function runs as the plan; storing kJobBurning marks the job as burning, as a burn
    // would.
    ASSERT_EQ(StartOperateJobWith([&] {
                if (c.burns) context->jobState.store(kJobBurning);
                return c.planResult;
              }),
              1);
    JoinWorker();
    // The operate job went straight to its plan: no open, no sync.
    EXPECT_EQ(Texts(JobEventKind::Step).size(), stepsBefore);
    // Only the success without a burn keeps both the held flag and the open port.
    EXPECT_EQ(LineHeld(), c.heldAfter);
    EXPECT_EQ(CurrentPort() != nullptr, c.heldAfter);
  }
  ReleaseLine();
  // Released and switched off so TearDown finds no port open.
  HoldLineBetweenJobs(false);
  EXPECT_EQ(CurrentPort(), nullptr);
}

TEST_F(JobThreadTest, ABoxWithoutVersionFallsBackByTransferFormat2) {
  const struct {
    int transferFormat2;
    uint32_t version;
  } cases[] = {{1, 32}, {0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transferFormat2);
    box.versionBytes = {0, 0, 0, 0};
    context->transferFormat2 = c.transferFormat2;
    ASSERT_EQ(RunConnectJob(), rc::kSuccess);
    EXPECT_EQ(context->protocolVersion, c.version);
    EXPECT_EQ(CurrentProtocolVersion(), c.version);
  }
}

TEST_F(JobThreadTest, AConnectThatCannotOpenThePortSaysSoAndNeverSyncs) {
  // The fake port refuses the open, so the job stops after its first step and logs only the
  // result's text.
  port.failOpen = true;
  ASSERT_EQ(RunConnectJob(), rc::kCannotConnect);
  EXPECT_EQ(Texts(JobEventKind::Step), std::vector<std::string>{"Open Serial Port.."});
  EXPECT_EQ(AllLog(), "Can not connect serial port!\r\n");
  // A failed connect's done value is 0 against 1 for a good one, and jobState returns to idle
  // either way.
  EXPECT_EQ(Done(JobEventKind::ConnectDone).value, 0);
  EXPECT_EQ(context->jobState.load(), kJobIdle);
}

// The log says why the port did not open, above the result's own text.
TEST_F(JobThreadTest, AConnectRefusedTheDeviceLogsTheReason) {
  const struct {
    OpenFailure reason;
    const char* words;
  } cases[] = {
      {OpenFailure::PermissionDenied, "permission denied"},
      {OpenFailure::InUse, "in use by another program"},
      {OpenFailure::NoSuchDevice, "no such device"},
  };
  port.failOpen = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Last case's events are dropped under the mutex, since AllLog reads every Log event.
      events.clear();
    }
    port.failOpenReason = c.reason;
    ASSERT_EQ(RunConnectJob(), rc::kCannotConnect);
    // The reason follows a colon and ends with CR LF, and the result's own text is logged too.
    EXPECT_NE(AllLog().find(std::string(": ") + c.words + "\r\n"), std::string::npos) << AllLog();
    EXPECT_NE(AllLog().find("Can not connect serial port!\r\n"), std::string::npos) << AllLog();
    // LastOpenFailure still holds the reason after the job has ended.
    EXPECT_EQ(LastOpenFailure().reason, c.reason);
  }
}

TEST_F(JobThreadTest, ASecondStartWhileAJobRunsIsRefused) {
  Latch latch;
  // This sink records nothing; it only parks the job thread at its first step, so the connect
  // stays in kJobConnecting.
  SetJobSink([&latch](const JobEvent& e) {
    if (e.kind == JobEventKind::Step && e.text == "Open Serial Port..") latch.wait();
  });
  ASSERT_EQ(StartConnectJob(), 1);
  latch.waitUntilReached();
  // While any job runs, both kinds of start are refused with 0.
  EXPECT_EQ(StartConnectJob(), 0);
  EXPECT_EQ(StartOperateJob(), 0);
  EXPECT_EQ(context->jobState.load(), kJobConnecting);
  latch.open();
  JoinWorker();
  EXPECT_EQ(context->jobState.load(), kJobIdle);
  // Once it has ended, the next job may start.
  EXPECT_EQ(StartConnectJob(), 1);
  JoinWorker();
}

TEST_F(JobThreadTest, OnlyAJobThatStoppedOnTheRequestCountsAsCancelled) {
  // cancelRequested is set from the box's handlers, on the job thread: at the first data frame, or
  // when the CasKey move arrives after the last download.
  const struct {
    const char* what;
    bool cancelInDownload;
    bool cancelInMoves;
    ResultCode burnFailure;
    ResultCode result;
    bool cancelled;
  } cases[] = {
      {"cancel during the download stops it", true, false, 0, rc::kUserCancelled, true},
      {"cancel during the moves: the burn runs", false, true, 0, rc::kSuccess, false},
      {"cancel during the moves, burn fails: the failure shows", false, true, rc::kStbNothingToBurn,
       rc::kStbNothingToBurn, false},
  };
  // One connect serves every case; it fills targetChunkTable from the box.
  ASSERT_EQ(RunConnectJob(), rc::kSuccess);
  // Data that does not pack, so the download takes several pieces.
  std::vector<uint8_t> noise(0x800);
  uint32_t x = 12345;
  // A fixed seed makes the same unpackable bytes on each run.
  for (auto& b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  const std::string sw = WriteFile("sw.bin", noise);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.clear();
    }
    context->operateMode = 0;
    context->ResetEntries();
    // Entry 2 + 2 belongs to table chunk 2, Software, so only it is downloaded.
    context->fileEntries[2 + 2] = FileEntry{sw, 0, 0x800, 0};
    // The handlers capture c by reference and are replaced for each case before its job starts.
    box.onCommandText = [&c](const std::string& text) {
      // The Cas-Key chunk is moved after the last download: nothing polls the
      // request any more.
      if (c.cancelInMoves && text.rfind("move 150405376", 0) == 0) cancelRequested = 1;
    };
    box.intercept = [&c](FakePort& p, const LineFrame& f) {
      // Type 1 is a data frame; returning false below lets the box still answer it.
      if (c.cancelInDownload && f.type == 1) cancelRequested = 1;  // then answered as usual
      if (c.burnFailure != 0 && f.type == 0 && f.text() == "burn\r") {
        p.reply(StatusFrame(f.tag, 0), 1);
        // The burn gets status 0, then status 1 carrying the failure, and the frame is claimed so
        // the box adds no answer of its own.
        p.reply(StatusFrame(f.tag, 1, uint32_t(c.burnFailure)), 2);
        return true;
      }
      return false;
    };
    WatchDone(JobEventKind::OperateDone);
    ASSERT_EQ(StartOperateJob(), 1);
    JoinWorker();
    const JobEvent done = Done(JobEventKind::OperateDone);
    EXPECT_EQ(done.result, c.result);
    // value is 0 on success and 1 otherwise.
    EXPECT_EQ(done.value, c.result == rc::kSuccess ? 0 : 1);
    // Only the case stopped inside the download counts as cancelled; a request that came too late
    // leaves the burn's result standing.
    EXPECT_EQ(done.cancelled, c.cancelled);
    EXPECT_TRUE(portClosedAtDone);
    EXPECT_TRUE(idleAtDone);
  }
}

class SessionTest : public JobsTest {
 protected:
  void TearDown() override {
    // Puts back the global serial settings and port map the session tests change, before the base
    // teardown destroys the context.
    portNumber = 1;
    baudRate = 115200;
    parityCode = 2;
    settingsPath.clear();
    SetPortDeviceMap({});
    JobsTest::TearDown();
  }
};

TEST_F(SessionTest, ResetEntriesClearsOnlyTheEntriesOfTheTable) {
  for (auto& e : context->fileEntries) e = FileEntry{"x", 1, 2, 1};
  targetChunkTable.chunkCount = 3;
  EXPECT_EQ(context->ResetEntries(), 1);
  for (int k = 0; k < kFileEntryCount; ++k) {
    SCOPED_TRACE(k);
    // With chunkCount 3, entries 0 to 4 are cleared, the two leading ones plus one per chunk, and
    // the rest keep their path.
    EXPECT_EQ(context->fileEntries[k].path.empty(), k <= 4);
  }
  // A full table clears every entry and no more (the sanitizer build watches).
  targetChunkTable.chunkCount = 16;
  context->ResetEntries();
  for (const auto& e : context->fileEntries) EXPECT_TRUE(e.path.empty());
}

TEST_F(SessionTest, DestroyGivesAFreshContextWithDefaults) {
  EXPECT_EQ(UpgradeContext::Instance(), context);
  context->warningLevel = 5;
  context->transferFormat2 = 0;
  // Destroy drops the old context; Instance then builds one with warningLevel 0 and
  // transferFormat2 1.
  UpgradeContext::Destroy();
  UpgradeContext* fresh = UpgradeContext::Instance();
  EXPECT_EQ(fresh->warningLevel, 0u);
  EXPECT_EQ(fresh->transferFormat2, 1);
  // The fixture's pointer follows the new object.
  context = fresh;
}

TEST_F(SessionTest, SettingsAreLoadedAtStartAndTheSerialOnesSavedAtClose) {
  settingsPath = WriteFile("Upgrade.ini", {});
  {
    // A hand-written comment, a [Config] section and a [Ports] section mapping COM3 to a device
    // path.
    std::ofstream(settingsPath) << "; hand-made\n[Config]\nPort=3\nBaud=9600\nParity=0\nWarningLevel=2\n"
                                   "TransferFormat2=0\nChunkMask=E3000010,1FE0000,\n[Ports]\nCOM3=/dev/ttyUSB7\n";
  }
  ASSERT_EQ(context->StartSession(), 1);
  EXPECT_EQ(portNumber, 3);
  EXPECT_EQ(baudRate, 9600);
  EXPECT_EQ(parityCode, 0);
  EXPECT_EQ(context->warningLevel, 2u);
  EXPECT_EQ(context->transferFormat2, 0);
  ASSERT_EQ(context->hiddenChunkCount, 2u);
  EXPECT_EQ(context->hiddenChunkIds[1], 0x01FE0000u);
  // Port 3 now resolves to the device given in [Ports].
  EXPECT_EQ(DeviceForPort(3), "/dev/ttyUSB7");

  portNumber = 5;
  // Closing saves the serial settings: Port=5 must appear while the comment and the ChunkMask line
  // survive unchanged.
  StopJobAtClose();
  const std::string text = [&] {
    std::ifstream in(settingsPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(text.find("Port=5"), std::string::npos) << text;
  EXPECT_NE(text.find("; hand-made"), std::string::npos) << text;
  EXPECT_NE(text.find("ChunkMask=E3000010,1FE0000,"), std::string::npos) << text;
  context = UpgradeContext::Instance();  // the old one is gone
  // The replacement context starts again with warningLevel 0.
  EXPECT_EQ(context->warningLevel, 0u);
}

TEST_F(JobThreadTest, CloseWaitsForABurnHoweverLongItTakes) {
  ASSERT_EQ(RunConnectJob(), rc::kSuccess);
  // With settingsPath set, the close step writes the settings file checked at the end.
  settingsPath = (dir / "Upgrade.ini").string();
  context->fileEntries[2 + 2] = FileEntry{WriteFile("sw.bin", std::vector<uint8_t>(64, 1)), 0, 64, 0};
  // The job stops inside the burn's first progress report.
  Latch latch;
  std::atomic<bool> burning{false};
  SetJobSink([&](const JobEvent& e) {
    if (e.kind == JobEventKind::BurnStart) burning = true;
    // The job parks at the first Progress event after BurnStart, inside the burn.
    if (e.kind == JobEventKind::Progress && burning) latch.wait();
  });
  ASSERT_EQ(StartOperateJob(), 1);
  latch.waitUntilReached();
  // Let it go once the close step has waited far past its usual limit.
  const uint64_t start = clock.nowMs();
  std::thread release([&] {
    while (clock.nowMs() - start < 30000) std::this_thread::yield();
    latch.open();
  });
  StopJobAtClose();  // an _Exit here would end the whole test binary
  release.join();
  // The close returned only after the job ended, which needed the latch open, so at least 30000
  // fake ms went by.
  EXPECT_GE(clock.nowMs() - start, 30000u);
  EXPECT_TRUE(std::filesystem::exists(settingsPath));
  context = UpgradeContext::Instance();
  settingsPath.clear();
}

TEST_F(JobThreadTest, CloseEndsTheProcessWhenAJobIgnoresTheCancel) {
  // The threadsafe style runs the statement in a child process that re-executes the test binary,
  // so the stuck job thread never touches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  settingsPath = (dir / "Upgrade.ini").string();
  EXPECT_EXIT(
      {
        Latch never;
        SetJobSink([&never](const JobEvent& e) {
          // The job blocks forever at its first step, so it never sees the cancel.
          if (e.kind == JobEventKind::Step) never.wait();
        });
        StartConnectJob();
        never.waitUntilReached();
        StopJobAtClose();
        std::exit(0);  // not reached: the close step leaves on its own
      },
      ::testing::ExitedWithCode(kAbandonedJobExitStatus), "did not stop within 10000 ms");
  // The settings were saved before the process ended.
  EXPECT_TRUE(std::filesystem::exists(settingsPath));
  // settingsPath is global, so a test that sets it clears it before ending.
  settingsPath.clear();
}

}  // namespace
}  // namespace upg::test
