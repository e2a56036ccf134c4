// Box ids as a user gives them to upgrade-cli: --box-id and scanned lines
// that are no box id are refused before they reach a record, and `records`
// never sends a stored control character to the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "records/record_store.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/records/files_in.h"

namespace upg::test {
namespace {

bool HasControl(const std::string& text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n') || b == 0x7F) return true;
  }
  return false;
}

TEST_F(E2eTest, BoxIdThatIsNoLabelIsAUsageErrorBeforeAnyBox) {
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")});
  const std::string store = Work("line.db");
  const std::pair<std::string, std::string> cases[] = {
      {std::string(10000, 'A'), "at most 64 characters"},
      {std::string(65, 'A'), "this one has 65"},
      {"SN\x1b[2J", "\\x1B"},
      {"SN\r1", "\\x0D"},
      {"SN\n1", "\\x0A"},
      {"SN\a1", "\\x07"},
  };
  for (const std::string command : {"upgrade", "verify"}) {
    for (const auto& [id, why] : cases) {
      SCOPED_TRACE(command + " " + std::to_string(id.size()) + " " + why);
      const CliResult r = RunCli(Args(sim, {command, "--chunk", "Software=" + Fixture("software.bin"), "--record",
                                            store, "--box-id", id}));
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("--box-id"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
      EXPECT_FALSE(HasControl(r.err)) << r.err;
      EXPECT_EQ(r.err.find("Open Serial Port"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(store)) << "nothing was recorded";
}

// A line on its own with --ask-id: the scanned lines that are no label are
// reported and skipped, the next good one is the box's id.
TEST_F(E2eTest, ScannedLinesThatAreNoLabelAreSkippedAndReported) {
  SimProcess sim({"--protocol", "3", "--no-pacing", "--flash", Fixture("flash-default.bin")});
  const std::string store = Work("line.db");
  const std::string ids = Work("ids.txt");
  std::ofstream(ids) << "\x1b]0;owned\x07\n" << std::string(200, 'A') << "\nLONE-1\n";
  CliProcess cli(Args(sim, {"upgrade", "--loop", "--count", "1", "--ask-id", "--chunk", "Software=" + Fixture("software.bin"),
                            "--record", store, "--pack-cache", Work("cache")}),
                 ids);
  const CliResult r = cli.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(HasControl(r.err)) << r.err;
  size_t skipped = 0;
  for (size_t at = r.err.find("skipped the scanned line"); at != std::string::npos;
       at = r.err.find("skipped the scanned line", at + 1)) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 2u) << r.err;
  records::RecordStore db(store);
  const auto stored = db.query({});
  ASSERT_EQ(stored.size(), 1u) << r.err;
  EXPECT_EQ(stored[0].boxId, "LONE-1");
}

// A store written by an older tool (or by hand) holds an id with escape
// sequences: the table shows them, the terminal never gets them.
TEST_F(E2eTest, RecordsShowsStoredControlCharactersEscaped) {
  const std::string store = Work("line.db");
  records::BoxRecord r;
  r.uid = "u-1";
  r.command = "upgrade";
  r.startedAt = r.endedAt = "2026-12-12T10:00:00.000Z";
  r.boxId = "\x1b]0;owned\x07SN\x1b[2J\r\n1";
  r.resultText = "ok\x1b[8m";
  records::RecordStore(store).append(r);
  for (const std::string format : {"table", "json"}) {
    const CliResult out = RunCli({"records", store, "--format", format});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_FALSE(HasControl(out.out)) << format << ":\n" << out.out;
    EXPECT_NE(out.out.find("owned"), std::string::npos) << out.out;
  }
}

}  // namespace
}  // namespace upg::test
