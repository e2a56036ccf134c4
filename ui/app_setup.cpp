#include "ui/app_setup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>

#include "config/settings.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "ui/side_picture.h"

namespace upgui {

QString PackageVersion() { return QStringLiteral(UPG_TOOL_VERSION); }

namespace {

struct CommandLine {
  QCommandLineParser parser;
  QCommandLineOption help;
  QCommandLineOption version;
  QCommandLineOption config{QStringLiteral("config"),
                            QStringLiteral("Settings file to use instead of Upgrade.ini."),
                            QStringLiteral("PATH")};
  QCommandLineOption device{QStringLiteral("device"),
                            QStringLiteral("Serial device to open instead of the chosen COM port."),
                            QStringLiteral("PATH")};

  CommandLine() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
    parser.setApplicationDescription(
        QStringLiteral("Writes firmware into a set-top box over RS-232, or reads it back."));
    parser.addOption(config);
    parser.addOption(device);
  }
};

void SetNames() {
  QCoreApplication::setApplicationName(QStringLiteral("upgrade-tool"));
  QCoreApplication::setApplicationVersion(PackageVersion());
}

}  // namespace

std::optional<int> AnswerWithoutWindow(int argc, char** argv) {
  SetNames();
  CommandLine line;
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // A line that does not parse may hold Qt's own options (-platform, -style),
  // which only the QApplication takes; it answers what is left.
  if (!line.parser.parse(arguments)) return {};
  if (!line.parser.isSet(line.help) && !line.parser.isSet(line.version)) return {};
  // process() prints the help or the version and ends the program; it needs
  // an application object, and one without a display will do.
  QCoreApplication core(argc, argv);
  line.parser.process(core);
  return 0;
}

bool SetUpApplication(QApplication& app) {
  SetNames();
  InitArtwork();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/art/app_icon.svg")));

  CommandLine line;
  line.parser.process(app);

  upg::settingsPath = line.parser.isSet(line.config) ? line.parser.value(line.config).toStdString()
                                                     : upg::DefaultSettingsPath();
  if (line.parser.isSet(line.device))
    upg::SetExplicitDevice(line.parser.value(line.device).toStdString());

  upg::UpgradeContext* context = upg::UpgradeContext::Instance();
  if (context == nullptr) return false;
  context->StartSession();
  return true;
}

}  // namespace upgui
