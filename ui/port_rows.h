#pragma once
// The Port drop-down's rows: a device given on the command line (when it is
// not among the devices present), the serial devices present with their
// adapter's name and USB ids, then COM1 to COM32. Each row knows what it
// opens: a device path, or a COM number (which the [Ports] map may name).
#include <QString>
#include <functional>
#include <vector>

#include "link/platform.h"

class QComboBox;

namespace upgui {

struct PortChoice {
  QString device;     // opened as it is when not empty
  int comNumber = 0;  // otherwise this COM number
  bool operator==(const PortChoice&) const = default;
};

// Where the device rows come from: ListSerialDevices unless a test lists
// another tree (nullptr restores it).
using DeviceSource = std::function<std::vector<upg::SerialDeviceInfo>()>;
void SetDeviceSource(DeviceSource source);
std::vector<upg::SerialDeviceInfo> ListDevicesForRows();

// "/dev/ttyUSB0  FTDI FT232R USB UART (0403:6001)".
QString DeviceRowText(const upg::SerialDeviceInfo& device);

// Replaces every row. extraDevice, when not empty and not listed, gets a row
// of its own at the top, labelled with extraLabel.
void FillPortRows(QComboBox* list, const std::vector<upg::SerialDeviceInfo>& devices, const QString& extraDevice,
                  const QString& extraLabel, int comRows);
// A row of its own for `device` at the top; its row number (0).
int AddOwnDeviceRow(QComboBox* list, const QString& device, const QString& label);
// The row that opens `choice`, or -1.
int RowOf(const QComboBox* list, const PortChoice& choice);
// What a row opens; an empty choice for -1 or the separator.
PortChoice ChoiceAt(const QComboBox* list, int row);

}  // namespace upgui
