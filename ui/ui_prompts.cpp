#include "ui/ui_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace upgui {

QString PromptTitle() { return QStringLiteral("Upgrade Tool"); }

void QtPrompts::info(QWidget* parent, const QString& text) {
  // A plain box with OK: the same box tells success and failure, so an
  // information or warning icon would be wrong half of the time.
  QMessageBox box(QMessageBox::NoIcon, PromptTitle(), text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtPrompts::yesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, PromptTitle(), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

namespace {

QString RunFileDialog(QWidget* parent, const FileDialogRequest& request,
                      QFileDialog::AcceptMode mode) {
  // The static helpers cannot set a default suffix, hence the dialog object.
  QFileDialog dialog(parent, PromptTitle());
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  dialog.setNameFilters(request.filter.split(QStringLiteral(";;")));
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

QString QtPrompts::openFile(QWidget* parent, const FileDialogRequest& request) {
  return RunFileDialog(parent, request, QFileDialog::AcceptOpen);
}

QString QtPrompts::saveFile(QWidget* parent, const FileDialogRequest& request) {
  // Save mode asks before replacing an existing file unless told not to.
  return RunFileDialog(parent, request, QFileDialog::AcceptSave);
}

}  // namespace upgui
