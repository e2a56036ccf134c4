// How the process page tells the end of a job: the step label, the last log
// line and the result box say what happened to the box (or which files were
// written), and a cancel says so on the connect page.
#include <QLabel>
#include <QTextBlock>

#include "jobs/plans.h"
#include "jobs/session.h"
#include "link/result_codes.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/connect_page.h"
#include "ui/log_view.h"
#include "ui/process_page.h"
#include "ui/wizard_texts.h"

namespace upgui::test {
namespace {

const QString kMayStillBurn = QString::fromLatin1(upg::kMayStillBurnText);
const QString kNoAnswer = QStringLiteral("Target not connect or target is error status!");

class JobEndTextsTest : public WizardTest {
 protected:
  void enterProcessPage(uint32_t operateMode) {
    if (!sheet) openWizard();
    upg::UpgradeContext::Instance()->operateMode = operateMode;
    sheet->setActivePage(UpgradeSheet::kProcessPage);
    page()->operateJobStarted(true);
    prompts.infos.clear();
    prompts.resultDetails.clear();
  }
  ProcessPage* page() { return sheet->processPage(); }
  void send(const upg::JobEvent& e) { sheet->onJobEvent(e); }
  void step(const char* text) { send({upg::JobEventKind::Step, text}); }
  void done(int result, bool mayStillBurn = false, bool cancelled = false) {
    upg::JobEvent e{upg::JobEventKind::OperateDone, {}};
    e.value = result != 0 ? 1 : 0;
    e.result = result;
    e.mayStillBurn = mayStillBurn;
    e.cancelled = cancelled;
    send(e);
  }
  QString lastLogLine() { return page()->log()->document()->lastBlock().text(); }
  // A dump whose chunk `index` has been read into `path`.
  void dumped(uint32_t index, const QString& path) {
    upg::UpgradeContext::Instance()->fileEntries[2 + index].path = path.toStdString();
    upg::TransferReport report;
    report.chunkIndex = index;
    report.dump = true;
    page()->onTransfer(report);
  }
};

TEST_F(JobEndTextsTest, TheEndSaysWhatBecameOfTheBox) {
  const struct {
    const char* name;
    bool burnStarted;
    int result;
    bool mayStillBurn;
    QString headline;
    QStringList details;  // the result box's text under the headline, one line each
    QString last;         // the step label and the log's last line
  } cases[] = {
      {"burned", true, 0, false, "Upgrade Success!", {kUpgradeDone}, kUpgradeDone},
      {"no box at this bit rate", false, upg::rc::kTargetNotConnected, false, "Upgrade Error",
       {kNoAnswer, kNoAnswerHint, kFlashUnchanged}, kFlashUnchanged},
      {"download refused", false, upg::rc::kTargetError, false, "Upgrade Error",
       {"Target return error when oprate!", kFlashUnchanged}, kFlashUnchanged},
      {"burn refused", true, upg::rc::kBurnError, false, "Upgrade Error",
       {QString::fromStdString(*upg::MessageText(upg::rc::kBurnError)), kBurnFailed}, kBurnFailed},
      {"burn wait ended on our side", true, upg::rc::kTimeout, true, "Upgrade Error",
       {"Time out when read data!", kMayStillBurn}, kMayStillBurn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enterProcessPage(0);
    step("Download Chunk:Software");
    if (c.burnStarted) {
      step("Burn Flash, DO NOT power off!");
      send({upg::JobEventKind::BurnStart, {}});
    }
    if (c.mayStillBurn) send({upg::JobEventKind::Log, "\r\n" + std::string(upg::kMayStillBurnText) + "\r\n"});
    if (c.result != 0) {
      char text[upg::kMessageBufferSize];
      ASSERT_TRUE(upg::LookupMessage(c.result, text));
      send({upg::JobEventKind::Log, text});
    }
    done(c.result, c.mayStillBurn);
    EXPECT_EQ(prompts.infos, QStringList{c.headline});
    EXPECT_EQ(prompts.resultDetails, QStringList{c.details.join(u'\n')});
    EXPECT_EQ(page()->stepLabel()->text(), c.last);
    EXPECT_EQ(lastLogLine(), c.last);
    // The texts the technicians know stay in the log as they were.
    if (c.burnStarted) {
      EXPECT_TRUE(page()->log()->toPlainText().contains("Burn Flash, DO NOT power off!"));
    }
  }
}

TEST_F(JobEndTextsTest, ADumpNamesTheFilesItWrote) {
  const QString first = tempPath("software.bin"), second = tempPath("list.udf");
  enterProcessPage(1);
  dumped(4, first);
  dumped(1, second);
  done(0);
  EXPECT_EQ(prompts.infos, QStringList{"Dump Success!"});
  const QString files = kDumpFilesWritten + first + ", " + second;
  EXPECT_EQ(prompts.resultDetails, QStringList{kDumpDone + "\n" + files});
  EXPECT_EQ(lastLogLine(), files);

  // A chunk that failed is not named; with none written, the box says so.
  enterProcessPage(1);
  upg::TransferReport failed;
  failed.chunkIndex = 4;
  failed.dump = true;
  failed.result = upg::rc::kTimeout;
  page()->onTransfer(failed);
  done(upg::rc::kTimeout);
  EXPECT_EQ(prompts.resultDetails, QStringList{"Time out when read data!\n" + kDumpNoFileWritten});
}

TEST_F(JobEndTextsTest, ACancelSaysWhatWasLeftOnTheConnectPage) {
  const QString file = tempPath("cas.bin");
  const struct {
    const char* name;
    uint32_t mode;
    QStringList dumpedFiles;
    QString note;
  } cases[] = {
      {"upgrade", 0, {}, kCancelledUpgrade},
      {"dump, nothing read yet", 1, {}, kCancelledDumpNoFile},
      {"dump, one file read", 1, {file}, kCancelledDumpFiles + file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enterProcessPage(c.mode);
    for (const QString& f : c.dumpedFiles) dumped(5, f);
    done(upg::rc::kUserCancelled, false, /*cancelled=*/true);
    EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
    EXPECT_TRUE(prompts.infos.isEmpty());  // still no box to click away
    QLabel* status = sheet->connectPage()->statusText();
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), c.note);
  }
}

TEST_F(JobEndTextsTest, AFailedConnectWithNoAnswerSuggestsWhereToLook) {
  openWizard();
  sheet->connectPage()->log()->appendRaw("Sync to serial port..\r\n");
  sheet->connectPage()->log()->appendRaw(kNoAnswer + "\r\n");
  upg::JobEvent e{upg::JobEventKind::ConnectDone, {}};
  e.result = upg::rc::kTargetNotConnected;
  send(e);
  const QString log = sheet->connectPage()->log()->toPlainText();
  EXPECT_TRUE(log.endsWith(kNoAnswer + "\n" + kNoAnswerHint + "\n")) << log.toStdString();
  // Another failure has its own text and nothing more.
  sheet->connectPage()->log()->clearLog();
  e.result = upg::rc::kCannotConnect;
  send(e);
  EXPECT_FALSE(sheet->connectPage()->log()->toPlainText().contains(kNoAnswerHint));
}

}  // namespace
}  // namespace upgui::test
