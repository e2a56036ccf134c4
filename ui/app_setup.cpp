#include "ui/app_setup.h"

#include <QCommandLineParser>
#include <QIcon>

#include "config/settings.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "ui/side_picture.h"

namespace upgui {

bool SetUpApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("upgrade-tool"));
  QApplication::setApplicationVersion(QStringLiteral("2.0.0e"));
  InitArtwork();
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
  if (context == nullptr) return false;
  context->StartSession();
  return true;
}

}  // namespace upgui
