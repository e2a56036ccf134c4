#include "ui/ui_prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <optional>

namespace upgui {

QString PromptTitle() { return QStringLiteral("Upgrade Tool"); }

void UiPrompts::result(QWidget* parent, const QString& headline, const QString& details) {
  info(parent, details.isEmpty() ? headline : headline + QStringLiteral("\n\n") + details);
}

void FitBoxToTitle(QMessageBox& box) {
  // Room for the title in the caption's font (about the dialog's own), the
  // window manager's buttons on either side, and a margin.
  constexpr int kCaptionButtonsPx = 160;
  const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kCaptionButtonsPx;
  // QMessageBox sizes itself from its layout on every show, so a minimum
  // width set on the box is lost; a spacer in its last row is kept.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void QtPrompts::info(QWidget* parent, const QString& text) {
  // A plain box with OK: the same box tells success and failure, so an
  // information or warning icon would be wrong half of the time.
  QMessageBox box(QMessageBox::NoIcon, PromptTitle(), text, QMessageBox::Ok, parent);
  FitBoxToTitle(box);
  box.exec();
}

void QtPrompts::result(QWidget* parent, const QString& headline, const QString& details) {
  QMessageBox box(QMessageBox::NoIcon, PromptTitle(), headline, QMessageBox::Ok, parent);
  box.setInformativeText(details);
  FitBoxToTitle(box);
  box.exec();
}

bool QtPrompts::yesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, PromptTitle(), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  FitBoxToTitle(box);
  return box.exec() == QMessageBox::Yes;
}

QStringList DialogNameFilters(const QString& filter) {
  QStringList filters;
  for (const QString& label : filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
    const qsizetype open = label.lastIndexOf(u'(');
    QString patterns = open >= 0 && label.endsWith(u')')
                           ? label.mid(open + 1, label.size() - open - 2)
                           : QStringLiteral("*");
    // Firmware files often carry no dot at all; "*.*" would hide them.
    if (patterns == QStringLiteral("*.*")) patterns = QStringLiteral("*");
    // The dialog takes the last parenthesised part as the patterns and,
    // told to hide the details, shows what comes before it: the label.
    filters << label + QStringLiteral(" (") + patterns + u')';
  }
  return filters;
}

namespace {

// The default suffix helps a name typed without one; a file that is there
// under exactly the name given is taken as it is, dot or no dot.
class ChunkFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    if (!suffix_) suffix_ = defaultSuffix();
    setDefaultSuffix({});
    const QStringList asGiven = selectedFiles();
    if (asGiven.isEmpty() || !QFileInfo::exists(asGiven.constFirst())) setDefaultSuffix(*suffix_);
    QFileDialog::accept();
  }

 private:
  std::optional<QString> suffix_;
};

QString RunFileDialog(QWidget* parent, const FileDialogRequest& request,
                      QFileDialog::AcceptMode mode) {
  // The static helpers cannot set a default suffix, hence the dialog object.
  ChunkFileDialog dialog(parent, PromptTitle());
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(DialogNameFilters(request.filter));
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.folder.isEmpty() && QFileInfo(request.folder).isDir())
    dialog.setDirectory(request.folder);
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
