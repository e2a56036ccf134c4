// The process page fed with job messages as the sheet hands them on.
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "jobs/session.h"
#include "tests/ui/wizard_fixture.h"
#include "ui/log_view.h"
#include "ui/process_page.h"

namespace upgui::test {
namespace {

// Kind and text go in through the aggregate; value (a percent for Progress, a failure flag for
// OperateDone) and cancelled are set afterwards.
upg::JobEvent Event(upg::JobEventKind kind, std::string text = {}, int value = 0,
                    bool cancelled = false) {
  upg::JobEvent e{kind, std::move(text)};
  e.value = value;
  e.cancelled = cancelled;
  return e;
}

class ProcessPageTest : public WizardTest {
 protected:
  // The page as the select page leaves it: active, with a job said to run.
  void enterProcessPage(uint32_t operateMode = 0) {
    openWizard();
    // The mode picks the wording of the result box: 0 gives the "Upgrade" texts and 1 the "Dump"
    // texts, as the cases below show.
    upg::UpgradeContext::Instance()->operateMode = operateMode;
    sheet->setActivePage(UpgradeSheet::kProcessPage);
    // This call is what puts the page in its running state; setActivePage alone does not.
    page()->operateJobStarted(true);
  }
  ProcessPage* page() { return sheet->processPage(); }
  // Events are sent through the sheet rather than straight to the page, so the sheet's forwarding
  // is exercised as well.
  void send(const upg::JobEvent& e) { sheet->onJobEvent(e); }
};

TEST_F(ProcessPageTest, RunningStateOffersCancel) {
  enterProcessPage();
  EXPECT_EQ(buttonText(WizardButton::Back), "< Back");
  EXPECT_FALSE(buttonEnabled(WizardButton::Back));
  EXPECT_EQ(buttonText(WizardButton::Next), "Cancel");
  EXPECT_TRUE(buttonEnabled(WizardButton::Next));
  EXPECT_EQ(buttonText(WizardButton::Cancel), "Exit");
  EXPECT_EQ(page()->percentText()->text(), "0%");
  EXPECT_EQ(page()->stepLabel()->text(), "");
  // While running, Next only raises cancelRequested; the window stays open until the job reports
  // back.
  clickNext();
  EXPECT_EQ(upg::cancelRequested.load(), 1);
  EXPECT_FALSE(sheet->isClosed());
}

TEST_F(ProcessPageTest, StepsStartLinesAndLibraryTextsAreAppendedAsTheyCome) {
  enterProcessPage();
  send(Event(upg::JobEventKind::Step, "Open Serial Port.."));
  send(Event(upg::JobEventKind::Step, "Sync to serial port.."));
  send(Event(upg::JobEventKind::Step, "Download Chunk:Software"));
  // "." and "OK" carry no newline, so they continue the "Download Chunk:Software" line, giving
  // "Download Chunk:Software..OK".
  send(Event(upg::JobEventKind::Log, "."));
  send(Event(upg::JobEventKind::Log, "."));
  send(Event(upg::JobEventKind::Log, "OK"));
  // The leading "\r\n" ends the current line without leaving an empty one, whereas each Step
  // starts a line of its own.
  send(Event(upg::JobEventKind::Log, "\r\n->Warning:download packet:3 Error! Retry."));
  send(Event(upg::JobEventKind::Step, "Burn Flash, DO NOT power off!"));
  EXPECT_EQ(page()->log()->toPlainText(),
            "Open Serial Port..\nSync to serial port..\nDownload Chunk:Software..OK\n"
            "->Warning:download packet:3 Error! Retry.\nBurn Flash, DO NOT power off!");
  EXPECT_EQ(page()->stepLabel()->text(), "Burn Flash, DO NOT power off!");
}

TEST_F(ProcessPageTest, ProgressShowsPercentAndBar) {
  enterProcessPage();
  // The values 0 and 100 cover both ends of the bar.
  for (int percent : {0, 37, 100}) {
    send(Event(upg::JobEventKind::Progress, {}, percent));
    EXPECT_EQ(page()->progressBar()->value(), percent);
    EXPECT_EQ(page()->percentText()->text(), QString::number(percent) + "%");
  }
}

TEST_F(ProcessPageTest, BurnLocksEveryButtonAndEnterDoesNothing) {
  enterProcessPage();
  send(Event(upg::JobEventKind::BurnStart));
  for (WizardButton b : {WizardButton::Back, WizardButton::Next, WizardButton::Cancel})
    EXPECT_FALSE(buttonEnabled(b));
  // Return on the log would otherwise trigger the default button; during a burn it must not raise
  // a cancel.
  QTest::keyClick(page()->log(), Qt::Key_Return);
  EXPECT_EQ(upg::cancelRequested.load(), 0);
  // The job marks jobState as burning only after posting the message (here it
  // still reads "operating"); the window refuses to close from the message on.
  ASSERT_EQ(upg::UpgradeContext::Instance()->jobState.load(), upg::kJobIdle);
  QTest::keyClick(page()->log(), Qt::Key_Escape);
  sheet->requestClose();
  EXPECT_FALSE(sheet->isClosed());
  // An OperateDone with value 0 lifts the lock, so the next close request goes through.
  send(Event(upg::JobEventKind::OperateDone, {}, 0));
  sheet->requestClose();
  EXPECT_TRUE(sheet->isClosed());
}

TEST_F(ProcessPageTest, TheEndShowsTheResultBoxAndRestartFinishExit) {
  const struct {
    uint32_t mode;
    int failed;
    QString box;
  } cases[] = {
      {0, 0, "Upgrade Success!"},
      {0, 1, "Upgrade Error"},
      {1, 0, "Dump Success!"},
      {1, 1, "Dump Error"},
  };
  // The same window serves every case; a new one is opened only when none exists yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.toStdString());
    // Each case expects exactly one box, so the messages of the previous case are dropped first.
    prompts.infos.clear();
    if (!sheet) openWizard();
    upg::UpgradeContext::Instance()->operateMode = c.mode;
    sheet->setActivePage(UpgradeSheet::kProcessPage);
    page()->operateJobStarted(true);
    send(Event(upg::JobEventKind::BurnStart));
    send(Event(upg::JobEventKind::OperateDone, {}, c.failed));
    // The box follows mode and failure flag, e.g. mode 1 with failed 1 gives "Dump Error".
    EXPECT_EQ(prompts.infos, QStringList{c.box});
    EXPECT_EQ(buttonText(WizardButton::Back), "Restart");
    EXPECT_EQ(buttonText(WizardButton::Next), "Finish");
    EXPECT_EQ(buttonText(WizardButton::Cancel), "Exit");
    for (WizardButton b : {WizardButton::Back, WizardButton::Next, WizardButton::Cancel})
      EXPECT_TRUE(buttonEnabled(b));
    EXPECT_FALSE(page()->jobRunning());
  }
  // Restart goes back to the connect page, ready for a new connection.
  clickBack();
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
  EXPECT_EQ(buttonText(WizardButton::Next), "Connect");
}

TEST_F(ProcessPageTest, FinishCloses) {
  enterProcessPage();
  send(Event(upg::JobEventKind::OperateDone, {}, 0));
  clickNext();
  EXPECT_TRUE(sheet->isClosed());
  // Finish closes through the close step, which saves the settings; Port=1 is the default set by
  // the fixture.
  EXPECT_TRUE(readSettings().contains("Port=1"));
}

TEST_F(ProcessPageTest, ACancelledJobReturnsToTheConnectPageWithoutABox) {
  enterProcessPage();
  // A cancelled job goes straight back, even though its failure flag is 1, and no result box is
  // shown.
  send(Event(upg::JobEventKind::OperateDone, {}, 1, /*cancelled=*/true));
  EXPECT_EQ(sheet->activePageIndex(), UpgradeSheet::kConnectPage);
  EXPECT_TRUE(prompts.infos.isEmpty());
  EXPECT_EQ(buttonText(WizardButton::Next), "Connect");
}

TEST_F(ProcessPageTest, EnteringAgainStartsEmpty) {
  enterProcessPage();
  send(Event(upg::JobEventKind::Step, "Dump Chunk: Software "));
  send(Event(upg::JobEventKind::Progress, {}, 55));
  send(Event(upg::JobEventKind::OperateDone, {}, 0));
  // Entering the page again resets log, step label, bar and percent, although a step and 55% were
  // shown before.
  sheet->setActivePage(UpgradeSheet::kProcessPage);
  EXPECT_EQ(page()->log()->toPlainText(), "");
  EXPECT_EQ(page()->stepLabel()->text(), "");
  EXPECT_EQ(page()->progressBar()->value(), 0);
  EXPECT_EQ(page()->percentText()->text(), "0%");
}

TEST_F(ProcessPageTest, AJobThatCouldNotStartEndsThePage) {
  openWizard();
  sheet->setActivePage(UpgradeSheet::kProcessPage);
  // A job that failed to start ends the page at once with the error box and Finish, without any
  // job event.
  page()->operateJobStarted(false);
  EXPECT_EQ(prompts.infos, QStringList{"Upgrade Error"});
  EXPECT_EQ(buttonText(WizardButton::Next), "Finish");
}

}  // namespace
}  // namespace upgui::test
