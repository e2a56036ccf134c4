#pragma once
// Every message box and file dialog of the wizard goes through this interface,
// so tests (and the screenshot run) answer them without a modal loop.
#include <QString>

class QWidget;

namespace upgui {

struct FileDialogRequest {
  QString filter;         // "user db(*.udf);;All File(*.*)"
  QString defaultSuffix;  // "udf", added to a typed name without one
};

class UiPrompts {
 public:
  virtual ~UiPrompts() = default;
  // A message with an OK button.
  virtual void info(QWidget* parent, const QString& text) = 0;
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
  bool yesNo(QWidget* parent, const QString& text) override;
  QString openFile(QWidget* parent, const FileDialogRequest& request) override;
  QString saveFile(QWidget* parent, const FileDialogRequest& request) override;
};

// Title of every message box and file dialog: the application's own name.
// (Not the display name of the application object, which X11 window
// managers would append to the wizard's caption.)
QString PromptTitle();

}  // namespace upgui
