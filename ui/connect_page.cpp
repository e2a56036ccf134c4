#include "ui/connect_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "ui/dialog_units.h"
#include "ui/log_view.h"
#include "ui/side_picture.h"
#include "ui/upgrade_sheet.h"
#include "ui/wizard_texts.h"

namespace upgui {

namespace {

const QStringList kBitRates = {"110",   "300",   "600",   "1200",  "2400",  "4800", "9600",
                               "14400", "19200", "38400", "56000", "57600", "115200"};
const QStringList kParityRows = {"None", "Even", "Odd", "Mark", "Space"};
const QStringList kModeRows = {"Upgrade", "Data dump"};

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
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(du.x(6));
  grid->addWidget(new QLabel(QStringLiteral("Port"), group), 0, 0);
  grid->addWidget(port_, 0, 1);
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

  fillLists();
  connect(port_, &QComboBox::currentIndexChanged, this, &ConnectPage::showDevice);
  connect(port_, &QComboBox::activated, this, &ConnectPage::userChosePort);
  showDevice();
}

void ConnectPage::fillLists() {
  for (int n = 1; n <= kPortRows; ++n) port_->addItem(QString::asprintf("COM%d", n));
  // A port number from the settings outside the list selects nothing; a
  // Connect without a choice still opens that port.
  port_->setCurrentIndex(upg::portNumber >= 1 && upg::portNumber <= kPortRows
                             ? upg::portNumber - 1
                             : -1);

  baud_->addItems(kBitRates);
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

void ConnectPage::userChosePort() {
  // A port picked by hand replaces the device given on the command line.
  if (!upg::ExplicitDevice().empty()) upg::SetExplicitDevice({});
  showDevice();
}

void ConnectPage::showDevice() {
  std::string device = upg::ExplicitDevice();
  if (device.empty()) {
    const int row = port_->currentIndex();
    device = upg::DeviceForPort(row >= 0 ? row + 1 : upg::portNumber);
  }
  const QString text = QString::fromStdString(device);
  device_->setText(text);
  device_->setToolTip(text);
}

void ConnectPage::onSetActive() {
  sheet().enableButton(WizardButton::Back, false);
  sheet().enableButton(WizardButton::Next, true);
  sheet().enableButton(WizardButton::Cancel, true);
  sheet().setButtonText(WizardButton::Back, kBackText);
  sheet().setButtonText(WizardButton::Next, kConnectText);
  sheet().setButtonText(WizardButton::Cancel, kExitText);
  status_->hide();
  log_->hide();
  showDevice();
}

void ConnectPage::onWizardNext() {
  if (jobRunning_) {
    // The job sees the request while it syncs the line and ends with failure.
    upg::cancelRequested = 1;
    return;
  }
  sheet().setButtonText(WizardButton::Next, kCancelText);
  if (port_->currentIndex() >= 0) upg::portNumber = port_->currentIndex() + 1;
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

void ConnectPage::onJobEvent(const upg::JobEvent& event) {
  switch (event.kind) {
    case upg::JobEventKind::Step:
      status_->setText(QString::fromStdString(event.text));
      log_->appendRaw(QString::fromStdString(event.text) + QStringLiteral("\r\n"));
      break;
    case upg::JobEventKind::Log:
      log_->appendRaw(QString::fromStdString(event.text));
      break;
    default:
      break;
  }
}

}  // namespace upgui
