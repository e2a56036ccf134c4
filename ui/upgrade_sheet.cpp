#include "ui/upgrade_sheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <thread>

#include "jobs/jobs.h"
#include "jobs/plans.h"
#include "jobs/session.h"
#include "link/library.h"
#include "ui/chunk_list.h"
#include "ui/close_wait_panel.h"
#include "ui/connect_page.h"
#include "ui/dialog_units.h"
#include "ui/log_view.h"
#include "ui/process_page.h"
#include "ui/select_page.h"
#include "ui/side_picture.h"
#include "ui/ui_prompts.h"
#include "ui/wizard_texts.h"

namespace upgui {

namespace {
// The window the jobs' messages go to. A window clears the sink only while
// it is still the receiver, never a newer window's.
UpgradeSheet* receiver = nullptr;

void StopReceiving(UpgradeSheet* sheet) {
  if (receiver != sheet) return;
  upg::SetJobSink(nullptr);
  upg::SetTransferObserver(nullptr);
  receiver = nullptr;
}
}  // namespace

UpgradeSheet::UpgradeSheet(UiPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  InitArtwork();
  setObjectName(QStringLiteral("upgradeSheet"));
  setWindowTitle(kInitialCaption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  stack_ = new QStackedWidget(this);
  connect_ = new ConnectPage(*this);
  select_ = new SelectPage(*this);
  process_ = new ProcessPage(*this);
  stack_->addWidget(connect_);
  stack_->addWidget(select_);
  stack_->addWidget(process_);

  const DialogUnits du(*this);
  auto makeButton = [&](const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    // Enter is ours to route to Next; a focused button must not take it.
    b->setAutoDefault(false);
    b->setMinimumWidth(du.x(50));
    return b;
  };
  back_ = makeButton(kBackText, "backButton");
  next_ = makeButton(kNextText, "nextButton");
  cancel_ = makeButton(kExitText, "exitButton");
  connect(back_, &QPushButton::clicked, this, &UpgradeSheet::pressBack);
  connect(next_, &QPushButton::clicked, this, &UpgradeSheet::pressNext);
  connect(cancel_, &QPushButton::clicked, this, &UpgradeSheet::requestExit);

  versionLabel_ = new QLabel(
      QString::asprintf(kLibraryVersionLabel, upg::GetLibraryVersion()), this);
  versionLabel_->setObjectName(QStringLiteral("libraryVersionLabel"));
  versionLabel_->setEnabled(false);  // the grey of a framework note, not a control

  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(versionLabel_);
  buttons->addStretch(1);
  buttons->addWidget(back_);
  buttons->addWidget(next_);
  buttons->addSpacing(du.x(7));
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, du.x(7), du.y(7));
  layout->addWidget(stack_, 1);
  auto* lower = new QVBoxLayout;
  lower->setContentsMargins(du.x(7), 0, 0, 0);
  lower->addWidget(rule);
  lower->addLayout(buttons);
  layout->addLayout(lower);

  waitPanel_ = new CloseWaitPanel(this);
  showProtocolVersion(0);

  qApp->installEventFilter(this);
  receiver = this;
  // Jobs run on their own thread; each event is queued to this window's
  // thread, where the pages may touch widgets.
  upg::SetJobSink([this](const upg::JobEvent& event) {
    QMetaObject::invokeMethod(this, [this, event] { onJobEvent(event); }, Qt::QueuedConnection);
  });
  // Queued the same way, so a transfer arrives before the done message that
  // follows it on the job's thread.
  upg::SetTransferObserver([this](const upg::TransferReport& report) {
    QMetaObject::invokeMethod(
        this,
        [this, report] {
          if (closeState_ == CloseState::Open) process_->onTransfer(report);
        },
        Qt::QueuedConnection);
  });

  setActivePage(kConnectPage);
}

UpgradeSheet::~UpgradeSheet() {
  StopReceiving(this);
  qApp->removeEventFilter(this);
}

QPushButton* UpgradeSheet::button(WizardButton b) const {
  switch (b) {
    case WizardButton::Back: return back_;
    case WizardButton::Next: return next_;
    case WizardButton::Cancel: return cancel_;
  }
  return nullptr;
}

void UpgradeSheet::setButtonText(WizardButton b, const QString& text) { button(b)->setText(text); }

void UpgradeSheet::enableButton(WizardButton b, bool enable) { button(b)->setEnabled(enable); }

void UpgradeSheet::showProtocolVersion(uint32_t version) {
  if (version == 0) {
    setWindowTitle(kBanner);
    return;
  }
  setWindowTitle(QString::asprintf(kCaptionWithVersion, kBanner.toLatin1().constData(),
                                   int(version >> 4), int(version & 15)));
}

void UpgradeSheet::showWaitPanel(bool show) {
  if (show)
    waitPanel_->showCentred();
  else
    waitPanel_->hide();
}

WizardPage* UpgradeSheet::activePage() const {
  return static_cast<WizardPage*>(stack_->currentWidget());
}

int UpgradeSheet::activePageIndex() const { return stack_->currentIndex(); }

void UpgradeSheet::setActivePage(int index) {
  stack_->setCurrentIndex(index);
  activePage()->onSetActive();
  emit pageShown(index);
}

void UpgradeSheet::pressNext() {
  if (closeState_ != CloseState::Open || !next_->isEnabled()) return;
  activePage()->onWizardNext();
}

void UpgradeSheet::pressBack() {
  if (closeState_ != CloseState::Open || !back_->isEnabled()) return;
  activePage()->onWizardBack();
}

void UpgradeSheet::onJobEvent(const upg::JobEvent& event) {
  // Once the close step has begun the pages are done with; a stopping job
  // may still have messages on the way.
  if (closeState_ != CloseState::Open) return;
  if (event.kind == upg::JobEventKind::ConnectDone) {
    const bool ok = event.value == 1;
    connect_->connectJobEnded();
    emit connectFinished(ok);
    if (ok) {
      showProtocolVersion(upg::UpgradeContext::Instance()->protocolVersion);
      setActivePage(kSelectPage);
    } else {
      setButtonText(WizardButton::Next, kConnectText);
      // The job has logged its result text; for a box that never answered,
      // say where to look.
      if (const QString hint = HintFor(event.result); !hint.isEmpty())
        connect_->log()->appendRaw(hint + QStringLiteral("\r\n"));
    }
  } else {
    activePage()->onJobEvent(event);
  }
  emit jobEventHandled(event.kind);
}

bool UpgradeSheet::eventFilter(QObject* watched, QEvent* event) {
  // Keys are looked at before any control of this window sees them, so Enter
  // means Next and Escape means close whichever control has the focus. Other
  // windows (message boxes, file dialogs, an open drop-down) keep their keys.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  if (w->window() != this) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Escape) {
    requestExit();
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // While there is no Next to press, Enter on a row of the chunk list opens
    // that row's file dialog (the list handles it).
    if (!next_->isEnabled() && activePageIndex() == kSelectPage &&
        (w == select_->list() || select_->list()->isAncestorOf(w)))
      return false;
    pressNext();
    return true;
  }
  return false;
}

void UpgradeSheet::closeEvent(QCloseEvent* event) {
  if (closeState_ == CloseState::Closed) {
    event->accept();
    return;
  }
  event->ignore();
  requestExit();
}

void UpgradeSheet::reject() { requestExit(); }

QString UpgradeSheet::exitQuestion() const {
  if (activePageIndex() == kSelectPage) return kLeaveConnectedBox;
  if (activePageIndex() == kProcessPage && process_->jobRunning())
    return upg::UpgradeContext::Instance()->operateMode != 0 ? kStopRunningDump
                                                             : kStopRunningUpgrade;
  return {};
}

void UpgradeSheet::requestExit() {
  if (closeState_ != CloseState::Open) return;
  // The burn is not asked about: it cannot be left at all.
  if (upg::UpgradeContext::Instance()->jobState.load() == upg::kJobBurning || process_->burning())
    return;
  const QString question = exitQuestion();
  if (!question.isEmpty() && !prompts_.yesNo(this, question)) return;
  requestClose();
}

void UpgradeSheet::requestClose() {
  // Exit can be pressed, then Escape reach us from the same queue: the close
  // step saves and destroys the session, so it must run once only.
  if (closeState_ != CloseState::Open) return;
  auto* context = upg::UpgradeContext::Instance();
  // Stopping while the box burns would leave it without a working flash.
  if (context->jobState.load() == upg::kJobBurning || process_->burning()) return;
  closeState_ = CloseState::Closing;
  runCloseStep(context->jobState.load() != upg::kJobIdle);
  closeState_ = CloseState::Closed;
  StopReceiving(this);
  done(QDialog::Rejected);
  emit closeFinished();
}

void UpgradeSheet::runCloseStep(bool jobRunning) {
  if (!jobRunning) {
    upg::StopJobAtClose();
    return;
  }
  // Waiting for the job may take seconds: do it beside the window thread so
  // the window keeps painting (the wait panel shows why it does not go away).
  showWaitPanel(true);
  QEventLoop loop;
  std::thread closer([&loop] {
    upg::StopJobAtClose();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  closer.join();
  showWaitPanel(false);
}

}  // namespace upgui
