// What a user of upgrade-cli relies on: exit statuses, refusals of bad files,
// the line settings, failures of the line, cancels, dry runs and backups.
#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace upg::test {
namespace {

class CliTest : public E2eTest {
 protected:
  SimProcess SmallBox(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-small.bin"),
                                     "--flash-out", Work("flash.bin")};
    args.insert(args.end(), extra.begin(), extra.end());
    return SimProcess(args);
  }
};

TEST_F(CliTest, UsageErrorsAndHelpHaveTheirExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"info", "--parity", "sideways"}, 2},
      {{"info", "--device", "/dev/null", "--port", "3"}, 2},
      {{"dump", "--device", "/dev/null"}, 2},  // neither --chunk nor --all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
  EXPECT_NE(RunCli({"--help"}).out.find("130  cancelled by the user"), std::string::npos);
}

TEST_F(CliTest, AMissingDeviceCannotConnect) {
  const CliResult r = RunCli({"info", "--device", Work("no-such-tty"), "--config", Work("Upgrade.ini")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Can not connect serial port!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("result 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no-such-tty: no such device"), std::string::npos) << r.err;
}

TEST_F(CliTest, ASilentBoxFailsCleanly) {
  const struct {
    const char* what;
    const char* fault;
  } cases[] = {
      {"silent from the first reply: the sync gives up", "silent:1"},
      {"silent after the sync: the version query times out", "silent:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimProcess sim = SmallBox({"--fault", c.fault});
    const CliResult r = RunCli(Args(sim, {"info", "--json"}));
    EXPECT_EQ(r.status, 1) << r.err;
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["exitStatus"], 1);
    EXPECT_NE(r.err.find("failed with result"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, SyncsAtEveryRateAndParityTheBoxUses) {
  const struct {
    const char* protocol;
    const char* baud;
    const char* parity;
    const char* generation;
  } cases[] = {
      {"3", "14400", "even", "3.0"}, {"3", "56000", "none", "3.0"}, {"2", "56000", "odd", "2.0"},
      {"3", "19200", "mark", "3.0"}, {"2", "38400", "space", "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.baud) + " " + c.parity);
    SimProcess sim({"--protocol", c.protocol, "--baud", c.baud, "--parity", c.parity});
    const CliResult r = RunCli(Args(sim, {"sync", "--baud", c.baud, "--parity", c.parity}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.generation) + "\n");
  }
}

TEST_F(CliTest, BadFilesAreRefusedWithTheRulesMessage) {
  // The default flash: its boot version is the one update-image.bin was built for.
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash-out", Work("flash.bin")});
  WriteBytes(Work("empty.bin"), {});
  WriteBytes(Work("big.bin"), Noise(0x10000 - 128 + 1, 3));  // one byte over Software's room
  const struct {
    std::string chunk;
    std::vector<std::string> extra;
    int status;
    const char* message;
  } cases[] = {
      {"Software=" + Work("empty.bin"), {}, 3, "file is empty"},
      {"Software=" + Work("big.bin"), {}, 3, "Chunk size: 0x00010000"},
      {"Software=" + Work("missing.bin"), {}, 3, "missing.bin"},
      {"Software=" + Fixture("update-image-other-boot.bin"), {}, 3, "Bootloader version not compatible."},
      {"Software=" + Fixture("update-image-damaged.bin"), {}, 3, "damaged image"},
      {"Cas-Key=" + Fixture("update-image.bin"), {}, 3, "could not find corresponding chunk."},
      {"E3000010=" + Fixture("cas-key.bin"), {}, 3, "not offered for writing"},
      {"Bootloader=" + Fixture("cas-key.bin"), {}, 2, "no offered chunk"},
      {"Software", {}, 2, "LABEL_OR_ID=FILE"},
      // --force is the technician's way past the two guards; the size rule stays.
      {"E3000010=" + Fixture("cas-key.bin"), {"--force"}, 0, "accepted, plain data of 3840 bytes"},
      {"E3000010=" + Work("big.bin"), {"--force"}, 3, "Chunk size: 0x00004000"},
      // Taken as plain data, the damaged image is then too big for the chunk.
      {"Software=" + Fixture("update-image-damaged.bin"), {"--force"}, 3, "Select File large than Slave chunk size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    std::vector<std::string> args = {"check", "--chunk", c.chunk};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = RunCli(Args(sim, args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing was written: the box still holds its flash.
  EXPECT_TRUE(ReadBytes(Work("flash.bin")) == ReadBytes(Fixture("flash-default.bin")));
}

TEST_F(CliTest, DryRunPrintsThePlanAndSendsNothing) {
  SimProcess sim = SmallBox();
  WriteBytes(Work("sw.bin"), Noise(1000, 4));
  const CliResult r = RunCli(Args(sim, {"upgrade", "--dry-run", "--chunk", "Software=" + Work("sw.bin")}));
  ASSERT_EQ(r.status, 0) << r.err;
  const char* lines[] = {"address 0", "move chunk 3 UserDB (0x04FB0100, second number 0x00000000)",
                         "download chunk 4 Software (0x01FE0000): 8192 bytes (1000 bytes", "burn 8192 bytes",
                         "reboot"};
  size_t at = 0;
  for (const char* line : lines) {
    at = r.out.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_TRUE(ReadBytes(Work("flash.bin")) == ReadBytes(Fixture("flash-small.bin")));
}

TEST_F(CliTest, BackupHoldsTheOldChunkAndVerifyCatchesADifference) {
  SimProcess sim = SmallBox();
  const Bytes before = ReadBytes(Fixture("flash-small.bin"));
  const TargetChunkTable table = TableFromFlash(before);
  WriteBytes(Work("sw.bin"), Text(3000));
  WriteBytes(Work("other.bin"), Text(2999));
  const CliResult up = RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin"), "--backup",
                                         Work("backup"), "--verify", "--json"}));
  ASSERT_EQ(up.status, 0) << up.err;
  const uint32_t start = ChunkOffset(table, 4) + kChunkHeaderSize;
  const Bytes old(before.begin() + start, before.begin() + start + ChunkSpan(table.chunks[4]) - kChunkHeaderSize);
  EXPECT_TRUE(ReadBytes(Work("backup/04-01fe0000-Software.bin")) == old);
  const auto out = nlohmann::json::parse(up.out);
  EXPECT_EQ(out["chunks"][0]["outcome"], "written");
  EXPECT_EQ(out["verify"][0]["outcome"], "matches");
  // Packed text: the line carried fewer bytes than the chunk holds.
  EXPECT_NE(up.err.find("packed) in"), std::string::npos) << up.err;

  const CliResult differs = RunCli(Args(sim, {"verify", "--chunk", "Software=" + Work("other.bin")}));
  EXPECT_EQ(differs.status, 1);
  EXPECT_NE(differs.err.find("DIFFERS"), std::string::npos) << differs.err;
}

// Paced like a real line, so there is time to press Ctrl-C mid-transfer.
TEST_F(CliTest, CtrlCStopsADownloadOrADumpAndExits130) {
  const struct {
    const char* what;
    std::vector<std::string> command;
    const char* stepText;
  } cases[] = {
      {"download", {"upgrade", "--chunk", "Software=@noise"}, "Download Chunk:Software"},
      {"dump", {"dump", "--chunk", "Software=@dump"}, "Dump Chunk: Software"},
  };
  WriteBytes(Work("noise.bin"), Noise(60000, 5));  // does not pack: about 6 s at 115200
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimProcess sim({"--protocol", "3", "--flash-out", Work("flash.bin")});
    std::vector<std::string> args = c.command;
    std::string& chunk = args[2];
    chunk.replace(chunk.find('@'), std::string::npos, c.what == std::string("download") ? Work("noise.bin")
                                                                                       : Work("out.bin"));
    CliProcess cli(Args(sim, args));
    ASSERT_TRUE(cli.waitForErr(c.stepText));
    cli.signal(SIGINT);
    const CliResult r = cli.finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("User canceled the operate"), std::string::npos) << r.err;
    // No burn followed the cancel, and a cancelled dump leaves no file.
    EXPECT_TRUE(ReadBytes(Work("flash.bin")) == ReadBytes(Fixture("flash-default.bin")));
    EXPECT_FALSE(std::filesystem::exists(Work("out.bin")));
    // The box was told and takes the next command at once.
    const CliResult next = RunCli(Args(sim, {"sync"}));
    EXPECT_EQ(next.status, 0) << next.err;
  }
}

}  // namespace
}  // namespace upg::test

namespace upg::test {
namespace {

TEST_F(CliTest, AnInterruptDuringTheBurnWaitsForTheBurnToEnd) {
  const int signals[] = {SIGINT, SIGTERM};
  WriteBytes(Work("sw.bin"), Noise(5000, 6));
  const Bytes expected =
      ExpectedFlash(ReadBytes(Fixture("flash-small.bin")), {{4, FileEntry{Work("sw.bin"), 0, 5000, 0}}});
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    SimProcess sim({"--protocol", "3", "--flash", Fixture("flash-small.bin"), "--flash-out", Work("flash.bin")});
    CliProcess cli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin")}));
    ASSERT_TRUE(cli.waitForErr("Burn Flash, DO NOT power off!"));
    cli.signal(sig);
    const CliResult r = cli.finish();
    // Nothing was left undone, so nothing was cancelled.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Upgrade done."), std::string::npos) << r.err;
    const Bytes flash = ReadBytes(Work("flash.bin"));
    EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
  }
}

}  // namespace
}  // namespace upg::test

namespace upg::test {
namespace {

// A box that repeats one report for a long erase: the first Ctrl-C is held,
// a second within 10 s ends the CLI with 130 at once, and the box is sent
// nothing more (no cancel, no reboot), so it finishes its burn on its own.
TEST_F(CliTest, ASecondCtrlCDuringTheBurnStopsWaitingAndSendsNothing) {
  WriteBytes(Work("sw.bin"), Noise(5000, 6));
  const Bytes expected =
      ExpectedFlash(ReadBytes(Fixture("flash-small.bin")), {{4, FileEntry{Work("sw.bin"), 0, 5000, 0}}});
  for (const char* protocol : {"3", "2"}) {
    SCOPED_TRACE(protocol);
    std::filesystem::remove(Work("flash.bin"));
    std::filesystem::remove(Work("box.log"));
    SimProcess sim({"--protocol", protocol, "--flash", Fixture("flash-small.bin"), "--flash-out", Work("flash.bin"),
                    "--fault", "burn-repeat:1:8000", "--log", Work("box.log")});
    CliProcess cli(Args(sim, {"upgrade", "--chunk", "Software=" + Work("sw.bin")}));
    ASSERT_TRUE(cli.waitForErr("Burn Flash, DO NOT power off!"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the CLI takes the burn's start
    cli.signal(SIGINT);
    ASSERT_TRUE(cli.waitForErr("interrupt held until the burn ends", 10));
    cli.signal(SIGINT);
    const CliResult r = cli.finish(30);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("Stopped waiting for the box. It may still be burning: do not power it off or unplug it "
                         "until it restarts."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Upgrade done."), std::string::npos) << r.err;

    // The box burns to its end, untouched.
    for (int i = 0; i < 300 && ReadBytes(Work("flash.bin")) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Bytes flash = ReadBytes(Work("flash.bin"));
    EXPECT_TRUE(flash == expected) << FirstDifference(flash, expected);
    sim.stop();
    std::ifstream in(Work("box.log"));
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    const size_t burnAt = log.find("burn of ");
    ASSERT_NE(burnAt, std::string::npos) << log;
    const std::string after = log.substr(burnAt);
    EXPECT_NE(after.find("burn done"), std::string::npos) << after;
    for (const char* sent : {"command tag", "line: ", "cancel", "reboot"})
      EXPECT_EQ(after.find(sent), std::string::npos) << sent << " in\n" << after;
  }
}

}  // namespace
}  // namespace upg::test

namespace upg::test {
namespace {

// A dump whose announced size does not fit the dump buffer is refused; the
// box is told to stop, so the next chunk of the same dump plan
// still dumps right.
TEST_F(CliTest, ADumpRefusedForSizeLeavesTheBoxReadyForTheNextChunk) {
  const Bytes flash = ReadBytes(Fixture("flash-small.bin"));
  const TargetChunkTable table = TableFromFlash(flash);
  const uint32_t software = ChunkOffset(table, 4) + kChunkHeaderSize;
  const Bytes expected(flash.begin() + software, flash.begin() + software + ChunkSpan(table.chunks[4]) -
                                                      kChunkHeaderSize);
  // The first dump announces 16 MiB, twice the host's buffer.
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-small.bin"), "--fault",
                  "dump-oversize:1", "--log", Work("box.log")});
  // One try, so the box's one refusal stays the chunk's failure.
  const CliResult r = RunCli(Args(sim, {"dump", "--chunk", "Channel List=" + Work("list.udf"), "--chunk",
                                        "Software=" + Work("sw.bin"), "--retries", "0"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error dump len"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Work("list.udf")));
  EXPECT_TRUE(ReadBytes(Work("sw.bin")) == expected);
  sim.stop();
  std::ifstream in(Work("box.log"));
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("dump cancelled by the host"), std::string::npos) << log;
}

}  // namespace
}  // namespace upg::test

namespace upg::test {
namespace {

TEST_F(CliTest, TraceShowsEveryByteAndTheLogFileKeepsACopy) {
  SimProcess sim = SmallBox();
  const CliResult r = RunCli(Args(sim, {"sync", "--trace", "--log", Work("cli.log")}));
  ASSERT_EQ(r.status, 0) << r.err;
  // "comtest 18\r" typed byte by byte, each echoed: time, direction, count, hex, text.
  EXPECT_NE(r.err.find(" >     1 | 63 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" <     1 | 63 "), std::string::npos) << r.err;
  // The 18-byte banner goes out in one piece.
  EXPECT_NE(r.err.find(" >    18 | 40 4f 4b 55"), std::string::npos) << r.err;
  std::ifstream log(Work("cli.log"));
  const std::string copy(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(copy.find("Sync to serial port.."), std::string::npos) << copy;
  EXPECT_NE(copy.find(" >     1 | 63 "), std::string::npos);
}

}  // namespace
}  // namespace upg::test

namespace upg::test {
namespace {

TEST_F(CliTest, ChunkMaskHidesChunksFromWritingButNotFromReading) {
  SimProcess sim = SmallBox();
  std::ofstream(Work("Upgrade.ini")) << "[Config]\nChunkMask=1FE0000,8F70100,\n";
  const CliResult info = RunCli(Args(sim, {"info", "--json"}));
  ASSERT_EQ(info.status, 0) << info.err;
  const auto out = nlohmann::json::parse(info.out);
  for (const auto& c : out["chunks"]) {
    SCOPED_TRACE(c["name"]);
    EXPECT_EQ(c["hidden"], c["id"] == 0x01FE0000 || c["id"] == 0x08F70100);
  }
  WriteBytes(Work("sw.bin"), Noise(100, 7));
  const CliResult write = RunCli(Args(sim, {"check", "--chunk", "Software=" + Work("sw.bin")}));
  EXPECT_EQ(write.status, 3);
  EXPECT_NE(write.err.find("hidden by ChunkMask"), std::string::npos) << write.err;
  const CliResult forced = RunCli(Args(sim, {"check", "--force", "--chunk", "Software=" + Work("sw.bin")}));
  EXPECT_EQ(forced.status, 0) << forced.err;
  const CliResult read = RunCli(Args(sim, {"dump", "--chunk", "Software=" + Work("sw-dump.bin")}));
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadBytes(Work("sw-dump.bin")).size(), 0x2000u - 128);
}

}  // namespace
}  // namespace upg::test

namespace upg::test {
namespace {

TEST_F(CliTest, AnOldBoxWithoutVersionFollowsTransferFormat2) {
  const struct {
    const char* setting;
    const char* caption;
  } cases[] = {{"TransferFormat2=1", "Protocol version: 2.0"}, {"TransferFormat2=0", "Protocol version: 1.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SimProcess sim({"--protocol", "2", "--p2-version", "0", "--no-pacing", "--flash", Fixture("flash-small.bin")});
    std::ofstream(Work("Upgrade.ini")) << "[Config]\n" << c.setting << "\n";
    const CliResult r = RunCli(Args(sim, {"info"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.caption), std::string::npos) << r.out;
  }
}

// A protocol-2.1 dump that loses its step on the line must find it again,
// not ask for headers until it gives up.
TEST_F(CliTest, AProtocol21DumpFindsItsStepAgainInOneTry) {
  const struct {
    const char* what;
    const char* fault;
  } cases[] = {
      // The box sends one dump header twice: the copy lands where the body is
      // expected.
      {"a header sent twice", "dup:7"},
      // The line loses the host's request for the third packet: the box is
      // still waiting for an 'H' when the host misses the header.
      {"a request lost", "host-drop:3:H"},
  };
  const std::vector<uint8_t> flash = ReadBytes(Fixture("flash-default.bin"));
  const size_t casKey = 0x4000 * 3 + 0x2000 + 0x10000;  // after boot, logo, databases, software
  ASSERT_GE(flash.size(), casKey + 0x1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Work("ck.bin"));
    SimProcess sim({"--protocol", "2", "--p2-version", "0x21", "--no-pacing", "--fault", c.fault, "--log",
                    Work("box.log")});
    // One try: the dump itself must recover, not a second run of it.
    const CliResult r = RunCli(Args(sim, {"dump", "--chunk", "Cas-Key=" + Work("ck.bin"), "--retries", "0"}), 60);
    sim.stop();
    const std::vector<uint8_t> log = ReadBytes(Work("box.log"));
    ASSERT_NE(std::string(log.begin(), log.end()).find("FAULT"), std::string::npos) << "the fault never fired";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(Work("ck.bin")),
              std::vector<uint8_t>(flash.begin() + casKey + 128, flash.begin() + casKey + 0x1000));
  }
}

}  // namespace
}  // namespace upg::test
