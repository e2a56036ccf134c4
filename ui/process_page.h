#pragma once
// Third page: what the operate job is doing, its progress and its log; Next
// cancels while the job runs, and the result ends in a message box.
#include "ui/wizard_page.h"

class QLabel;
class QProgressBar;

namespace upgui {

class LogView;

class ProcessPage : public WizardPage {
  Q_OBJECT
 public:
  explicit ProcessPage(UpgradeSheet& sheet);

  void onSetActive() override;
  void onWizardNext() override;
  void onWizardBack() override;
  void onJobEvent(const upg::JobEvent& event) override;
  // The select page reports whether the operate job could be started.
  void operateJobStarted(bool started);
  bool jobRunning() const { return jobRunning_; }
  // From the burn message to the done message.
  bool burning() const { return burning_; }

  QLabel* stepLabel() const { return step_; }
  QProgressBar* progressBar() const { return bar_; }
  QLabel* percentText() const { return percent_; }
  LogView* log() const { return log_; }

 private:
  void showEnded(bool failed);
  void setAllButtons(bool enable);

  QLabel* step_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* percent_ = nullptr;
  LogView* log_ = nullptr;
  // Set when the operate job is started for this page, cleared by its done
  // message; Next reads it rather than jobState, which the worker changes.
  bool jobRunning_ = false;
  // The job posts its burn message just before it marks jobState as burning;
  // a close asked for in between must be refused all the same.
  bool burning_ = false;
};

// "Upgrade Success!", "Upgrade Error", "Dump Success!" or "Dump Error".
QString ResultText(uint32_t operateMode, bool failed);

}  // namespace upgui
