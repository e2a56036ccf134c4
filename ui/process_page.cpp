#include "ui/process_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "jobs/plans.h"
#include "jobs/session.h"
#include "link/result_codes.h"
#include "ui/connect_page.h"
#include "ui/dialog_units.h"
#include "ui/log_view.h"
#include "ui/side_picture.h"
#include "ui/ui_prompts.h"
#include "ui/upgrade_sheet.h"
#include "ui/wizard_texts.h"

namespace upgui {

QString ResultText(uint32_t operateMode, bool failed) {
  return QString(operateMode != 0 ? QStringLiteral("Dump ") : QStringLiteral("Upgrade ")) +
         (failed ? QStringLiteral("Error") : QStringLiteral("Success!"));
}

QString HintFor(int resultCode) {
  return resultCode == upg::rc::kTargetNotConnected ? kNoAnswerHint : QString();
}

namespace {

const QString kProcessPicture = QStringLiteral(":/art/process_side.svg");
const QString kDumpPicture = QStringLiteral(":/art/dump_side.svg");

bool DumpMode() { return upg::UpgradeContext::Instance()->operateMode != 0; }

// Starts a line of its own unless the log already ends with a line break.
void AppendLine(LogView* log, const QString& line) {
  const bool atLineStart = log->isEmptyLog() || log->document()->lastBlock().text().isEmpty();
  log->appendRaw(atLineStart ? line : QStringLiteral("\r\n") + line);
}

}  // namespace

ProcessPage::ProcessPage(UpgradeSheet& sheet) : WizardPage(sheet) {
  setObjectName(QStringLiteral("processPage"));
  const DialogUnits du(*this);

  step_ = new QLabel(QStringLiteral("Downloading..."), this);
  step_->setObjectName(QStringLiteral("stepLabel"));
  step_->setMinimumWidth(du.x(202));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progressBar"));
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);  // the percentage stands beside it
  bar_->setMinimumHeight(du.y(14));
  percent_ = new QLabel(QStringLiteral("0%"), this);
  percent_->setObjectName(QStringLiteral("percentText"));
  percent_->setMinimumWidth(du.x(25));
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  log_ = new LogView(this);
  log_->setObjectName(QStringLiteral("processLog"));
  log_->setMinimumHeight(du.y(100));

  auto* barRow = new QHBoxLayout;
  barRow->addWidget(bar_, 1);
  barRow->addSpacing(du.x(6));
  barRow->addWidget(percent_);

  auto* controls = new QVBoxLayout;
  controls->setContentsMargins(du.x(33), du.y(10), 0, 0);
  controls->addWidget(step_);
  controls->addSpacing(du.y(4));
  controls->addLayout(barRow);
  controls->addSpacing(du.y(6));
  controls->addWidget(log_, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  side_ = new SidePicture(kProcessPicture, 92, this);
  layout->addWidget(side_);
  layout->addLayout(controls, 1);
}

void ProcessPage::setAllButtons(bool enable) {
  sheet().enableButton(WizardButton::Back, enable);
  sheet().enableButton(WizardButton::Next, enable);
  sheet().enableButton(WizardButton::Cancel, enable);
}

void ProcessPage::onSetActive() {
  step_->clear();
  log_->clearLog();
  sheet().enableButton(WizardButton::Back, false);
  sheet().enableButton(WizardButton::Next, true);
  sheet().enableButton(WizardButton::Cancel, true);
  sheet().setButtonText(WizardButton::Back, kBackText);
  sheet().setButtonText(WizardButton::Next, kCancelText);
  sheet().setButtonText(WizardButton::Cancel, kExitText);
  bar_->setValue(0);
  percent_->setText(QStringLiteral("0%"));
  side_->setPicture(DumpMode() ? kDumpPicture : kProcessPicture);
  burnStarted_ = false;
  dumped_.clear();
}

void ProcessPage::operateJobStarted(bool started) {
  jobRunning_ = started;
  // Without a thread no done message will come; end the page here rather
  // than leave a Cancel button that waits for nothing.
  if (!started) {
    upg::JobEvent failed{upg::JobEventKind::OperateDone, {}};
    failed.value = 1;
    showEnded(failed);
  }
}

void ProcessPage::onTransfer(const upg::TransferReport& report) {
  if (!report.dump || report.result != upg::rc::kSuccess) return;
  const size_t entry = 2 + size_t(report.chunkIndex);
  if (entry >= size_t(upg::kFileEntryCount)) return;
  dumped_ << QString::fromStdString(upg::UpgradeContext::Instance()->fileEntries[entry].path);
}

QString ProcessPage::filesWritten() const {
  return dumped_.isEmpty() ? kDumpNoFileWritten : kDumpFilesWritten + dumped_.join(QStringLiteral(", "));
}

QStringList ProcessPage::outcomeLines(const upg::JobEvent& done) const {
  const bool failed = done.value != 0;
  if (DumpMode()) {
    // A dump only reads the flash: what matters is which files are there.
    if (!failed) return {kDumpDone, filesWritten()};
    return {filesWritten()};
  }
  if (done.mayStillBurn) return {QString::fromLatin1(upg::kMayStillBurnText)};
  if (!failed) return {kUpgradeDone};
  // Until the burn the box has only staged what it got.
  return {burnStarted_ ? kBurnFailed : kFlashUnchanged};
}

void ProcessPage::onWizardNext() {
  if (jobRunning_) {
    // During the burn the buttons are disabled; the check covers a press
    // that was already queued when the burn began.
    if (!burning_ && upg::UpgradeContext::Instance()->jobState.load() != upg::kJobBurning)
      upg::cancelRequested = 1;
    return;
  }
  sheet().requestClose();
}

void ProcessPage::onWizardBack() { sheet().setActivePage(UpgradeSheet::kConnectPage); }

void ProcessPage::showEnded(const upg::JobEvent& done) {
  const bool failed = done.value != 0;
  setAllButtons(true);
  sheet().setButtonText(WizardButton::Back, kRestartText);
  sheet().setButtonText(WizardButton::Next, kFinishText);
  sheet().setButtonText(WizardButton::Cancel, kExitText);

  // The job has logged its result text; the box repeats it, with what it
  // means, so nobody has to find it in the log.
  QStringList details;
  QStringList added;  // for the log
  if (failed && done.result != upg::rc::kSuccess) {
    if (const auto text = upg::MessageText(done.result)) details << QString::fromStdString(*text);
  }
  if (const QString hint = HintFor(failed ? done.result : upg::rc::kSuccess); !hint.isEmpty())
    added << hint;
  const QStringList outcome = outcomeLines(done);
  added << outcome;
  details << added;
  // The job has said earlier that the box may still be burning; its result
  // text came after, so the warning is said again as the last word.
  for (const QString& line : added) AppendLine(log_, line);
  // The step label still reads the last step ("Burn Flash, DO NOT power
  // off!"); it now says how the job ended.
  step_->setText(outcome.constFirst());
  sheet().prompts().result(this, ResultText(upg::UpgradeContext::Instance()->operateMode, failed),
                           details.join(u'\n'));
}

void ProcessPage::showCancelled() {
  const QString note = !DumpMode()         ? kCancelledUpgrade
                       : dumped_.isEmpty() ? kCancelledDumpNoFile
                                           : kCancelledDumpFiles + dumped_.join(QStringLiteral(", "));
  AppendLine(log_, note);
  // Back to the start without a box to click away; the connect page's status
  // line says what the cancel left behind until the next Connect.
  sheet().setActivePage(UpgradeSheet::kConnectPage);
  QLabel* status = sheet().connectPage()->statusText();
  status->setWordWrap(true);
  status->setText(note);
  status->show();
}

void ProcessPage::onJobEvent(const upg::JobEvent& event) {
  switch (event.kind) {
    case upg::JobEventKind::Step: {
      const QString text = QString::fromStdString(event.text);
      step_->setText(text);
      log_->appendRaw(log_->isEmptyLog() ? text : QStringLiteral("\r\n") + text);
      break;
    }
    case upg::JobEventKind::Log:
      log_->appendRaw(QString::fromStdString(event.text));
      break;
    case upg::JobEventKind::Progress: {
      const int percent = std::clamp(event.value, 0, 100);
      bar_->setValue(percent);
      percent_->setText(QString::asprintf("%u%%", unsigned(percent)));
      break;
    }
    case upg::JobEventKind::BurnStart:
      burning_ = true;
      burnStarted_ = true;
      setAllButtons(false);
      break;
    case upg::JobEventKind::OperateDone:
      jobRunning_ = false;
      burning_ = false;
      if (event.cancelled) {
        // Stopped on the user's request: back to the start.
        showCancelled();
        break;
      }
      showEnded(event);
      break;
    default:
      break;
  }
}

}  // namespace upgui
