// The select page from the keyboard and with any file: the focus after a
// click on Connect, Space and Enter on a row, Exit that asks first, a file
// without a dot through the real file dialog, the folder kept between starts.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "jobs/session.h"
#include "link/port_ops.h"
#include "tests/support/sim_process.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/chunk_list.h"
#include "ui/connect_page.h"
#include "ui/log_view.h"
#include "ui/process_page.h"
#include "ui/select_page.h"
#include "ui/side_picture.h"
#include "ui/wizard_texts.h"

namespace upgui::test {
namespace {

using upg::test::SimProcess;

class KeyboardAndFilesTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    ASSERT_EQ(QProcess::execute(QString::fromStdString(upg::test::BoxSimPath()),
                                {"make-fixtures", fixtures_.path()}),
              0);
  }
  QString fixture(const QString& name) const { return fixtures_.filePath(name); }

  // Connects with a real mouse click on Connect in an active window, as a
  // technician does; true once the select page shows.
  bool clickConnect(const SimProcess& box, const QString& mode = "Upgrade") {
    upg::SetExplicitDevice(box.device());
    openWizard();
    sheet->activateWindow();
    if (!QTest::qWaitForWindowActive(sheet.get())) ADD_FAILURE() << "window not active";
    sheet->connectPage()->modeList()->setCurrentText(mode);
    clickNext();
    if (WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kSelectPage; })) return true;
    ADD_FAILURE() << sheet->connectPage()->log()->toPlainText().toStdString();
    return false;
  }
  ChunkList* rows() { return sheet->selectPage()->list(); }
  QTreeWidgetItem* row(const QString& label) {
    const auto found = rows()->findItems(label, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.constFirst();
  }

  QTemporaryDir fixtures_;
};

TEST_F(KeyboardAndFilesTest, AfterConnectTheFocusIsOnTheListAndSpaceOrEnterOpensTheRow) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(clickConnect(box));
  EXPECT_EQ(QApplication::focusWidget(), rows());
  ASSERT_NE(rows()->currentItem(), nullptr);
  const QString first = rows()->currentItem()->text(0);

  // Space on the focused row: its dialog, not the Exit button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_FALSE(sheet->isClosed());
  ASSERT_EQ(prompts.dialogs, QStringList{"open"});

  // Enter, while there is no Next to press, opens the row under the focus.
  QTest::keyClick(rows(), Qt::Key_Down);
  const QString second = rows()->currentItem()->text(0);
  ASSERT_NE(second, first);
  prompts.files.push_back(fixture("software.bin"));
  QTest::keyClick(rows(), Qt::Key_Return);
  ASSERT_EQ(prompts.dialogs.size(), 2);
  EXPECT_EQ(prompts.requests.back().filter,
            second == "Channel List" ? "user db(*.udf);;All File(*.*)"
                                     : "other file(*.bin);;All File(*.*)");
  // With a file chosen, Enter means Next again.
  if (buttonEnabled(WizardButton::Next)) {
    QTest::keyClick(rows(), Qt::Key_Return);
    EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kProcessPage);
    EXPECT_EQ(prompts.dialogs.size(), 2);
  }
}

TEST_F(KeyboardAndFilesTest, ExitAsksBeforeLeavingAConnectedBoxOrARunningDownload) {
  // Paced like a real line, so the download lasts long enough to ask.
  SimProcess box({"--protocol", "3"});
  ASSERT_TRUE(clickConnect(box));
  QTest::mouseClick(sheet->button(WizardButton::Cancel), Qt::LeftButton);  // "Exit", answered No
  EXPECT_EQ(prompts.questions, QStringList{kLeaveConnectedBox});
  EXPECT_FALSE(sheet->isClosed());
  QTest::keyClick(rows(), Qt::Key_Escape);
  EXPECT_EQ(prompts.questions.size(), 2);
  EXPECT_FALSE(sheet->isClosed());

  rows()->setCurrentItem(row("Software"));
  prompts.files.push_back(fixture("software.bin"));
  sheet->selectPage()->openFileForSelected();
  clickNext();
  ASSERT_TRUE(WaitFor([&] {
    return sheet->processPage()->stepLabel()->text().startsWith("Download Chunk:");
  }));
  QTest::mouseClick(sheet->button(WizardButton::Cancel), Qt::LeftButton);
  EXPECT_EQ(prompts.questions.last(), kStopRunningUpgrade);
  EXPECT_FALSE(sheet->isClosed());
  EXPECT_EQ(upg::cancelRequested.load(), 0);
  prompts.answers = {true};
  QTest::mouseClick(sheet->button(WizardButton::Cancel), Qt::LeftButton);
  EXPECT_TRUE(sheet->isClosed());
}

TEST_F(KeyboardAndFilesTest, TheEndOfAnUpgradeSaysItIsDoneAndSafe) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(clickConnect(box));
  rows()->setCurrentItem(row("Software"));
  prompts.files.push_back(fixture("software.bin"));
  sheet->selectPage()->openFileForSelected();
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return !prompts.infos.isEmpty(); }, 120000));
  EXPECT_EQ(prompts.infos, QStringList{"Upgrade Success!"});
  EXPECT_EQ(prompts.resultDetails, QStringList{kUpgradeDone});
  EXPECT_EQ(sheet->processPage()->stepLabel()->text(), kUpgradeDone);
  const QString log = sheet->processPage()->log()->toPlainText();
  EXPECT_TRUE(log.contains("Burn Flash, DO NOT power off!\n")) << log.toStdString();
  EXPECT_TRUE(log.endsWith(kUpgradeDone)) << log.toStdString();
}

TEST_F(KeyboardAndFilesTest, AFailureBeforeTheBurnSaysTheFlashIsUnchanged) {
  // The box refuses its fourth command, the upgrade's first after the connect's
  // queries: long before the burn.
  SimProcess box({"--protocol", "3", "--no-pacing", "--fault", "error:4"});
  ASSERT_TRUE(clickConnect(box));
  rows()->setCurrentItem(row("Software"));
  prompts.files.push_back(fixture("software.bin"));
  sheet->selectPage()->openFileForSelected();
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return !prompts.infos.isEmpty(); }, 120000));
  EXPECT_EQ(prompts.infos, QStringList{"Upgrade Error"});
  ASSERT_EQ(prompts.resultDetails.size(), 1);
  const QStringList details = prompts.resultDetails[0].split(u'\n');
  EXPECT_EQ(details.last(), kFlashUnchanged) << prompts.resultDetails[0].toStdString();
  EXPECT_GE(details.size(), 2);  // the result text comes first
  const QString log = sheet->processPage()->log()->toPlainText();
  EXPECT_FALSE(log.contains("Burn Flash")) << log.toStdString();
  EXPECT_TRUE(log.contains(details.first())) << log.toStdString();
  EXPECT_TRUE(log.endsWith(kFlashUnchanged)) << log.toStdString();
}

TEST_F(KeyboardAndFilesTest, ACancelledDumpNamesTheFilesWritten) {
  // Paced like a real line: the Software chunk (read second, in table order)
  // takes seconds, so the cancel lands while it is read.
  SimProcess box({"--protocol", "3"});
  ASSERT_TRUE(clickConnect(box, "Data dump"));
  EXPECT_EQ(sheet->selectPage()->sidePicture()->picture(), ":/art/dump_side.svg");
  EXPECT_TRUE(sheet->selectPage()->sidePicture()->pictureLoaded());
  const QString list = tempPath("list.udf"), software = tempPath("software.bin");
  for (const auto& [label, file] : {std::pair{"Channel List", list}, std::pair{"Software", software}}) {
    rows()->setCurrentItem(row(label));
    prompts.files.push_back(file);
    sheet->selectPage()->openFileForSelected();
  }
  clickNext();
  EXPECT_EQ(sheet->processPage()->sidePicture()->picture(), ":/art/dump_side.svg");
  // A dump file appears under its name only once it is complete.
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(list); }, 120000));
  clickNext();  // "Cancel"
  ASSERT_TRUE(WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kConnectPage; }));
  ASSERT_FALSE(QFileInfo::exists(software));
  EXPECT_EQ(sheet->connectPage()->statusText()->text(), kCancelledDumpFiles + list);
  EXPECT_TRUE(prompts.infos.isEmpty());
}

// Answers the real file dialog once it is up: selects `name` as typed.
void AnswerFileDialog(const QString& name, QString* folderShown) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, name, folderShown] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    *folderShown = dialog->directory().absolutePath();
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit != nullptr) edit->setText(name);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);  // as the Open button does
  });
  timer->start(20);
}

TEST_F(KeyboardAndFilesTest, TheFileDialogTakesAFileWithoutADotAndOpensInTheLastFolder) {
  const QString dotless = tempPath("software");
  ASSERT_TRUE(QFile::copy(fixture("software.bin"), dotless));
  // "All File(*.*)" keeps its label and shows every file.
  const QStringList filters = DialogNameFilters("other file(*.bin);;All File(*.*)");
  ASSERT_EQ(filters.size(), 2);
  EXPECT_TRUE(QDir::match(QStringList{QStringLiteral("*")}, "software"));
  EXPECT_TRUE(filters[1].startsWith("All File(*.*) ("));
  EXPECT_EQ(filters[1], "All File(*.*) (*)");
  EXPECT_EQ(filters[0], "other file(*.bin) (*.bin)");

  // The real dialog: a dotless name typed as it exists gets no ".bin".
  QtPrompts real;
  QString folderShown;
  AnswerFileDialog(QStringLiteral("software"), &folderShown);
  const QString chosen =
      real.openFile(nullptr, {"other file(*.bin);;All File(*.*)", "bin", dir_.path()});
  EXPECT_EQ(QFileInfo(chosen).absoluteFilePath(), QFileInfo(dotless).absoluteFilePath());
  EXPECT_EQ(folderShown, QFileInfo(dir_.path()).absoluteFilePath());
  // A short name that is only there with the suffix still gets it.
  AnswerFileDialog(QStringLiteral("short"), &folderShown);
  ASSERT_TRUE(QFile::copy(fixture("software.bin"), tempPath("short.bin")));
  EXPECT_EQ(QFileInfo(real.openFile(nullptr, {"other file(*.bin);;All File(*.*)", "bin", dir_.path()}))
                .fileName(),
            "short.bin");

  // The wizard accepts the dotless file and keeps its folder for the next
  // dialog, in this start and the next one.
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(clickConnect(box));
  rows()->setCurrentItem(row("Software"));
  prompts.files.push_back(dotless);
  sheet->selectPage()->openFileForSelected();
  EXPECT_EQ(row("Software")->text(1), dotless);
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  sheet->selectPage()->openFileForSelected();
  EXPECT_EQ(prompts.requests.back().folder, QFileInfo(dotless).absolutePath());
  closeWizard();
  EXPECT_TRUE(readSettings().contains("LastFolder=" + QFileInfo(dotless).absolutePath()))
      << readSettings().toStdString();
  sheet.reset();
  ASSERT_TRUE(clickConnect(box));
  rows()->setCurrentItem(row("Cas-Key"));
  sheet->selectPage()->openFileForSelected();
  EXPECT_EQ(prompts.requests.back().folder, QFileInfo(dotless).absolutePath());
}

}  // namespace
}  // namespace upgui::test
