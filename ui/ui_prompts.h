#pragma once
// Every message box and file dialog of the wizard goes through this interface,
// so tests (and the screenshot run) answer them without a modal loop.
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

namespace upgui {

struct FileDialogRequest {
  QString filter;         // "user db(*.udf);;All File(*.*)"
  QString defaultSuffix;  // "udf", added to a typed name without one that is not there as typed
  QString folder;         // where the dialog opens; empty: the dialog's own choice
};

class UiPrompts {
 public:
  virtual ~UiPrompts() = default;
  // A message with an OK button.
  virtual void info(QWidget* parent, const QString& text) = 0;
  // The box that ends a job: the result in words the technicians know, then
  // what it means for the box. By default one message of both.
  virtual void result(QWidget* parent, const QString& headline, const QString& details);
  // Yes/No question; true for Yes.
  virtual bool yesNo(QWidget* parent, const QString& text) = 0;
  // Open dialog for an existing file; empty when cancelled.
  virtual QString openFile(QWidget* parent, const FileDialogRequest& request) = 0;
  // Save As dialog that asks before an existing file is overwritten; empty
  // when cancelled.
  virtual QString saveFile(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The real dialogs.
class QtPrompts : public UiPrompts {
 public:
  void info(QWidget* parent, const QString& text) override;
  void result(QWidget* parent, const QString& headline, const QString& details) override;
  bool yesNo(QWidget* parent, const QString& text) override;
  QString openFile(QWidget* parent, const FileDialogRequest& request) override;
  QString saveFile(QWidget* parent, const FileDialogRequest& request) override;
};

// Title of every message box and file dialog: the application's own name.
// (Not the display name of the application object, which X11 window
// managers would append to the wizard's caption.)
QString PromptTitle();

// The file dialog's filters for a request's filter text: each label as it
// is written, with the patterns the dialog really matches appended (hidden
// from view). "All File(*.*)" matches every file, a name without a dot too.
QStringList DialogNameFilters(const QString& filter);

// A message box is as narrow as its text; a short text would leave the
// window manager too little room for the title. Widens the box to its title.
void FitBoxToTitle(QMessageBox& box);

}  // namespace upgui
