#pragma once
// What every program around the wizard does before it shows the sheet:
// artwork, the command line (--config, --device), the settings and the
// session.
#include <QApplication>
#include <optional>

namespace upgui {

// The package's version, as the build defines it.
QString PackageVersion();

// Answers --help, --version and a command line that cannot be used before
// anything needs a display: the exit status when it did, nothing when the
// wizard is to start.
std::optional<int> AnswerWithoutWindow(int argc, char** argv);

// false when the session could not be made (the program ends with 1).
bool SetUpApplication(QApplication& app);

}  // namespace upgui
