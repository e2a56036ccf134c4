#include "tests/ui/wizard_fixture.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "image/chunk_table.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "link/port_ops.h"
#include "ui/port_rows.h"

namespace upgui::test {

namespace {

// One QApplication for the whole test binary, made before the first test.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitFor(const std::function<bool()>& done, int limitMs) {
  return QTest::qWaitFor(done, limitMs);
}

void WizardTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  // The session globals outlive a window; start each test from the defaults.
  upg::portNumber = 1;
  upg::baudRate = 115200;
  upg::parityCode = 2;
  upg::cancelRequested = 0;
  upg::SetExplicitDevice({});
  upg::connectDevice.clear();
  // The machine's own serial devices would add rows to the port list; a
  // test that wants device rows lists its own.
  SetDeviceSource([] { return std::vector<upg::SerialDeviceInfo>{}; });
  upg::targetChunkTable = upg::TargetChunkTable{};
  upg::settingsPath = settingsFile().toStdString();
}

void WizardTest::openWizard(const QString& ini) {
  if (!ini.isEmpty()) {
    QFile f(settingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ini.toUtf8());
  }
  upg::UpgradeContext::Instance()->StartSession();
  sheet = std::make_unique<UpgradeSheet>(prompts);
  sheet->show();
}

void WizardTest::closeWizard() {
  if (!sheet || sheet->isClosed()) return;
  // A burn cannot be interrupted; let it end first.
  WaitFor([] { return upg::UpgradeContext::Instance()->jobState.load() != upg::kJobBurning; });
  sheet->requestClose();
  ASSERT_TRUE(sheet->isClosed());
}

void WizardTest::TearDown() {
  closeWizard();
  sheet.reset();
  upg::JoinWorker();
  upg::SetExplicitDevice({});
  SetDeviceSource(nullptr);
}

QString WizardTest::readSettings() const {
  QFile f(settingsFile());
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QString WizardTest::buttonText(WizardButton b) const { return sheet->button(b)->text(); }
bool WizardTest::buttonEnabled(WizardButton b) const { return sheet->button(b)->isEnabled(); }
void WizardTest::clickNext() { QTest::mouseClick(sheet->button(WizardButton::Next), Qt::LeftButton); }
void WizardTest::clickBack() { QTest::mouseClick(sheet->button(WizardButton::Back), Qt::LeftButton); }

}  // namespace upgui::test
