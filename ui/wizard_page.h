#pragma once
// What the sheet asks of each of its pages.
#include <QWidget>

#include "jobs/job_events.h"

namespace upgui {

class UpgradeSheet;

class WizardPage : public QWidget {
  Q_OBJECT
 public:
  explicit WizardPage(UpgradeSheet& sheet) : sheet_(sheet) {}
  // Each time the wizard enters the page: buttons, texts, contents.
  virtual void onSetActive() = 0;
  // Next (also Enter while Next is enabled) and Back.
  virtual void onWizardNext() = 0;
  virtual void onWizardBack() {}
  // A job message the sheet hands to the page that is active.
  virtual void onJobEvent(const upg::JobEvent&) {}

 protected:
  UpgradeSheet& sheet() { return sheet_; }

 private:
  UpgradeSheet& sheet_;
};

}  // namespace upgui
