#pragma once
// What every program around the wizard does before it shows the sheet:
// artwork, the command line (--config, --device), the settings and the
// session.
#include <QApplication>

namespace upgui {

// false when the session could not be made (the program ends with 1).
bool SetUpApplication(QApplication& app);

}  // namespace upgui
