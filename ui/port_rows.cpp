/*
 * Builds and reads the Port drop-down's rows, each storing what it opens as item data: a device
 * path under one role, a COM number under another. RowOf and ChoiceAt compare choices through that
 * data without parsing row text. FillPortRows and AddOwnDeviceRow write rows with the list's
 * signals blocked, and device rows come from a replaceable source.
 */
#include "ui/port_rows.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace upgui {

namespace {

constexpr int kDeviceRole = Qt::UserRole;
constexpr int kComRole = Qt::UserRole + 1;

// A function-local static, so the source exists from first use and a replacement stays in force
// for the rest of the run.
DeviceSource& Source() {
  static DeviceSource source;
  return source;
}

QString UsbIds(const upg::SerialDeviceInfo& d) {
  if (d.vendorId.empty()) return {};
  return QStringLiteral("%1:%2").arg(QString::fromStdString(d.vendorId), QString::fromStdString(d.productId));
}

}  // namespace

void SetDeviceSource(DeviceSource source) { Source() = std::move(source); }

std::vector<upg::SerialDeviceInfo> ListDevicesForRows() {
  // An empty source, the default or one reset with nullptr, falls back to the platform's listing.
  return Source() ? Source()() : upg::ListSerialDevices();
}

QString DeviceRowText(const upg::SerialDeviceInfo& d) {
  QString text = QString::fromStdString(d.path);
  if (!d.description.empty()) text += QStringLiteral("  ") + QString::fromStdString(d.description);
  if (const QString ids = UsbIds(d); !ids.isEmpty()) text += QStringLiteral(" (") + ids + QLatin1Char(')');
  return text;
}

void FillPortRows(QComboBox* list, const std::vector<upg::SerialDeviceInfo>& devices, const QString& extraDevice,
                  const QString& extraLabel, int comRows) {
  const QSignalBlocker quiet(list);
  list->clear();
  bool extraListed = false;
  // The extra device gets no row of its own when a present device has the same path, so it is
  // never listed twice.
  for (const auto& d : devices) extraListed = extraListed || QString::fromStdString(d.path) == extraDevice;
  if (!extraDevice.isEmpty() && !extraListed) AddOwnDeviceRow(list, extraDevice, extraLabel);
  for (const auto& d : devices) {
    list->addItem(DeviceRowText(d));
    const int row = list->count() - 1;
    list->setItemData(row, QString::fromStdString(d.path), kDeviceRole);
    QString tip = QString::fromStdString(d.path);
    if (d.comNumber > 0) tip += QStringLiteral("\nCOM%1").arg(d.comNumber);
    if (!d.serial.empty()) tip += QStringLiteral("\nSerial number ") + QString::fromStdString(d.serial);
    list->setItemData(row, tip, Qt::ToolTipRole);
  }
  // The separator carries no role data, so ChoiceAt reads it as an empty choice.
  if (list->count() > 0) list->insertSeparator(list->count());
  for (int n = 1; n <= comRows; ++n) {
    list->addItem(QString::asprintf("COM%d", n));
    list->setItemData(list->count() - 1, n, kComRole);
  }
}

int AddOwnDeviceRow(QComboBox* list, const QString& device, const QString& label) {
  const QSignalBlocker quiet(list);
  list->insertItem(0, device + QStringLiteral("  ") + label);
  list->setItemData(0, device, kDeviceRole);
  list->setItemData(0, device, Qt::ToolTipRole);
  return 0;
}

int RowOf(const QComboBox* list, const PortChoice& choice) {
  // An empty choice would match the separator, so it is reported as no row.
  if (choice.device.isEmpty() && choice.comNumber <= 0) return -1;
  for (int row = 0; row < list->count(); ++row) {
    if (ChoiceAt(list, row) == choice) return row;
  }
  return -1;
}

PortChoice ChoiceAt(const QComboBox* list, int row) {
  if (row < 0 || row >= list->count()) return {};
  return {list->itemData(row, kDeviceRole).toString(), list->itemData(row, kComRole).toInt()};
}

}  // namespace upgui
