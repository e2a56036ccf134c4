// Where the settings live on Linux.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "config/settings.h"

namespace upg {
namespace {

TEST(SettingsLocation, DefaultPathFollowsXdgThenHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";

  // The test binary has no Upgrade.ini beside it.
  ASSERT_FALSE(std::filesystem::exists(ProgramDirectory() + "Upgrade.ini"));
  ::setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
  EXPECT_EQ(DefaultSettingsPath(), "/xdg/conf/upgrade-tool/Upgrade.ini");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/tech", 1);
  EXPECT_EQ(DefaultSettingsPath(), "/home/tech/.config/upgrade-tool/Upgrade.ini");

  if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(ProgramDirectory, IsTheTestBinarysDirectoryWithSeparator) {
  const std::string dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(dir + "test_config"));
}

// An installed wizard must never look for, or write back, its settings in
// the packaging system's directories; a portable folder anywhere else may.
TEST(IsSystemProgramDirectory, OnlyThePackagingSystemsDirectories) {
  const struct {
    const char* dir;
    bool system;
  } cases[] = {
      {"/usr/bin/", true},        {"/usr/local/bin/", true},      {"/usr/lib/upgrade-tool/", true},
      {"/bin/", true},            {"/sbin/", true},               {"/opt/upgrade-tool/", false},
      {"/home/tech/tools/", false}, {"/usr-tools/bin/", false},   {"/binaries/", false},
      {"/media/usb/usr/bin/", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystemProgramDirectory(c.dir), c.system) << c.dir;
}

}  // namespace
}  // namespace upg
