#pragma once
// First page: port, bit rate, parity and operate mode; Connect starts the
// connect job and the same button cancels it while it runs.
#include "ui/wizard_page.h"

class QButtonGroup;
class QComboBox;
class QLabel;

namespace upgui {

class LogView;

class ConnectPage : public WizardPage {
  Q_OBJECT
 public:
  explicit ConnectPage(UpgradeSheet& sheet);

  void onSetActive() override;
  void onWizardNext() override;
  void onJobEvent(const upg::JobEvent& event) override;
  // The sheet tells the page that the connect job's done message arrived.
  void connectJobEnded() { jobRunning_ = false; }
  bool jobRunning() const { return jobRunning_; }

  QComboBox* portList() const { return port_; }
  QComboBox* baudList() const { return baud_; }
  QComboBox* parityList() const { return parity_; }
  QComboBox* modeList() const { return mode_; }
  QLabel* deviceLabel() const { return device_; }
  QLabel* statusText() const { return status_; }
  LogView* log() const { return log_; }

 private:
  void fillLists();
  void userChosePort();
  void showDevice();

  QComboBox* port_ = nullptr;
  QComboBox* baud_ = nullptr;
  QComboBox* parity_ = nullptr;
  QComboBox* mode_ = nullptr;
  QLabel* device_ = nullptr;
  QButtonGroup* stbTool_ = nullptr;
  QLabel* status_ = nullptr;
  LogView* log_ = nullptr;
  // Set when this page starts the connect job, cleared when its done message
  // arrives. jobState alone would turn a late Cancel into a second Connect.
  bool jobRunning_ = false;
};

inline constexpr int kPortRows = 32;

}  // namespace upgui
