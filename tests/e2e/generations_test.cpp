// Both box generations, protocol 2 with and without a version announcement:
// the chunk table, upgrades of one and of several chunks checked against the
// box's flash byte for byte, and dumps of every chunk.
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace upg::test {
namespace {

// One parameter of GenerationTest: the box-sim flags that pick a box generation, and the text the
// info caption must end with.
struct Generation {
  const char* name;
  std::vector<std::string> simArgs;
  const char* caption;  // end of the caption line
};

// gtest uses this to print the parameter, so failure messages show the generation's name instead
// of raw bytes.
void PrintTo(const Generation& g, std::ostream* os) { *os << g.name; }

const Generation kGenerations[] = {
    {"protocol 3", {"--protocol", "3"}, "Protocol version: 3.0"},
    {"protocol 2, no announcement", {"--protocol", "2", "--p2-version", "0"}, "Protocol version: 2.0"},
    {"protocol 2.1", {"--protocol", "2", "--p2-version", "0x21"}, "Protocol version: 2.1"},
};

class GenerationTest : public E2eTest, public ::testing::WithParamInterface<Generation> {
 protected:
  // Each sim reads the shared fixture flash and writes its flash to a per-test file, so the tests
  // can compare flash.bin byte for byte and the fixture stays untouched.
  SimProcess StartSim() {
    std::vector<std::string> args = GetParam().simArgs;
    args.insert(args.end(), {"--no-pacing", "--flash", Fixture("flash-small.bin"), "--flash-out", Work("flash.bin")});
    return SimProcess(args);
  }
};

TEST_P(GenerationTest, InfoShowsTheBoxsChunkTable) {
  SimProcess sim = StartSim();
  const TargetChunkTable table = TableFromFlash(ReadBytes(Fixture("flash-small.bin")));

  // Each RunCli is a separate upgrade-cli process that connects to the same running sim.
  const CliResult text = RunCli(Args(sim, {"info"}));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(std::string("YB Upgrade Tool Version:2.0.0e. 2008-09-16 ") + GetParam().caption),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Boot version: BL-2.10"), std::string::npos) << text.out;

  const CliResult json = RunCli(Args(sim, {"info", "--json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  const auto info = nlohmann::json::parse(json.out);
  EXPECT_EQ(info["flashSize"], 0x80000);
  ASSERT_EQ(info["chunks"].size(), table.chunkCount);
  for (uint32_t i = 0; i < table.chunkCount; ++i) {
    SCOPED_TRACE(i);
    const auto& c = info["chunks"][i];
    EXPECT_EQ(c["id"], table.chunks[i].id);
    EXPECT_EQ(c["name"], FieldText(table.chunks[i].name));
    EXPECT_EQ(c["span"], ChunkSpan(table.chunks[i]));
    EXPECT_EQ(c["hidden"], false);
  }
  // Only some chunks are offered for upgrade: indexes 3, 4 and 5 carry the names the upgrade test
  // uses, and chunk 0 has a null "offered".
  EXPECT_EQ(info["chunks"][4]["offered"], "Software");
  EXPECT_EQ(info["chunks"][3]["offered"], "Channel List");
  EXPECT_EQ(info["chunks"][5]["offered"], "Cas-Key");
  EXPECT_TRUE(info["chunks"][0]["offered"].is_null());
}

TEST_P(GenerationTest, UpgradesOneChunkThenSeveralExactly) {
  SimProcess sim = StartSim();
  const Bytes original = ReadBytes(Fixture("flash-small.bin"));
  const std::string software = Work("software.bin");
  const std::string channels = Work("channels.udf");
  const std::string casKey = Work("caskey.bin");
  WriteBytes(software, Noise(5000, 1));
  WriteBytes(channels, Text(1000));
  WriteBytes(casKey, Noise(391, 2));  // fills the chunk

  // The software goes into chunk 4, the one offered as "Software", and every other byte of flash
  // must stay as the fixture had it.
  const CliResult one = RunCli(Args(sim, {"upgrade", "--chunk", "Software=" + software}));
  ASSERT_EQ(one.status, 0) << one.err;
  const Bytes afterOne = ExpectedFlash(original, {{4, FileEntry{software, 0, 5000, 0}}});
  const Bytes flashOne = ReadBytes(Work("flash.bin"));
  EXPECT_TRUE(flashOne == afterOne) << FirstDifference(flashOne, afterOne);

  // The third --chunk gives the software file under a key that is not a chunk name. The expected
  // flash below still puts it in chunk 4, so this key must resolve to that chunk.
  const CliResult several = RunCli(Args(sim, {"upgrade", "--json", "--chunk", "Channel List=" + channels, "--chunk",
                                              "Cas-Key=" + casKey, "--chunk", "01FE0000=" + software}));
  ASSERT_EQ(several.status, 0) << several.err;
  // Protocol 3 packs every chunk here (text, erased fill, and even a chunk
  // full of noise has a header that packs); protocol 2 never packs.
  const auto result = nlohmann::json::parse(several.out);
  ASSERT_EQ(result["chunks"].size(), 3u);
  // simArgs[0] is always "--protocol", so simArgs[1] is the protocol number, and only "3" makes p3
  // true.
  const bool p3 = GetParam().simArgs[1] == "3";
  const struct {
    size_t row;
    bool packed;
  } packing[] = {{0, p3}, {1, p3}, {2, p3}};  // channel list, software, cas-key in table order
  for (const auto& p : packing) {
    SCOPED_TRACE(result["chunks"][p.row]["name"]);
    EXPECT_EQ(result["chunks"][p.row]["outcome"], "written");
    EXPECT_EQ(result["chunks"][p.row]["packed"], p.packed);
  }
  // The expected flash is built on afterOne, not on the fixture, because the sim's flash-out
  // already holds the first upgrade.
  const Bytes afterSeveral = ExpectedFlash(afterOne, {{3, FileEntry{channels, 0, 1000, 0}},
                                                      {4, FileEntry{software, 0, 5000, 0}},
                                                      {5, FileEntry{casKey, 0, 391, 0}}});
  const Bytes flashSeveral = ReadBytes(Work("flash.bin"));
  EXPECT_TRUE(flashSeveral == afterSeveral) << FirstDifference(flashSeveral, afterSeveral);

  // And the box agrees with what the files say it should hold.
  const CliResult verify = RunCli(Args(sim, {"verify", "--chunk", "Software=" + software, "--chunk",
                                             "Cas-Key=" + casKey}));
  // Verify should find the box holding exactly the bytes of both files just written.
  EXPECT_EQ(verify.status, 0) << verify.err;
}

TEST_P(GenerationTest, DumpsEveryChunkAsTheFlashHoldsIt) {
  SimProcess sim = StartSim();
  const Bytes flash = ReadBytes(Fixture("flash-small.bin"));
  const TargetChunkTable table = TableFromFlash(flash);
  const CliResult dump = RunCli(Args(sim, {"dump", "--all", Work("dump")}));
  ASSERT_EQ(dump.status, 0) << dump.err;
  for (uint32_t i = 0; i < table.chunkCount; ++i) {
    SCOPED_TRACE(i);
    char name[32];
    // With i = 3 and an id of 0x1234, the prefix is "03-00001234-"; the chunk's name and ".bin"
    // follow it.
    std::snprintf(name, sizeof name, "%02u-%08x-", i, table.chunks[i].id);
    const std::string file = Work("dump/" + std::string(name) + FieldText(table.chunks[i].name) + ".bin");
    // The dump holds only the chunk body: it starts after the header and is the chunk's span minus
    // the header size.
    const uint32_t start = ChunkOffset(table, i) + kChunkHeaderSize;
    const uint32_t length = ChunkSpan(table.chunks[i]) - kChunkHeaderSize;
    const Bytes expected(flash.begin() + start, flash.begin() + start + length);
    const Bytes got = ReadBytes(file);
    EXPECT_TRUE(got == expected) << file << ": " << FirstDifference(got, expected);
  }
}

// How many times the box answered a sync handshake, from its event log.
size_t SyncsAnswered(const std::string& logPath) {
  std::ifstream in(logPath);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    // A line counts only if it has both the "comtest " marker and ": answered".
    if (line.find("comtest ") != std::string::npos && line.find(": answered") != std::string::npos) ++n;
  }
  return n;
}

// One command, one connection: the box is caught once per command, and once
// more only after its own restart.
TEST_P(GenerationTest, ConnectsOncePerCommand) {
  const std::string software = Work("software.bin");
  WriteBytes(software, Noise(3000, 7));
  // For each case: the command, the exit status it must give, and how many syncs the box must
  // answer.
  const struct {
    const char* what;
    std::vector<std::string> args;
    // The software file is fresh noise, so a verify against the fixture flash must end with status
    // 1.
    int status;  // verify finds the box holding other data than the file
    size_t syncs;
  } cases[] = {
      {"dump", {"dump", "--chunk", "Software=" + Work("dump.bin")}, 0, 1},
      {"verify", {"verify", "--chunk", "Software=" + software}, 1, 1},
      {"upgrade with backup and verify",
       {"upgrade", "--chunk", "Software=" + software, "--backup", Work("old"), "--verify"},
       0,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = Work("box.log");
    // The old log is removed so each case counts only its own syncs.
    std::filesystem::remove(log);
    std::vector<std::string> simArgs = GetParam().simArgs;
    simArgs.insert(simArgs.end(), {"--no-pacing", "--flash", Fixture("flash-small.bin"), "--log", log});
    SimProcess sim(simArgs);
    const CliResult r = RunCli(Args(sim, c.args));
    // The sim is stopped before its log is read and counted.
    sim.stop();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(SyncsAnswered(log), c.syncs);
  }
}

// gtest test names may hold only letters, digits and underscores, so every other character becomes
// '_'; for example, "protocol 2.1" becomes "protocol_2_1".
INSTANTIATE_TEST_SUITE_P(Boxes, GenerationTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace upg::test
