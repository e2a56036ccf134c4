#include "ui/process_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "jobs/session.h"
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
  layout->addWidget(new SidePicture(QStringLiteral(":/art/process_side.svg"), 92, this));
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
}

void ProcessPage::operateJobStarted(bool started) {
  jobRunning_ = started;
  // Without a thread no done message will come; end the page here rather
  // than leave a Cancel button that waits for nothing.
  if (!started) showEnded(/*failed=*/true);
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

void ProcessPage::showEnded(bool failed) {
  setAllButtons(true);
  sheet().setButtonText(WizardButton::Back, kRestartText);
  sheet().setButtonText(WizardButton::Next, kFinishText);
  sheet().setButtonText(WizardButton::Cancel, kExitText);
  sheet().prompts().info(this, ResultText(upg::UpgradeContext::Instance()->operateMode, failed));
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
      setAllButtons(false);
      break;
    case upg::JobEventKind::OperateDone:
      jobRunning_ = false;
      burning_ = false;
      if (event.cancelled) {
        // Stopped on the user's request: back to the start, nothing to report.
        sheet().setActivePage(UpgradeSheet::kConnectPage);
        break;
      }
      showEnded(event.value != 0);
      break;
    default:
      break;
  }
}

}  // namespace upgui
