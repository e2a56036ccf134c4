#pragma once
// Walks the real wizard through connect, select and an upgrade, saving a
// picture of each page, for the screenshots in the README. It answers Yes to
// every question, so it lives in its own program (upgrade-tool-screenshots,
// built only with UPG_SCREENSHOTS and never installed), never in the shipped
// wizard.
#include <QObject>
#include <QPixmap>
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
  // 0 when all four pictures were saved.
  int exitCode() const { return saved_ == 4 ? 0 : 1; }

 private:
  void save(const QString& name);
  void savePixmap(const QPixmap& picture, const QString& name);
  void onPageShown(int index);

  UpgradeSheet& sheet_;
  QString dir_;
  int saved_ = 0;
};

}  // namespace upgui
