#pragma once
// Walks the real wizard through connect, select and an upgrade, saving a
// picture of each page, for the screenshots in the README. Switched on by
// UPGRADE_TOOL_SCREENSHOT_DIR; UPGRADE_TOOL_SCREENSHOT_FILE names the file
// assigned to the first row of the select page.
#include <QObject>
#include <QStringList>

#include "ui/ui_prompts.h"

namespace upgui {

class UpgradeSheet;

// Answers every question without a dialog: Yes, the walker's file, OK.
class ScreenshotPrompts : public UiPrompts {
 public:
  explicit ScreenshotPrompts(QString file) : file_(std::move(file)) {}
  void info(QWidget*, const QString& text) override;
  bool yesNo(QWidget*, const QString&) override { return true; }
  QString openFile(QWidget*, const FileDialogRequest&) override { return file_; }
  QString saveFile(QWidget*, const FileDialogRequest&) override { return file_; }
  const QStringList& messages() const { return messages_; }

 private:
  QString file_;
  QStringList messages_;
};

class ScreenshotWalker : public QObject {
  Q_OBJECT
 public:
  ScreenshotWalker(UpgradeSheet& sheet, QString dir);
  // Presses Connect once the event loop runs.
  void start();
  // 0 when all three pictures were saved.
  int exitCode() const { return saved_ == 3 ? 0 : 1; }

 private:
  void save(const QString& name);
  void onPageShown(int index);

  UpgradeSheet& sheet_;
  QString dir_;
  int saved_ = 0;
};

}  // namespace upgui
