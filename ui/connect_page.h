#pragma once
// First page: port, bit rate, parity and operate mode; Connect starts the
// connect job and the same button cancels it while it runs. The port list
// offers the serial devices present above the COM numbers; Find looks for
// the box on them.
#include <QString>
#include <vector>

#include "link/platform.h"
#include "ui/port_rows.h"
#include "ui/wizard_page.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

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
  void connectJobEnded();
  bool jobRunning() const { return jobRunning_; }
  bool searching() const { return searching_; }

  // Lists the devices present again, keeping the row chosen.
  void refreshDevices();
  // Starts the search for the box, or asks a running one to stop.
  void findBox();

  QComboBox* portList() const { return port_; }
  QComboBox* baudList() const { return baud_; }
  QComboBox* parityList() const { return parity_; }
  QComboBox* modeList() const { return mode_; }
  QLabel* deviceLabel() const { return device_; }
  QToolButton* refreshButton() const { return refresh_; }
  QPushButton* findButton() const { return find_; }
  QLabel* statusText() const { return status_; }
  LogView* log() const { return log_; }

 private:
  void fillLists();
  void userChosePort();
  void showDevice();
  // The row a fresh list starts on: the device in use (the command line's,
  // one picked earlier), else the saved device when present, else Port.
  void selectStartRow();
  void choose(const PortChoice& choice);
  void searchEnded(const upg::JobEvent& event);

  QComboBox* port_ = nullptr;
  QComboBox* baud_ = nullptr;
  QComboBox* parity_ = nullptr;
  QComboBox* mode_ = nullptr;
  QLabel* device_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QPushButton* find_ = nullptr;
  QButtonGroup* stbTool_ = nullptr;
  QLabel* status_ = nullptr;
  LogView* log_ = nullptr;
  // Set when this page starts the connect job, cleared when its done message
  // arrives. jobState alone would turn a late Cancel into a second Connect.
  bool jobRunning_ = false;
  bool searching_ = false;
  // The user (or Find) chose a row: a refresh keeps it instead of going
  // back to the start row.
  bool rowChosen_ = false;
  // --device, kept as a row of its own even after another row is picked.
  QString commandLineDevice_;
  std::vector<upg::SerialDeviceInfo> devices_;
};

inline constexpr int kPortRows = 32;

}  // namespace upgui
