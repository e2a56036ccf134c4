// The window itself: caption, version label, buttons, keys and the close step.
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <chrono>
#include <thread>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "jobs/session.h"
#include "link/port_ops.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/connect_page.h"
#include "ui/log_view.h"

namespace upgui::test {
namespace {

// A device path that cannot be opened: the connect job fails at once.
const char* const kMissingDevice = "/nonexistent/upgrade-tool-test-tty";

class SheetTest : public WizardTest {};

TEST_F(SheetTest, StartsWithBannerVersionLabelAndConnectButtons) {
  openWizard();
  // Without a protocol version the caption is only the banner.
  EXPECT_EQ(sheet->windowTitle(), "YB Upgrade Tool Version:2.0.0e. 2008-09-16");
  EXPECT_EQ(sheet->libraryVersionLabel()->text(), "Upgrade Library Version: 3.0.0e");
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
  EXPECT_EQ(buttonText(WizardButton::Back), "< Back");
  EXPECT_FALSE(buttonEnabled(WizardButton::Back));
  EXPECT_EQ(buttonText(WizardButton::Next), "Connect");
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  EXPECT_EQ(buttonText(WizardButton::Cancel), "Exit");
  EXPECT_TRUE(buttonEnabled(WizardButton::Cancel));
}

TEST_F(SheetTest, CaptionCarriesTheProtocolVersionAsMajorDotMinor) {
  openWizard();
  const struct {
    uint32_t version;
    QString caption;
  } cases[] = {
      {48, "YB Upgrade Tool Version:2.0.0e. 2008-09-16 Protocol version: 3.0"},
      {32, "YB Upgrade Tool Version:2.0.0e. 2008-09-16 Protocol version: 2.0"},
      {33, "YB Upgrade Tool Version:2.0.0e. 2008-09-16 Protocol version: 2.1"},
      {0, "YB Upgrade Tool Version:2.0.0e. 2008-09-16"},
  };
  for (const auto& c : cases) {
    // The value is read as two nibbles, major and minor: 48 is 0x30 and gives "3.0", 33 is 0x21
    // and gives "2.1"; 0 removes the suffix again.
    sheet->showProtocolVersion(c.version);
    EXPECT_EQ(sheet->windowTitle(), c.caption) << c.version;
  }
}

TEST_F(SheetTest, ConnectPageListsAndPreselectionFollowTheSettings) {
  openWizard("[Config]\nPort=3\nBaud=9600\nParity=1\n");
  ConnectPage* page = sheet->connectPage();
  // There are exactly 32 COM rows because the fixture's empty device source adds no device rows.
  ASSERT_EQ(page->portList()->count(), 32);
  EXPECT_EQ(page->portList()->itemText(0), "COM1");
  EXPECT_EQ(page->portList()->itemText(31), "COM32");
  EXPECT_EQ(page->portList()->currentText(), "COM3");
  // Without a port map, COM n maps to /dev/ttyS(n-1), so Port=3 gives /dev/ttyS2.
  EXPECT_EQ(page->deviceLabel()->text(), "/dev/ttyS2");
  QStringList rates;
  for (int i = 0; i < page->baudList()->count(); ++i) rates << page->baudList()->itemText(i);
  EXPECT_EQ(rates, QStringList({"110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                                "19200", "38400", "56000", "57600", "115200"}));
  EXPECT_EQ(page->baudList()->currentText(), "9600");
  EXPECT_EQ(page->parityList()->currentText(), "Odd");  // code 1
  EXPECT_EQ(page->modeList()->currentText(), "Upgrade");
  EXPECT_EQ(page->modeList()->count(), 2);
  EXPECT_TRUE(page->log()->isHidden());
  EXPECT_TRUE(page->statusText()->isHidden());
}

TEST_F(SheetTest, ValuesOutsideTheListsSelectNothing) {
  openWizard("[Config]\nPort=40\nBaud=12345\nParity=7\n");
  ConnectPage* page = sheet->connectPage();
  // Values that are not in a list leave that list at index -1, yet the device still follows the
  // stored number: Port=40 gives /dev/ttyS39.
  EXPECT_EQ(page->portList()->currentIndex(), -1);
  EXPECT_EQ(page->baudList()->currentIndex(), -1);
  EXPECT_EQ(page->parityList()->currentIndex(), -1);
  // What a Connect would open all the same.
  EXPECT_EQ(page->deviceLabel()->text(), "/dev/ttyS39");
}

TEST_F(SheetTest, DeviceLabelShowsThePortMapAndTheCommandLineDevice) {
  upg::SetExplicitDevice("/dev/pts/77");
  openWizard("[Config]\nPort=2\n[Ports]\nCOM5=/dev/ttyUSB0\n");
  ConnectPage* page = sheet->connectPage();
  // The command-line device takes precedence over the port setting and over the [Ports] map.
  EXPECT_EQ(page->deviceLabel()->text(), "/dev/pts/77");
  // Choosing a port by hand puts the mapped device in place of the explicit one.
  const int com5 = page->portList()->findText("COM5");
  page->portList()->setCurrentIndex(com5);
  // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the test
  // emits it to stand for a choice made by hand.
  emit page->portList()->activated(com5);
  EXPECT_EQ(page->deviceLabel()->text(), "/dev/ttyUSB0");
  // A choice made by hand also clears the command-line device, so later connects use the map.
  EXPECT_EQ(upg::ExplicitDevice(), "");
}

TEST_F(SheetTest, EnterPressesConnectAndAFailedConnectLeavesItsLog) {
  upg::SetExplicitDevice(kMissingDevice);
  openWizard();
  ConnectPage* page = sheet->connectPage();
  // Return on any control of the page presses Connect.
  QTest::keyClick(page->portList(), Qt::Key_Return);
  EXPECT_TRUE(page->log()->isVisible());
  // WaitFor keeps the event loop running so that the job's messages reach the page.
  ASSERT_TRUE(WaitFor([&] { return !page->jobRunning(); }));
  EXPECT_EQ(buttonText(WizardButton::Next), "Connect");
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
  const QString log = page->log()->toPlainText();
  EXPECT_TRUE(log.startsWith("Open Serial Port..\n")) << log.toStdString();
  EXPECT_TRUE(log.contains("Can not connect serial port!")) << log.toStdString();
  EXPECT_FALSE(log.contains("Sync to serial port..")) << log.toStdString();
  // After the failed open, the status line keeps the last step that started.
  EXPECT_EQ(page->statusText()->text(), "Open Serial Port..");
}

// Between the end of the job and the arrival of its done message, Next still
// means Cancel: it must neither start a second connect nor close the tool.
TEST_F(SheetTest, NextActsOnThePageFlagNotOnJobState) {
  upg::SetExplicitDevice(kMissingDevice);
  openWizard();
  ConnectPage* page = sheet->connectPage();
  clickNext();
  ASSERT_TRUE(page->jobRunning());
  // Wait for the job to end without letting its messages in.
  auto* context = upg::UpgradeContext::Instance();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The test only yields here, without running the event loop, so the job's done message stays
  // queued and the page still believes the job is running.
  while (context->jobState.load() != upg::kJobIdle && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(context->jobState.load(), upg::kJobIdle);
  const QString logBefore = page->log()->toPlainText();
  // click() is called directly, so no events are processed and the queued done message is not
  // handled before Next acts.
  sheet->button(WizardButton::Next)->click();
  EXPECT_EQ(upg::cancelRequested.load(), 1);
  EXPECT_EQ(buttonText(WizardButton::Next), "Cancel");
  EXPECT_EQ(page->log()->toPlainText(), logBefore);  // no second connect emptied it
  EXPECT_FALSE(sheet->isClosed());
  // Once the queued done message is handled, Next goes back to Connect.
  ASSERT_TRUE(WaitFor([&] { return buttonText(WizardButton::Next) == "Connect"; }));
}

TEST_F(SheetTest, EscapeClosesAndWritesTheDefaultSettings) {
  openWizard();
  // Escape closes the window and saves the fixture defaults: Port=1, Baud=115200, Parity=2.
  QTest::keyClick(sheet->connectPage()->modeList(), Qt::Key_Escape);
  ASSERT_TRUE(sheet->isClosed());
  const QString ini = readSettings();
  EXPECT_TRUE(ini.contains("[Config]")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Port=1")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Baud=115200")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Parity=2")) << ini.toStdString();
}

TEST_F(SheetTest, SettingsHoldTheChoicesOfTheLastConnect) {
  upg::SetExplicitDevice(kMissingDevice);
  // COM5 is mapped to a missing path, so the connect still fails once choosing COM5 has cleared
  // the command-line device.
  openWizard("[Config]\nPort=3\nBaud=115200\nParity=2\nWarningLevel=2\n"
             "[Ports]\nCOM5=/nonexistent/upgrade-tool-com5\n");
  ConnectPage* page = sheet->connectPage();
  const int com5 = page->portList()->findText("COM5");
  page->portList()->setCurrentIndex(com5);
  emit page->portList()->activated(com5);
  page->baudList()->setCurrentText("9600");
  page->parityList()->setCurrentText("Odd");
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return !page->jobRunning(); }));
  EXPECT_TRUE(page->log()->toPlainText().contains("Can not connect serial port!"));
  // A choice changed after the last Connect is not saved.
  page->baudList()->setCurrentText("300");
  closeWizard();
  const QString ini = readSettings();
  // COM5 is saved as 5, and the "Odd" parity as code 1.
  EXPECT_TRUE(ini.contains("Port=5")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Baud=9600")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Parity=1")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("WarningLevel=2")) << ini.toStdString();  // hand-edited, kept
}

TEST_F(SheetTest, CloseIsRefusedWhileTheBoxBurns) {
  openWizard();
  auto* context = upg::UpgradeContext::Instance();
  // While the state reads burning, every way of closing is refused, no settings are written and
  // closeFinished is not emitted.
  context->jobState = upg::kJobBurning;
  QSignalSpy closed(sheet.get(), &UpgradeSheet::closeFinished);
  sheet->requestClose();
  QTest::keyClick(sheet->connectPage()->modeList(), Qt::Key_Escape);
  sheet->close();  // the close box
  EXPECT_FALSE(sheet->isClosed());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(readSettings().isEmpty());
  // Going back to idle lets the next request close the window and save the settings.
  context->jobState = upg::kJobIdle;
  sheet->requestClose();
  EXPECT_TRUE(sheet->isClosed());
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(SheetTest, TheCloseStepRunsOnceWhicheverWaysAreUsed) {
  openWizard();
  QSignalSpy closed(sheet.get(), &UpgradeSheet::closeFinished);
  // The Cancel button, labelled Exit, closes the window through the same close step.
  QTest::mouseClick(sheet->button(WizardButton::Cancel), Qt::LeftButton);
  ASSERT_TRUE(sheet->isClosed());
  // A second request after the session is gone must not save or touch it again.
  QFile::remove(settingsFile());
  sheet->requestClose();
  sheet->close();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(readSettings().isEmpty());
}

}  // namespace
}  // namespace upgui::test
