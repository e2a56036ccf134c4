// The real wizard against a simulated box: connect, choose files, upgrade,
// dump and cancel, as a technician would.
#include <QComboBox>
#include <QDropEvent>
#include <QProgressBar>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "jobs/session.h"
#include "link/port_ops.h"
#include "tests/support/sim_process.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/chunk_list.h"
#include "ui/connect_page.h"
#include "ui/log_view.h"
#include "ui/process_page.h"
#include "ui/select_page.h"

namespace upgui::test {
namespace {

using upg::test::SimProcess;

class WizardWithBoxTest : public WizardTest {
 protected:
  // The simulator is run once per suite to write the fixture files every test reads; if it fails,
  // ASSERT_EQ leaves setup early and the suite stops.
  static void SetUpTestSuite() {
    fixtures_ = new QTemporaryDir;
    ASSERT_EQ(QProcess::execute(QString::fromStdString(upg::test::BoxSimPath()),
                                {"make-fixtures", fixtures_->path()}),
              0);
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir removes the directory and the generated fixtures, since
    // auto-removal is on by default.
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static QString fixture(const QString& name) { return fixtures_->filePath(name); }

  // Opens the wizard on the box's pty and connects; true once the select page shows.
  bool connectTo(const SimProcess& box, const QString& mode = "Upgrade") {
    // The device has to be set before openWizard, because the connect page reads
    // upg::ExplicitDevice() when it is built and when it picks its start row.
    upg::SetExplicitDevice(box.device());
    openWizard();
    // mode must be the text of a row of the mode list, "Upgrade" or "Data dump".
    sheet->connectPage()->modeList()->setCurrentText(mode);
    clickNext();
    if (WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kSelectPage; })) return true;
    // On a timeout the connect log is attached to the failure, so the output shows why the select
    // page never appeared.
    ADD_FAILURE() << "connect log:\n" << sheet->connectPage()->log()->toPlainText().toStdString();
    return false;
  }

  QTreeWidget* rows() { return sheet->selectPage()->list(); }
  QTreeWidgetItem* row(const QString& label) {
    // An exact match on column 0; row() is null when the chunk is not offered, for instance when
    // the ChunkMask setting hides it.
    const auto found = rows()->findItems(label, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.constFirst();
  }
  QStringList rowLabels() {
    QStringList labels;
    for (int i = 0; i < rows()->topLevelItemCount(); ++i) labels << rows()->topLevelItem(i)->text(0);
    return labels;
  }
  // Chooses `path` for the row through "Open File" (or Save As in a dump).
  void chooseFile(const QString& label, const QString& path) {
    QTreeWidgetItem* r = row(label);
    // ASSERT_NE inside a void helper only leaves the helper; the calling test goes on.
    ASSERT_NE(r, nullptr) << label.toStdString();
    rows()->setCurrentItem(r);
    // The path is queued before the dialog opens, because the faked file dialog answers from
    // prompts.files; an empty path acts as a cancelled dialog.
    prompts.files.push_back(path);
    sheet->selectPage()->openFileForSelected();
  }
  bool waitForResultBox() {
    // 120000 ms covers a full upgrade or dump, each of which ends with one information box.
    return WaitFor([&] { return !prompts.infos.isEmpty(); }, 120000);
  }

  static QTemporaryDir* fixtures_;
};

QTemporaryDir* WizardWithBoxTest::fixtures_ = nullptr;

TEST_F(WizardWithBoxTest, ConnectsToBothGenerations) {
  const struct {
    const char* protocol;
    QString captionEnd;
  } cases[] = {{"2", "Protocol version: 2.0"}, {"3", "Protocol version: 3.0"}};
  // Two windows one after the other, as after a restart of the tool.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    // --no-pacing makes the simulator answer at once, which keeps the connect short.
    SimProcess box({"--protocol", c.protocol, "--no-pacing"});
    ASSERT_TRUE(connectTo(box));
    EXPECT_TRUE(sheet->windowTitle().endsWith(c.captionEnd)) << sheet->windowTitle().toStdString();
    // With no ChunkMask in the settings, all three chunks are offered, in this order.
    EXPECT_EQ(rowLabels(), QStringList({"Channel List", "Software", "Cas-Key"}));
    EXPECT_EQ(sheet->selectPage()->operateLabel()->text(), "Operate: Upgrade");
    EXPECT_EQ(buttonText(WizardButton::Back), "< Back");
    EXPECT_TRUE(buttonEnabled(WizardButton::Back));
    EXPECT_EQ(buttonText(WizardButton::Next), "Next >");
    // Next stays disabled on the select page until a file has been accepted for a row.
    EXPECT_FALSE(buttonEnabled(WizardButton::Next));
    const QString log = sheet->connectPage()->log()->toPlainText();
    EXPECT_TRUE(log.contains("Get Client protocol version  & chunk")) << log.toStdString();
    // Each protocol gets a fresh window, so the second case sees no state left from the first.
    closeWizard();
  }
}

TEST_F(WizardWithBoxTest, HiddenChunksAreNotOffered) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  upg::SetExplicitDevice(box.device());
  // The settings text carries a ChunkMask, under which the Cas-Key row is not offered.
  openWizard("[Config]\nChunkMask=8F70100,\n");
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kSelectPage; }));
  EXPECT_EQ(rowLabels(), QStringList({"Channel List", "Software"}));
}

TEST_F(WizardWithBoxTest, FilesAreCheckedWithTheirMessages) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(connectTo(box));
  // Plain data needs room for the 128-byte header in front of it: the
  // Software chunk's span is 0x10000.
  const QString fits = tempPath("fits.bin"), tooBig = tempPath("too-big.bin");
  // The sizes fit the header rule exactly: 0xFF80 + 128 = 0x10000 fills the span, and 0xFF81 + 128
  // = 0x10001 is one byte over.
  for (const auto& [path, size] : {std::pair{fits, 0xFF80}, std::pair{tooBig, 0xFF81}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, '\x5A'));
  }
  const struct {
    QString row, file, message;
  } refusals[] = {
      {"Software", tooBig, "Select File large than Slave chunk size \n Chunk size: 0x00010000"},
      {"Software", fixture("update-image-other-boot.bin"), "Bootloader version not compatible."},
      {"Cas-Key", fixture("update-image.bin"), "could not find corresponding chunk."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.file.toStdString());
    // prompts.infos collects boxes for the whole test, so it is cleared before each case to see
    // only that file's message.
    prompts.infos.clear();
    chooseFile(r.row, r.file);
    EXPECT_EQ(prompts.infos, QStringList{r.message});
    // A refused file leaves the row's file column empty and Next disabled.
    EXPECT_EQ(row(r.row)->text(1), "");
    EXPECT_FALSE(buttonEnabled(WizardButton::Next));
  }
  // Next is reachable through Enter only while enabled; the page's own guard:
  prompts.infos.clear();
  // onWizardNext is called directly because the disabled Next button cannot be clicked; the page
  // then refuses on its own and stays put.
  sheet->selectPage()->onWizardNext();
  EXPECT_EQ(prompts.infos, QStringList{"Please select file first!"});
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kSelectPage);

  // The dialog offers the filters of the row's chunk.
  ASSERT_EQ(prompts.dialogs.size(), 3);
  EXPECT_EQ(prompts.dialogs[0], "open");
  EXPECT_EQ(prompts.requests[0].filter, "other file(*.bin);;All File(*.*)");
  EXPECT_EQ(prompts.requests[0].defaultSuffix, "bin");
  // The cancelled dialog is used only to record the Channel List row's request and its filters.
  chooseFile("Channel List", QString());  // dialog cancelled
  EXPECT_EQ(prompts.requests.back().filter, "user db(*.udf);;All File(*.*)");
  EXPECT_EQ(prompts.requests.back().defaultSuffix, "udf");

  prompts.infos.clear();
  chooseFile("Software", fits);
  EXPECT_TRUE(prompts.infos.isEmpty());
  EXPECT_EQ(row("Software")->text(1), fits);
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  // A refused file later leaves the accepted one in place.
  chooseFile("Software", tooBig);
  EXPECT_EQ(row("Software")->text(1), fits);
  // The context keeps the accepted file's length, 0xFF80, not the refused 0xFF81.
  EXPECT_EQ(upg::UpgradeContext::Instance()->fileEntries[2 + 4].dataLength, 0xFF80u);
}

TEST_F(WizardWithBoxTest, ADamagedImageIsWrittenOnlyWhenTheUserSaysYes) {
  // A box with room enough to take the whole damaged file as plain data.
  SimProcess box({"--protocol", "3", "--no-pacing", "--flash",
                  fixture("flash-large.bin").toStdString()});
  ASSERT_TRUE(connectTo(box));
  // prompts.answers is consumed in order by the question boxes; false answers No.
  prompts.answers = {false};
  chooseFile("Software", fixture("update-image-damaged.bin"));
  ASSERT_EQ(prompts.questions.size(), 1);
  EXPECT_TRUE(prompts.questions[0].contains("damaged")) << prompts.questions[0].toStdString();
  EXPECT_EQ(row("Software")->text(1), "");
  EXPECT_FALSE(buttonEnabled(WizardButton::Next));
  // Declining gives no information box on top of the question.
  EXPECT_TRUE(prompts.infos.isEmpty());

  prompts.answers = {true};
  chooseFile("Software", fixture("update-image-damaged.bin"));
  EXPECT_EQ(row("Software")->text(1), fixture("update-image-damaged.bin"));
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  const upg::FileEntry& entry = upg::UpgradeContext::Instance()->fileEntries[2 + 4];
  EXPECT_EQ(entry.fromImage, 0);  // taken as plain data
}

TEST_F(WizardWithBoxTest, CancelSelectAndGoingBackDropTheChoice) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(connectTo(box));
  chooseFile("Software", fixture("software.bin"));
  ASSERT_TRUE(buttonEnabled(WizardButton::Next));
  // Cancelling the choice empties the row and disables Next again.
  sheet->selectPage()->cancelSelectForSelected();
  EXPECT_EQ(row("Software")->text(1), "");
  EXPECT_FALSE(buttonEnabled(WizardButton::Next));

  chooseFile("Software", fixture("software.bin"));
  // Going back shows the connect page reset by onSetActive: the Next caption reads Connect and the
  // log is hidden.
  clickBack();
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
  EXPECT_EQ(buttonText(WizardButton::Next), "Connect");
  EXPECT_TRUE(sheet->connectPage()->log()->isHidden());
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kSelectPage; }));
  // A new connect gives a fresh select page, with no earlier choice kept.
  EXPECT_EQ(row("Software")->text(1), "");
  EXPECT_FALSE(buttonEnabled(WizardButton::Next));
}

// Drops a local file on a row of the list, as a file manager would.
void DropFile(QTreeWidget* list, QTreeWidgetItem* target, const QString& path) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  // The centre of the row's rectangle is in viewport coordinates, where ChunkList's itemAt finds
  // the row.
  const QPoint at = list->visualItemRect(target).center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Enter, move and drop are sent in the order a real drag produces; sendEvent returns before the
  // next line runs, so the MIME data on the stack outlives each event.
  QCoreApplication::sendEvent(list->viewport(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &move);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
}

TEST_F(WizardWithBoxTest, DroppingAFileOnARowChoosesIt) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(connectTo(box));
  DropFile(rows(), row("Channel List"), fixture("channel-list.udf"));
  // A drop assigns the file without any file dialog and enables Next like a dialog choice.
  EXPECT_EQ(row("Channel List")->text(1), fixture("channel-list.udf"));
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  DropFile(rows(), row("Software"), fixture("update-image-other-boot.bin"));
  // A dropped file is checked with the same messages as one chosen through the dialog.
  EXPECT_EQ(prompts.infos, QStringList{"Bootloader version not compatible."});
  EXPECT_EQ(row("Software")->text(1), "");
}

TEST_F(WizardWithBoxTest, InADumpADroppedExistingFileIsOverwrittenOnlyAfterAsking) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(connectTo(box, "Data dump"));
  EXPECT_EQ(sheet->selectPage()->operateLabel()->text(), "Operate: Dump");
  const QString target = tempPath("existing.bin");
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("keep me");
  f.close();
  // The file exists, so dropping it as a dump target asks first; the answer No keeps the row
  // empty.
  prompts.answers = {false};
  DropFile(rows(), row("Software"), target);
  EXPECT_EQ(prompts.questions.size(), 1);
  EXPECT_EQ(row("Software")->text(1), "");
  prompts.answers = {true};
  DropFile(rows(), row("Software"), target);
  EXPECT_EQ(row("Software")->text(1), target);
}

TEST_F(WizardWithBoxTest, UpgradeRunsToItsResultAndCannotBeClosedWhileBurning) {
  SimProcess box({"--protocol", "3", "--no-pacing"});
  ASSERT_TRUE(connectTo(box));
  chooseFile("Software", fixture("software.bin"));
  ASSERT_TRUE(buttonEnabled(WizardButton::Next));

  // Try every way of leaving as soon as the burn has begun.
  bool triedDuringBurn = false;
  // The handler runs when the burn starts, checks that all three buttons are disabled, then tries
  // Escape, Return and close; the window has to stay open.
  QObject::connect(sheet.get(), &UpgradeSheet::jobEventHandled, sheet.get(),
                   [&](upg::JobEventKind kind) {
                     if (kind != upg::JobEventKind::BurnStart) return;
                     triedDuringBurn = true;
                     EXPECT_FALSE(buttonEnabled(WizardButton::Back));
                     EXPECT_FALSE(buttonEnabled(WizardButton::Next));
                     EXPECT_FALSE(buttonEnabled(WizardButton::Cancel));
                     QTest::keyClick(sheet->processPage()->log(), Qt::Key_Escape);
                     QTest::keyClick(sheet->processPage()->log(), Qt::Key_Return);
                     sheet->close();
                     EXPECT_FALSE(sheet->isClosed());
                   });
  QTest::keyClick(rows(), Qt::Key_Return);  // Enter presses Next
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kProcessPage);
  // triedDuringBurn shows the burn-start handler actually ran before the result box appeared.
  ASSERT_TRUE(waitForResultBox());
  EXPECT_TRUE(triedDuringBurn);
  EXPECT_EQ(prompts.infos, QStringList{"Upgrade Success!"});
  EXPECT_EQ(sheet->processPage()->percentText()->text(), "100%");
  const QString log = sheet->processPage()->log()->toPlainText();
  EXPECT_TRUE(log.startsWith("Open Serial Port..\nSync to serial port..")) << log.toStdString();
  EXPECT_TRUE(log.contains("Download Chunk:")) << log.toStdString();
  EXPECT_TRUE(log.contains("Burn Flash, DO NOT power off!")) << log.toStdString();
  // After success Next reads Finish, and pressing it closes the window.
  EXPECT_EQ(buttonText(WizardButton::Next), "Finish");
  clickNext();
  EXPECT_TRUE(sheet->isClosed());
}

TEST_F(WizardWithBoxTest, DumpWritesTheChunkIntoTheChosenFile) {
  for (const char* protocol : {"3", "2"}) {
    SCOPED_TRACE(protocol);
    // prompts lives for the whole test, so its infos are cleared for each protocol.
    prompts.infos.clear();
    SimProcess box({"--protocol", protocol, "--no-pacing"});
    ASSERT_TRUE(connectTo(box, "Data dump"));
    const QString out = tempPath(QString("cas-key-p%1.bin").arg(protocol));
    chooseFile("Cas-Key", out);
    // In a dump the row's dialog is a save dialog.
    EXPECT_EQ(prompts.dialogs.back(), "save");
    clickNext();
    ASSERT_TRUE(waitForResultBox());
    EXPECT_EQ(prompts.infos, QStringList{"Dump Success!"});
    // A non-empty output file shows the chunk was read back and written.
    EXPECT_GT(QFileInfo(out).size(), 0);
    EXPECT_TRUE(sheet->processPage()->log()->toPlainText().contains("Dump Chunk:"));
    closeWizard();
  }
}

TEST_F(WizardWithBoxTest, CancelDuringADownloadReturnsToTheConnectPage) {
  // Paced like a real line, so the download lasts long enough to be cancelled.
  SimProcess box({"--protocol", "3"});
  ASSERT_TRUE(connectTo(box));
  chooseFile("Software", fixture("software.bin"));
  clickNext();
  // The wait needs both progress above 0 and the download step, so the cancel lands mid-download.
  ASSERT_TRUE(WaitFor([&] {
    return sheet->processPage()->progressBar()->value() > 0 &&
           sheet->processPage()->stepLabel()->text().startsWith("Download Chunk:");
  }));
  clickNext();  // "Cancel"
  // The click only raises upg::cancelRequested; the job itself ends and returns to the connect
  // page.
  EXPECT_EQ(upg::cancelRequested.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return sheet->activePageIndex() == UpgradeSheet::kConnectPage; }));
  // A cancelled job shows no result box.
  EXPECT_TRUE(prompts.infos.isEmpty());
  EXPECT_EQ(buttonText(WizardButton::Next), "Connect");
}

TEST_F(WizardWithBoxTest, CancelDuringTheLineSyncEndsTheConnectAttempt) {
  // Silent box: the connect job keeps trying to sync until it is stopped.
  SimProcess box({"--protocol", "3", "--no-pacing", "--fault", "silent:1"});
  upg::SetExplicitDevice(box.device());
  openWizard();
  clickNext();
  ASSERT_TRUE(WaitFor([&] {
    return sheet->connectPage()->statusText()->text() == "Sync to serial port..";
  }));
  // ConnectPage::onWizardNext relabels Next as Cancel once the connect job is running.
  EXPECT_EQ(buttonText(WizardButton::Next), "Cancel");
  // This second press only raises upg::cancelRequested; the job sees it while syncing and ends.
  clickNext();
  ASSERT_TRUE(WaitFor([&] { return buttonText(WizardButton::Next) == "Connect"; }));
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
  EXPECT_TRUE(sheet->connectPage()->log()->toPlainText().contains("User canceled the operate"))
      << sheet->connectPage()->log()->toPlainText().toStdString();
  // Cancelling the connect leaves the window open on the connect page.
  EXPECT_FALSE(sheet->isClosed());
}

TEST_F(WizardWithBoxTest, ClosingDuringAConnectStopsTheJobAndSaves) {
  // Silent box: the connect job keeps trying to sync until it is stopped.
  SimProcess box({"--protocol", "3", "--no-pacing", "--fault", "silent:1"});
  upg::SetExplicitDevice(box.device());
  openWizard();
  clickNext();
  ASSERT_TRUE(WaitFor([&] {
    return sheet->connectPage()->statusText()->text() == "Sync to serial port..";
  }));
  // requestClose is called while the connect job is still running.
  sheet->requestClose();
  EXPECT_TRUE(sheet->isClosed());
  // The Baud line in the settings file shows the settings were saved on close.
  EXPECT_TRUE(readSettings().contains("Baud=115200"));
}

}  // namespace
}  // namespace upgui::test
