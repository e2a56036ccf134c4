// upgrade-tool: the wizard that upgrades or dumps a set-top box's flash.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <memory>

#include "config/settings.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "ui/screenshot_walker.h"
#include "ui/side_picture.h"
#include "ui/ui_prompts.h"
#include "ui/upgrade_sheet.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("upgrade-tool"));
  QApplication::setApplicationVersion(QStringLiteral("2.0.0e"));
  upgui::InitArtwork();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/art/app_icon.svg")));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Writes firmware into a set-top box over RS-232, or reads it back."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption configOption(
      QStringLiteral("config"), QStringLiteral("Settings file to use instead of Upgrade.ini."),
      QStringLiteral("PATH"));
  const QCommandLineOption deviceOption(
      QStringLiteral("device"),
      QStringLiteral("Serial device to open instead of the chosen COM port."),
      QStringLiteral("PATH"));
  parser.addOption(configOption);
  parser.addOption(deviceOption);
  parser.process(app);

  upg::settingsPath = parser.isSet(configOption) ? parser.value(configOption).toStdString()
                                                 : upg::DefaultSettingsPath();
  if (parser.isSet(deviceOption)) upg::SetExplicitDevice(parser.value(deviceOption).toStdString());

  upg::UpgradeContext* context = upg::UpgradeContext::Instance();
  if (context == nullptr) return 1;
  context->StartSession();

  const QString shotDir = qEnvironmentVariable("UPGRADE_TOOL_SCREENSHOT_DIR");
  std::unique_ptr<upgui::UiPrompts> prompts;
  if (shotDir.isEmpty())
    prompts = std::make_unique<upgui::QtPrompts>();
  else
    prompts = std::make_unique<upgui::ScreenshotPrompts>(
        qEnvironmentVariable("UPGRADE_TOOL_SCREENSHOT_FILE"));

  upgui::UpgradeSheet sheet(*prompts);
  std::unique_ptr<upgui::ScreenshotWalker> walker;
  if (!shotDir.isEmpty()) {
    walker = std::make_unique<upgui::ScreenshotWalker>(sheet, shotDir);
    walker->start();
  }
  sheet.exec();
  return walker ? walker->exitCode() : 0;
}
