// The Connect page's device rows, the device it remembers, Find, and what it
// tells a user the device refused.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "jobs/session.h"
#include "link/platform_posix.h"
#include "link/port_ops.h"
#include "tests/support/fake_port.h"
#include "tests/support/silent_pty.h"
#include "tests/support/sim_process.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/connect_page.h"
#include "ui/log_view.h"
#include "ui/port_rows.h"

namespace upgui::test {
namespace {

namespace fs = std::filesystem;

// A /sys/class/tty of the test's own: USB adapters and a PC's UART.
class FakeTtyTree {
 public:
  explicit FakeTtyTree(const fs::path& root) : root_(root) {}
  void addUsb(const std::string& name, const std::string& product, const std::string& ids) {
    const fs::path usb = root_ / "devices/usb1" / name;
    fs::create_directories(usb / "1.0");
    Write(usb / "idVendor", ids.substr(0, 4));
    Write(usb / "idProduct", ids.substr(5));
    Write(usb / "product", product);
    fs::create_directories(classDir() / name);
    fs::create_directory_symlink(usb / "1.0", classDir() / name / "device");
  }
  void addUart(const std::string& name) {
    fs::create_directories(root_ / "devices/serial8250");
    fs::create_directories(classDir() / name);
    Write(classDir() / name / "type", "4");
    fs::create_directory_symlink(root_ / "devices/serial8250", classDir() / name / "device");
  }
  fs::path classDir() const { return root_ / "class/tty"; }

 private:
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }
  fs::path root_;
};

class ConnectDevicesTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    tree = std::make_unique<FakeTtyTree>(fs::path(tempPath("sys").toStdString()));
    fs::create_directories(tree->classDir());
    const std::string dir = tree->classDir().string();
    SetDeviceSource([dir] { return upg::ListSerialDevicesIn(dir); });
  }
  ConnectPage* page() { return sheet->connectPage(); }
  QStringList rows() {
    QStringList texts;
    for (int i = 0; i < page()->portList()->count(); ++i) texts << page()->portList()->itemText(i);
    return texts;
  }
  void pick(const QString& prefix) {
    const int row = rows().indexOf(QRegularExpression("^" + QRegularExpression::escape(prefix) + "( .*)?$"));
    ASSERT_GE(row, 0) << prefix.toStdString();
    page()->portList()->setCurrentIndex(row);
    emit page()->portList()->activated(row);
  }
  // Presses Find and waits for the search's end.
  void find() {
    QTest::mouseClick(page()->findButton(), Qt::LeftButton);
    ASSERT_TRUE(page()->searching());
    ASSERT_TRUE(WaitFor([&] { return !page()->searching(); }, 120000));
  }
  std::unique_ptr<FakeTtyTree> tree;
};

TEST_F(ConnectDevicesTest, DevicesPresentComeAboveTheComNumbersAndFollowARefresh) {
  tree->addUsb("ttyUSB0", "FT232R USB UART", "0403:6001");
  tree->addUart("ttyS0");
  openWizard("[Config]\nPort=3\n");
  QStringList r = rows();
  ASSERT_EQ(r.size(), 2 + 1 + 32) << r.join(" | ").toStdString();
  EXPECT_EQ(r[0], "/dev/ttyS0");
  EXPECT_EQ(r[1], "/dev/ttyUSB0  FT232R USB UART (0403:6001)");
  EXPECT_EQ(r[3], "COM1");
  EXPECT_EQ(r.last(), "COM32");
  EXPECT_EQ(page()->portList()->currentText(), "COM3");  // Port keeps its meaning
  // The open list holds a dozen rows and scrolls, not the screen's height.
  page()->portList()->showPopup();
  QAbstractItemView* view = page()->portList()->view();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
  EXPECT_LE(view->height(), 13 * view->sizeHintForRow(0));
  page()->portList()->hidePopup();

  // An adapter plugged in: the refresh button lists it, the row chosen stays.
  pick("/dev/ttyUSB0");
  tree->addUsb("ttyACM0", "Pico", "2e8a:000a");
  QTest::mouseClick(page()->refreshButton(), Qt::LeftButton);
  r = rows();
  EXPECT_EQ(r.mid(0, 3), QStringList({"/dev/ttyACM0  Pico (2e8a:000a)", "/dev/ttyS0",
                                      "/dev/ttyUSB0  FT232R USB UART (0403:6001)"}));
  EXPECT_EQ(page()->deviceLabel()->text(), "/dev/ttyUSB0");
  EXPECT_EQ(upg::ExplicitDevice(), "/dev/ttyUSB0");

  // And the page lists again whenever it is shown.
  tree->addUsb("ttyUSB1", "CP2102", "10c4:ea60");
  sheet->setActivePage(UpgradeSheet::kConnectPage);
  EXPECT_TRUE(rows().contains("/dev/ttyUSB1  CP2102 (10c4:ea60)")) << rows().join(" | ").toStdString();
}

TEST_F(ConnectDevicesTest, TheCommandLineDeviceKeepsARowOfItsOwn) {
  tree->addUsb("ttyUSB0", "FT232R USB UART", "0403:6001");
  upg::SetExplicitDevice("/dev/pts/77");
  openWizard();
  EXPECT_EQ(page()->portList()->currentText(), "/dev/pts/77  (command line)");
  EXPECT_EQ(page()->deviceLabel()->text(), "/dev/pts/77");
  pick("COM2");
  EXPECT_EQ(upg::ExplicitDevice(), "");
  // Nothing was lost: the row is still there and can be picked again.
  pick("/dev/pts/77");
  EXPECT_EQ(upg::ExplicitDevice(), "/dev/pts/77");
  EXPECT_EQ(page()->deviceLabel()->text(), "/dev/pts/77");
  closeWizard();

  // A --device that is one of the devices present selects that row; no twin.
  upg::SetExplicitDevice("/dev/ttyUSB0");
  openWizard();
  EXPECT_EQ(page()->portList()->currentText(), "/dev/ttyUSB0  FT232R USB UART (0403:6001)");
  EXPECT_EQ(rows().filter("/dev/ttyUSB0").size(), 1) << rows().join(" | ").toStdString();
}

TEST_F(ConnectDevicesTest, TheDeviceOfTheLastConnectIsPreselectedAtTheNextStart) {
  tree->addUsb("ttyUSB5", "FT232R USB UART", "0403:6001");
  tree->addUsb("ttyUSB6", "CP2102", "10c4:ea60");
  const auto connectOn = [&](const QString& row) {
    pick(row);
    clickNext();
    ASSERT_TRUE(WaitFor([&] { return !page()->jobRunning(); }));  // no such device here
    closeWizard();
    sheet.reset();
    // What the next start of the program has in memory: only the file.
    upg::SetExplicitDevice({});
    upg::connectDevice.clear();
  };
  openWizard("[Config]\nPort=3\n");
  connectOn("/dev/ttyUSB6");
  QString ini = readSettings();
  EXPECT_TRUE(ini.contains("Device=/dev/ttyUSB6")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Port=3")) << ini.toStdString();

  openWizard();
  EXPECT_EQ(page()->portList()->currentText(), "/dev/ttyUSB6  CP2102 (10c4:ea60)");
  // A COM number chosen at the next Connect replaces the device.
  connectOn("COM5");
  ini = readSettings();
  EXPECT_TRUE(ini.contains("Port=5")) << ini.toStdString();
  EXPECT_FALSE(ini.contains("Device=/dev")) << ini.toStdString();
  openWizard();
  EXPECT_EQ(page()->portList()->currentText(), "COM5");
}

TEST_F(ConnectDevicesTest, FindSelectsThePtyWhereTheBoxAnswers) {
  upg::test::SilentPty quiet1, quiet2, held;
  held.holdAsAnotherProgram();
  upg::test::SimProcess box({"--protocol", "3", "--no-pacing"});
  openWizard(QString::fromStdString("[Config]\nPort=1\n[Ports]\nCOM4=" + held.device() + "\nCOM5=" +
                                    quiet1.device() + "\nCOM6=" + quiet2.device() + "\nCOM7=" + box.device() +
                                    "\n"));
  find();
  const QString log = page()->log()->toPlainText();
  EXPECT_EQ(page()->portList()->currentText(), "COM7") << log.toStdString();
  EXPECT_EQ(page()->deviceLabel()->text(), QString::fromStdString(box.device()));
  EXPECT_EQ(page()->statusText()->text(), QString::fromStdString("Box found on " + box.device() + "."));
  const QString tried = QString::fromStdString("Tried: " + held.device() + " (in use by another program), " +
                                               quiet1.device() + " (no answer), " + quiet2.device() +
                                               " (no answer), " + box.device() + " (answered)");
  EXPECT_TRUE(log.contains(tried)) << log.toStdString();
  EXPECT_TRUE(log.contains(QString::fromStdString("Look for the box on " + quiet2.device() + " (3 of 4)..")))
      << log.toStdString();
  // The held device was never written to; a silent one heard the sync.
  EXPECT_EQ(held.received(), "");
  EXPECT_NE(quiet1.received().find("c\r"), std::string::npos);
  // Connect goes to the box found.
  clickNext();
  EXPECT_TRUE(WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kSelectPage; }))
      << page()->log()->toPlainText().toStdString();
}

TEST_F(ConnectDevicesTest, FindCanBeStoppedAndSaysWhatItTried) {
  std::vector<std::unique_ptr<upg::test::SilentPty>> quiet;
  QString ini = "[Config]\nPort=2\n[Ports]\n";
  for (int n = 1; n <= 6; ++n) {
    quiet.push_back(std::make_unique<upg::test::SilentPty>());
    ini += QString::asprintf("COM%d=", n + 10) + QString::fromStdString(quiet.back()->device()) + "\n";
  }
  openWizard(ini);
  QTest::mouseClick(page()->findButton(), Qt::LeftButton);
  ASSERT_TRUE(page()->searching());
  EXPECT_EQ(page()->findButton()->text(), "Stop");
  EXPECT_FALSE(buttonEnabled(WizardButton::Next));
  QTest::mouseClick(page()->findButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !page()->searching(); }, 120000));
  EXPECT_EQ(page()->statusText()->text(), "Search stopped.");
  EXPECT_EQ(page()->findButton()->text(), "Find");
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  EXPECT_EQ(page()->portList()->currentText(), "COM2");  // nothing selected by a search that found nothing

  // Run to its end, nothing answers: every device is named.
  find();
  EXPECT_EQ(page()->statusText()->text(), "No box answered.");
  for (const auto& q : quiet) {
    EXPECT_TRUE(page()->log()->toPlainText().contains(QString::fromStdString(q->device() + " (no answer)")))
        << q->device();
  }
}

// Root opens any device, so the refusal is played by the test double; the
// device itself is a file owned by a group that is not root's.
TEST_F(ConnectDevicesTest, ARefusedDeviceNamesItsGroupAndHowToJoinIt) {
  const std::string device = tempPath("ttyREFUSED").toStdString();
  { std::ofstream(device) << "x"; }
  const struct group* g = ::getgrnam("dialout");
  if (g == nullptr) g = ::getgrnam("nogroup");
  ASSERT_NE(g, nullptr);
  const gid_t gid = ::getegid() != 0 ? ::getegid() : g->gr_gid;
  ASSERT_EQ(::chown(device.c_str(), ::geteuid(), gid), 0);
  const std::string group = ::getgrgid(gid)->gr_name;
  upg::test::FakePort port;
  port.failOpen = true;
  port.failOpenReason = upg::OpenFailure::PermissionDenied;
  upg::test::InstallFakePort(&port);
  upg::SetExplicitDevice(device);
  openWizard();
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return !page()->jobRunning(); }));
  upg::test::InstallFakePort(nullptr);
  const QString log = page()->log()->toPlainText();
  EXPECT_TRUE(log.contains(QString::fromStdString(device + ": permission denied"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QString::fromStdString("`sudo usermod -aG " + group + " $USER`, then log in again")))
      << log.toStdString();
}

}  // namespace
}  // namespace upgui::test
