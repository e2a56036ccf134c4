// --port auto: the CLI finds the line its box is on among several, and says
// which ones it tried when none answers.
#include <fstream>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/silent_pty.h"

namespace upg::test {
namespace {

class PortAutoTest : public E2eTest {
 protected:
  // The lines to look on, as the [Ports] map of the settings file.
  std::string settingsWith(const std::vector<std::string>& devices) {
    const std::string path = Work("Upgrade.ini");
    std::ofstream ini(path);
    ini << "[Config]\nBaud=115200\nParity=2\n[Ports]\n";
    for (size_t i = 0; i < devices.size(); ++i) ini << "COM" << i + 11 << "=" << devices[i] << "\n";
    return path;
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(PortAutoTest, SyncFindsTheBoxAmongSilentLinesAndPrintsTheDevice) {
  SilentPty quiet1, quiet2, held;
  held.holdAsAnotherProgram();
  SimProcess box({"--protocol", "2", "--no-pacing"});
  const std::string ini = settingsWith({held.device(), quiet1.device(), box.device(), quiet2.device()});
  const CliResult r = RunCli({"sync", "--port", "auto", "--config", ini});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2.0 " + box.device() + "\n");
  EXPECT_TRUE(Has(r.err, held.device() + " (in use by another program)")) << r.err;
  EXPECT_TRUE(Has(r.err, quiet1.device() + " (no answer)")) << r.err;
  EXPECT_TRUE(Has(r.err, box.device() + " (answered)")) << r.err;
  // Never written to: the held line, and the line after the box.
  EXPECT_EQ(held.received(), "");
  EXPECT_EQ(quiet2.received(), "");
  EXPECT_NE(quiet1.received(), "");
}

TEST_F(PortAutoTest, AnotherCommandWorksOnTheLineFound) {
  SilentPty quiet;
  SimProcess box({"--protocol", "3", "--no-pacing"});
  const CliResult r =
      RunCli({"info", "--json", "--port", "auto", "--config", settingsWith({quiet.device(), box.device()})});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"protocolVersion\": 48")) << r.out;
}

TEST_F(PortAutoTest, NoBoxAnywhereEndsWithStatus1AndNamesEveryLineTried) {
  SilentPty quiet1, quiet2;
  const CliResult r = RunCli({"sync", "--port", "auto", "--config", settingsWith({quiet1.device(), quiet2.device()})});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "no box answered; tried: ")) << r.err;
  EXPECT_TRUE(Has(r.err, quiet1.device() + " (no answer), " + quiet2.device() + " (no answer)")) << r.err;
}

}  // namespace
}  // namespace upg::test
