#pragma once
// Third page: what the operate job is doing, its progress and its log; Next
// cancels while the job runs, and the result ends in a message box.
#include "ui/wizard_page.h"

class QLabel;
class QProgressBar;

namespace upg {
struct TransferReport;
}

namespace upgui {

class LogView;
class SidePicture;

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
  // A chunk the job downloaded or dumped (the sheet hands these on, in order
  // with the job's messages).
  void onTransfer(const upg::TransferReport& report);
  bool jobRunning() const { return jobRunning_; }
  // From the burn message to the done message.
  bool burning() const { return burning_; }

  QLabel* stepLabel() const { return step_; }
  QProgressBar* progressBar() const { return bar_; }
  QLabel* percentText() const { return percent_; }
  LogView* log() const { return log_; }
  SidePicture* sidePicture() const { return side_; }

 private:
  void showEnded(const upg::JobEvent& done);
  void showCancelled();
  void setAllButtons(bool enable);
  // What the end means for the box or the files, one line each.
  QStringList outcomeLines(const upg::JobEvent& done) const;
  QString filesWritten() const;

  QLabel* step_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* percent_ = nullptr;
  LogView* log_ = nullptr;
  SidePicture* side_ = nullptr;
  // Set when the operate job is started for this page, cleared by its done
  // message; Next reads it rather than jobState, which the worker changes.
  bool jobRunning_ = false;
  // The job posts its burn message just before it marks jobState as burning;
  // a close asked for in between must be refused all the same.
  bool burning_ = false;
  // From the burn message to the next job: a failure may have left the box
  // burning or with a half-written flash.
  bool burnStarted_ = false;
  // The dump files this job has written, in the order they were.
  QStringList dumped_;
};

// "Upgrade Success!", "Upgrade Error", "Dump Success!" or "Dump Error".
QString ResultText(uint32_t operateMode, bool failed);
// What the box's answer (or its silence) at the end of a job may mean, for a
// result code that leaves a technician guessing; empty for the others.
QString HintFor(int resultCode);

}  // namespace upgui
