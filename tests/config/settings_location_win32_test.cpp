// Where the settings live on Windows: beside the program for a portable
// install, otherwise under %APPDATA%, never under Program Files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "config/settings.h"

namespace upg {
namespace {

TEST(SettingsLocation, DefaultPathIsUnderAppData) {
  const char* old = std::getenv("APPDATA");
  const std::string saved = old ? old : "";
  // The test binary has no Upgrade.ini beside it.
  ASSERT_FALSE(std::filesystem::exists(ProgramDirectory() + "Upgrade.ini"));
  ASSERT_EQ(::_putenv_s("APPDATA", "C:\\Users\\tech\\AppData\\Roaming"), 0);
  EXPECT_EQ(DefaultSettingsPath(), "C:\\Users\\tech\\AppData\\Roaming\\upgrade-tool\\Upgrade.ini");
  ASSERT_EQ(::_putenv_s("APPDATA", "D:\\Profiles\\"), 0);
  EXPECT_EQ(DefaultSettingsPath(), "D:\\Profiles\\upgrade-tool\\Upgrade.ini");
  ::_putenv_s("APPDATA", saved.c_str());
}

TEST(ProgramDirectory, IsTheTestBinarysDirectoryWithSeparator) {
  const std::string dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_TRUE(std::filesystem::exists(dir + "test_config.exe"));
}

}  // namespace
}  // namespace upg
