// upgrade-tool: the wizard that upgrades or dumps a set-top box's flash.
// Every job it runs starts from a person's click.
#include <QApplication>

#include "ui/app_setup.h"
#include "ui/ui_prompts.h"
#include "ui/upgrade_sheet.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the QApplication exists: it
  // needs a display, and a script or a package build may have none.
  if (const auto status = upgui::AnswerWithoutWindow(argc, argv)) return *status;
  QApplication app(argc, argv);
  if (!upgui::SetUpApplication(app)) return 1;
  upgui::QtPrompts prompts;
  upgui::UpgradeSheet sheet(prompts);
  sheet.exec();
  return 0;
}
