#pragma once
// A real wizard window for one test, with its own settings file and with the
// message boxes and file dialogs answered by the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>

#include "ui/ui_prompts.h"
#include "ui/upgrade_sheet.h"

namespace upgui::test {

class FakePrompts : public UiPrompts {
 public:
  void info(QWidget*, const QString& text) override { infos << text; }
  // The result box: its headline joins the other messages, its details are
  // kept beside them.
  void result(QWidget*, const QString& headline, const QString& details) override {
    infos << headline;
    resultDetails << details;
  }
  bool yesNo(QWidget*, const QString& text) override {
    questions << text;
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  QString openFile(QWidget*, const FileDialogRequest& r) override { return next(r, "open"); }
  QString saveFile(QWidget*, const FileDialogRequest& r) override { return next(r, "save"); }

  QStringList infos;
  QStringList resultDetails;          // one per result box
  QStringList questions;
  std::deque<bool> answers;           // for yesNo; No when empty
  std::deque<QString> files;          // for the file dialogs; cancelled when empty
  QStringList dialogs;                // "open" or "save", one per dialog shown
  std::vector<FileDialogRequest> requests;

 private:
  QString next(const FileDialogRequest& r, const char* kind) {
    dialogs << QLatin1String(kind);
    requests.push_back(r);
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
  }
};

// Waits for `done` while the event loop runs; generous, as CI machines are slow.
bool WaitFor(const std::function<bool()>& done, int limitMs = 60000);

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the window; `ini` is written to the settings file first.
  void openWizard(const QString& ini = {});
  QString settingsFile() const { return dir_.filePath(QStringLiteral("Upgrade.ini")); }
  QString tempPath(const QString& name) const { return dir_.filePath(name); }
  QString readSettings() const;
  // Closes through the sheet's close step (also what TearDown does).
  void closeWizard();

  QString buttonText(WizardButton b) const;
  bool buttonEnabled(WizardButton b) const;
  void clickNext();
  void clickBack();

  QTemporaryDir dir_;
  FakePrompts prompts;
  std::unique_ptr<UpgradeSheet> sheet;
};

}  // namespace upgui::test

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '[';
  for (const QString& s : l) *os << '"' << s.toStdString() << "\" ";
  *os << ']';
}
