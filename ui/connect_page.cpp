/*
 * Builds the wizard's first page: the serial settings lists, a hidden tool choice, the
 * operate-mode list, and a status line and log that appear only once a job starts. Port rows come
 * from ListDevicesForRows through FillPortRows, with the command-line device kept as a row of its
 * own, and every change of row updates the device label. Next starts the connect job or, while one
 * runs, sets upg::cancelRequested; Find starts a box search and, pressed again, cancels it. Job
 * events arrive through onJobEvent, and searchEnded restores the controls. The settings globals
 * fill the lists and are written back only by Next or by a chosen port.
 */
#include "ui/connect_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "jobs/box_search.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/open_failure_text.h"
#include "link/port_ops.h"
#include "ui/dialog_units.h"
#include "ui/log_view.h"
#include "ui/side_picture.h"
#include "ui/upgrade_sheet.h"
#include "ui/wizard_texts.h"

namespace upgui {

namespace {

// Rows are matched to upg::baudRate through toInt(); a saved rate not in this list leaves no row
// selected, and Next then keeps the saved rate.
const QStringList kBitRates = {"110",   "300",   "600",   "1200",  "2400",  "4800", "9600",
                               "14400", "19200", "38400", "56000", "57600", "115200"};
// The row order has to match upg::kParityByIndex, which is indexed by row in fillLists, findBox
// and onWizardNext.
const QStringList kParityRows = {"None", "Even", "Odd", "Mark", "Space"};
// The row index is stored as operateMode by onWizardNext: 0 for Upgrade, 1 for Data dump.
const QStringList kModeRows = {"Upgrade", "Data dump"};
const QString kFindText = QStringLiteral("Find");
const QString kStopFindText = QStringLiteral("Stop");
const QString kCommandLineLabel = QStringLiteral("(command line)");

QComboBox* MakeList(QWidget* parent, const char* name, int widthDu, const DialogUnits& du) {
  auto* list = new QComboBox(parent);
  list->setObjectName(QLatin1String(name));
  list->setMinimumWidth(du.x(widthDu));
  list->setMaxVisibleItems(12);
  return list;
}

// A widget that is hidden keeps its room, so the page does not jump when the
// status text and the log appear.
void KeepRoomWhenHidden(QWidget* w) {
  QSizePolicy p = w->sizePolicy();
  p.setRetainSizeWhenHidden(true);
  w->setSizePolicy(p);
}

}  // namespace

ConnectPage::ConnectPage(UpgradeSheet& sheet) : WizardPage(sheet) {
  setObjectName(QStringLiteral("connectPage"));
  const DialogUnits du(*this);

  auto* group = new QGroupBox(QStringLiteral("Com Setting"), this);
  port_ = MakeList(group, "portList", 49, du);
  baud_ = MakeList(group, "baudList", 49, du);
  parity_ = MakeList(group, "parityList", 49, du);
  device_ = new QLabel(group);
  device_->setObjectName(QStringLiteral("deviceLabel"));
  device_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  device_->setMinimumWidth(du.x(49));
  // Styles that open the list as a menu over the whole screen (Fusion's
  // does) ignore maxVisibleItems; with 32 COM rows and the devices above
  // them the list is held to a dozen rows and a scroll bar instead.
  port_->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  refresh_ = new QToolButton(group);
  refresh_->setObjectName(QStringLiteral("refreshPorts"));
  refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  refresh_->setToolTip(QStringLiteral("List the serial devices again"));
  find_ = new QPushButton(kFindText, group);
  find_->setObjectName(QStringLiteral("findBox"));
  find_->setToolTip(QStringLiteral("Look for the box on every USB serial device and every [Ports] device"));
  find_->setAutoDefault(false);
  auto* portRow = new QHBoxLayout;
  portRow->setSpacing(du.x(2));
  portRow->addWidget(port_, 1);
  portRow->addWidget(refresh_);
  portRow->addWidget(find_);
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(du.x(6));
  grid->addWidget(new QLabel(QStringLiteral("Port"), group), 0, 0);
  grid->addLayout(portRow, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Bits Rate"), group), 0, 3);
  grid->addWidget(baud_, 0, 4);
  grid->addWidget(new QLabel(QStringLiteral("Parity"), group), 1, 0);
  grid->addWidget(parity_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Device"), group), 1, 3);
  grid->addWidget(device_, 1, 4);
  grid->setColumnMinimumWidth(2, du.x(8));
  grid->setColumnStretch(2, 1);

  // The tool choice was never offered to users; the group stays in the page,
  // hidden, with "Auto" checked, so toolMode is always 0.
  auto* toolRow = new QHBoxLayout;
  auto* toolLabel = new QLabel(QStringLiteral("STB Tool:"), this);
  toolRow->addWidget(toolLabel);
  stbTool_ = new QButtonGroup(this);
  const char* toolNames[] = {"Auto", "EROM", "Boot Loader"};
  // Button ids 0 to 2 follow the order of toolNames; checkedId() becomes toolMode in onWizardNext.
  for (int id = 0; id < 3; ++id) {
    auto* radio = new QRadioButton(QLatin1String(toolNames[id]), this);
    stbTool_->addButton(radio, id);
    toolRow->addWidget(radio);
    radio->hide();
  }
  toolLabel->hide();
  stbTool_->button(0)->setChecked(true);

  mode_ = MakeList(this, "modeList", 136, du);
  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(new QLabel(QStringLiteral("Operate Mode:"), this));
  modeRow->addWidget(mode_, 1);

  status_ = new QLabel(QStringLiteral("Open Serial port"), this);
  status_->setObjectName(QStringLiteral("statusText"));
  KeepRoomWhenHidden(status_);
  status_->hide();
  log_ = new LogView(this);
  log_->setObjectName(QStringLiteral("connectLog"));
  log_->setMinimumHeight(du.y(55));
  KeepRoomWhenHidden(log_);
  log_->hide();

  auto* controls = new QVBoxLayout;
  controls->setContentsMargins(du.x(3), du.y(5), 0, 0);
  controls->addWidget(group);
  controls->addSpacing(du.y(4));
  controls->addLayout(toolRow);
  controls->addSpacing(du.y(20));
  controls->addLayout(modeRow);
  controls->addSpacing(du.y(10));
  controls->addWidget(status_);
  controls->addWidget(log_, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(du.x(3));
  layout->addWidget(new SidePicture(QStringLiteral(":/art/connect_side.svg"), 125, this));
  layout->addLayout(controls, 1);

  // The command-line device is read once here, so later SetExplicitDevice calls made by choose()
  // do not move its row.
  commandLineDevice_ = QString::fromStdString(upg::ExplicitDevice());
  fillLists();
  // currentIndexChanged also fires on programmatic changes, which keeps the label right after
  // refreshes; activated fires only on a user's pick, and only that marks the row as chosen.
  connect(port_, &QComboBox::currentIndexChanged, this, &ConnectPage::showDevice);
  connect(port_, &QComboBox::activated, this, &ConnectPage::userChosePort);
  connect(refresh_, &QToolButton::clicked, this, &ConnectPage::refreshDevices);
  connect(find_, &QPushButton::clicked, this, &ConnectPage::findBox);
  showDevice();
}

void ConnectPage::fillLists() {
  refreshDevices();

  baud_->addItems(kBitRates);
  // Clearing the index first means a saved value missing from the list shows a blank list rather
  // than the first row.
  baud_->setCurrentIndex(-1);
  for (int row = 0; row < kBitRates.size(); ++row) {
    if (kBitRates[row].toInt() == upg::baudRate) {
      baud_->setCurrentIndex(row);
      break;
    }
  }

  parity_->addItems(kParityRows);
  parity_->setCurrentIndex(-1);
  for (int row = 0; row < kParityRows.size(); ++row) {
    if (upg::kParityByIndex[row] == upg::parityCode) {
      parity_->setCurrentIndex(row);
      break;
    }
  }

  mode_->addItems(kModeRows);
  mode_->setCurrentIndex(0);
}

void ConnectPage::refreshDevices() {
  // The selection is read before the rows are replaced; it is restored only if the user picked it,
  // otherwise the start row is worked out again from the settings.
  const PortChoice kept = ChoiceAt(port_, port_->currentIndex());
  devices_ = ListDevicesForRows();
  FillPortRows(port_, devices_, commandLineDevice_, kCommandLineLabel, kPortRows);
  // Wide enough for an adapter's name; the closed list keeps its width.
  port_->view()->setMinimumWidth(port_->view()->sizeHintForColumn(0) + port_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  const int row = rowChosen_ ? RowOf(port_, kept) : -1;
  if (row >= 0) {
    port_->setCurrentIndex(row);
  } else {
    selectStartRow();
  }
  showDevice();
}

void ConnectPage::selectStartRow() {
  const QString inUse = QString::fromStdString(upg::ExplicitDevice());
  const QString saved = QString::fromStdString(upg::connectDevice);
  // Order of preference: the row of the device now in use, then the saved connectDevice, then the
  // saved COM number, the last only when no device is in use; with no match the index is -1.
  int row = inUse.isEmpty() ? -1 : RowOf(port_, {inUse, 0});
  if (row < 0 && !saved.isEmpty()) row = RowOf(port_, {saved, 0});
  // A port number from the settings outside the list selects nothing; a
  // Connect without a choice still opens that port.
  if (row < 0 && inUse.isEmpty()) row = RowOf(port_, {{}, upg::portNumber});
  port_->setCurrentIndex(row);
}

void ConnectPage::userChosePort() {
  choose(ChoiceAt(port_, port_->currentIndex()));
}

void ConnectPage::choose(const PortChoice& choice) {
  const int row = RowOf(port_, choice);
  // A choice that has no row is ignored, leaving the selection and the explicit device as they
  // were.
  if (row < 0) return;
  port_->setCurrentIndex(row);
  rowChosen_ = true;
  // A device row opens its path; a COM row opens what the number maps to.
  // The command line's device keeps its row, so picking another one loses nothing.
  upg::SetExplicitDevice(choice.device.toStdString());
  showDevice();
}

void ConnectPage::showDevice() {
  const PortChoice choice = ChoiceAt(port_, port_->currentIndex());
  // No row: what a Connect opens all the same.
  std::string device = choice.comNumber > 0 ? upg::DeviceForPort(choice.comNumber) : choice.device.toStdString();
  if (device.empty()) device = upg::ExplicitDevice();
  if (device.empty()) device = upg::DeviceForPort(upg::portNumber);
  const QString text = QString::fromStdString(device);
  device_->setText(text);
  device_->setToolTip(text);
}

void ConnectPage::onSetActive() {
  // Back is disabled on the first page, and Next and Cancel take their Connect and Exit captions
  // again after a job or a return from a later page.
  sheet().enableButton(WizardButton::Back, false);
  sheet().enableButton(WizardButton::Next, true);
  sheet().enableButton(WizardButton::Cancel, true);
  sheet().setButtonText(WizardButton::Back, kBackText);
  sheet().setButtonText(WizardButton::Next, kConnectText);
  sheet().setButtonText(WizardButton::Cancel, kExitText);
  status_->hide();
  log_->hide();
  // Refreshing on every return lists devices plugged in while the later pages were shown.
  refreshDevices();
}

void ConnectPage::connectJobEnded() {
  // jobRunning_ is true only when StartConnectJob started a thread here, so an end notice with no
  // job started by this page does nothing.
  const bool startedHere = jobRunning_;
  jobRunning_ = false;
  if (!startedHere) return;
  // The job's log says the device was refused; what to do about it is
  // said only here and by the CLI, with the same words.
  const upg::OpenFailureInfo failure = upg::LastOpenFailure();
  // Only a refused permission gets the extra advice; other open failures are left to the job's own
  // log.
  if (failure.reason == upg::OpenFailure::PermissionDenied) {
    log_->appendRaw(QString::fromStdString(upg::OpenFailureText(failure)) + QStringLiteral("\r\n"));
  }
}

void ConnectPage::findBox() {
  // While a search runs the button reads Stop; this only asks the job to stop, and the controls
  // are restored by searchEnded when SearchDone arrives.
  if (searching_) {
    upg::cancelRequested = 1;
    return;
  }
  if (jobRunning_) return;
  devices_ = ListDevicesForRows();
  const PortChoice kept = ChoiceAt(port_, port_->currentIndex());
  FillPortRows(port_, devices_, commandLineDevice_, kCommandLineLabel, kPortRows);
  // If the kept device is gone from the new rows, RowOf gives -1 and nothing is selected.
  port_->setCurrentIndex(RowOf(port_, kept));
  // Lists with no selection fall back to the saved settings; these values go to the search only
  // and are not stored.
  const int baud = baud_->currentIndex() >= 0 ? baud_->currentText().toInt() : upg::baudRate;
  const int parity = parity_->currentIndex() >= 0 ? upg::kParityByIndex[parity_->currentIndex()] : upg::parityCode;
  status_->clear();
  status_->show();
  log_->clearLog();
  log_->show();
  // A return of 0 means no job was started, so there will be no SearchDone; the controls stay
  // enabled.
  if (upg::StartBoxSearchJob(upg::BoxSearchCandidates(devices_, upg::PortDeviceMap()), baud, parity) == 0) return;
  searching_ = true;
  find_->setText(kStopFindText);
  refresh_->setEnabled(false);
  port_->setEnabled(false);
  // Next is disabled so a connect cannot start during the search; onWizardNext checks searching_
  // as well.
  sheet().enableButton(WizardButton::Next, false);
}

void ConnectPage::searchEnded(const upg::JobEvent& event) {
  searching_ = false;
  find_->setText(kFindText);
  refresh_->setEnabled(true);
  port_->setEnabled(true);
  sheet().enableButton(WizardButton::Next, true);
  const upg::BoxSearchResult found = upg::LastBoxSearch();
  const QString tried = QStringLiteral("Tried: ") + QString::fromStdString(upg::TriedText(found.tried));
  QString outcome;
  // A value of 1 means a box answered on found.device.
  if (event.value == 1) {
    const QString device = QString::fromStdString(found.device);
    // The row that opens it: its own device row, else the COM number the
    // [Ports] map gives it, else a row of its own.
    PortChoice choice{device, 0};
    if (RowOf(port_, choice) < 0) {
      // The loop stops at the first COM number, from 1 to kPortRows, whose mapped device is the
      // found one.
      for (int n = 1; n <= kPortRows && choice.comNumber == 0; ++n) {
        if (upg::DeviceForPort(n) == found.device) choice = {{}, n};
      }
    }
    if (RowOf(port_, choice) < 0) {
      AddOwnDeviceRow(port_, device, QStringLiteral("(found)"));
      choice = {device, 0};
    }
    // choose() selects the row and sets rowChosen_, so a later refresh keeps this row instead of
    // going back to the settings.
    choose(choice);
    outcome = QStringLiteral("Box found on ") + device + QStringLiteral(".");
  } else if (event.cancelled) {
    outcome = QStringLiteral("Search stopped.");
  } else {
    outcome = QStringLiteral("No box answered.");
  }
  status_->setText(outcome);
  log_->appendRaw(outcome + QStringLiteral("\r\n") + tried + QStringLiteral("\r\n"));
}

void ConnectPage::onWizardNext() {
  if (searching_) return;
  // The Next button reads Cancel while the connect job runs, so a second press lands here.
  if (jobRunning_) {
    // The job sees the request while it syncs the line and ends with failure.
    upg::cancelRequested = 1;
    return;
  }
  sheet().setButtonText(WizardButton::Next, kCancelText);
  // A device row stores its path as both the device in use and the saved device; a COM row clears
  // both and saves its number. With no row selected neither branch runs, and Connect opens what
  // the settings already name.
  if (const PortChoice port = ChoiceAt(port_, port_->currentIndex()); !port.device.isEmpty()) {
    upg::SetExplicitDevice(port.device.toStdString());
    upg::connectDevice = port.device.toStdString();
  } else if (port.comNumber > 0) {
    upg::SetExplicitDevice({});
    upg::connectDevice.clear();
    upg::portNumber = port.comNumber;
  }
  // A list with no row selected leaves its saved setting unchanged.
  if (baud_->currentIndex() >= 0) upg::baudRate = baud_->currentText().toInt();
  if (parity_->currentIndex() >= 0) upg::parityCode = upg::kParityByIndex[parity_->currentIndex()];
  auto* context = upg::UpgradeContext::Instance();
  if (mode_->currentIndex() >= 0) context->operateMode = uint32_t(mode_->currentIndex());
  if (stbTool_->checkedId() >= 0) context->toolMode = stbTool_->checkedId();
  status_->clear();
  status_->show();
  log_->clearLog();
  log_->show();
  jobRunning_ = upg::StartConnectJob() != 0;
  // No thread means no done message: leave the button as it was.
  if (!jobRunning_) sheet().setButtonText(WizardButton::Next, kConnectText);
}

// Step events set the status line and add the step to the log with a CRLF; Log text is added as it
// comes, with its own line ends.
void ConnectPage::onJobEvent(const upg::JobEvent& event) {
  switch (event.kind) {
    case upg::JobEventKind::Step:
      status_->setText(QString::fromStdString(event.text));
      log_->appendRaw(QString::fromStdString(event.text) + QStringLiteral("\r\n"));
      break;
    case upg::JobEventKind::Log:
      log_->appendRaw(QString::fromStdString(event.text));
      break;
    // SearchDone is handled here, while other kinds, the end of the connect job among them, are
    // ignored by this switch.
    case upg::JobEventKind::SearchDone:
      searchEnded(event);
      break;
    default:
      break;
  }
}

}  // namespace upgui
