// upgrade-tool-screenshots: the wizard walked without a person, for the
// README's pictures. UPGRADE_TOOL_SCREENSHOT_DIR is where the pictures go;
// UPGRADE_TOOL_SCREENSHOT_FILE is the file assigned to the first row of the
// select page; UPGRADE_TOOL_SCREENSHOT_TTY_CLASS, when set, is a
// /sys/class/tty tree whose serial devices the Port list shows (a machine
// that builds the pictures has no USB adapter plugged in). Only
// scripts/screenshots.sh builds and runs it.
#include <QApplication>
#include <cstdio>

#include "link/platform_posix.h"
#include "ui/app_setup.h"
#include "ui/port_rows.h"
#include "ui/screenshots/screenshot_walker.h"
#include "ui/upgrade_sheet.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!upgui::SetUpApplication(app)) return 1;
  const QString shotDir = qEnvironmentVariable("UPGRADE_TOOL_SCREENSHOT_DIR");
  if (shotDir.isEmpty()) {
    std::fprintf(stderr, "upgrade-tool-screenshots: set UPGRADE_TOOL_SCREENSHOT_DIR\n");
    return 2;
  }
  const QString ttyClass = qEnvironmentVariable("UPGRADE_TOOL_SCREENSHOT_TTY_CLASS");
  if (!ttyClass.isEmpty()) {
    upgui::SetDeviceSource([dir = ttyClass.toStdString()] { return upg::ListSerialDevicesIn(dir); });
  }
  upgui::ScreenshotPrompts prompts(qEnvironmentVariable("UPGRADE_TOOL_SCREENSHOT_FILE"));
  upgui::UpgradeSheet sheet(prompts);
  upgui::ScreenshotWalker walker(sheet, shotDir);
  walker.start();
  sheet.exec();
  return walker.exitCode();
}
