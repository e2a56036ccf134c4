#pragma once
// The wizard window: three pages on a stack, the Back / Next / Exit buttons,
// the library version in the lower left corner and the caption with the
// box's protocol version. It receives the jobs' messages, handles the connect
// result itself and hands everything else to the page that is active.
#include <QDialog>

#include "jobs/job_events.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace upgui {

class CloseWaitPanel;
class ConnectPage;
class ProcessPage;
class SelectPage;
class UiPrompts;
class WizardPage;

enum class WizardButton { Back, Next, Cancel };

class UpgradeSheet : public QDialog {
  Q_OBJECT
 public:
  enum PageIndex { kConnectPage = 0, kSelectPage = 1, kProcessPage = 2 };

  // Installs itself as the receiver of the jobs' messages.
  explicit UpgradeSheet(UiPrompts& prompts, QWidget* parent = nullptr);
  ~UpgradeSheet() override;

  void setButtonText(WizardButton b, const QString& text);
  void enableButton(WizardButton b, bool enable);
  QPushButton* button(WizardButton b) const;
  void showProtocolVersion(uint32_t version);
  void showWaitPanel(bool show);

  void setActivePage(int index);
  int activePageIndex() const;
  ConnectPage* connectPage() const { return connect_; }
  SelectPage* selectPage() const { return select_; }
  ProcessPage* processPage() const { return process_; }
  QLabel* libraryVersionLabel() const { return versionLabel_; }
  UiPrompts& prompts() { return prompts_; }

  // Every way of closing (Escape, close box, Exit, Finish) ends here. Refused
  // while the box burns; runs at most once.
  void requestClose();
  // Exit, Escape and the close box: asks first when a connected box or a
  // running download or dump would be abandoned, then closes.
  void requestExit();
  bool isClosed() const { return closeState_ == CloseState::Closed; }

 public slots:
  void onJobEvent(const upg::JobEvent& event);

 signals:
  // Emitted after a page has been made active.
  void pageShown(int index);
  // The connect job's result, before the page changes (screenshot hook).
  void connectFinished(bool ok);
  // A job message has been handled by the sheet or a page.
  void jobEventHandled(upg::JobEventKind kind);
  void closeFinished();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  enum class CloseState { Open, Closing, Closed };
  WizardPage* activePage() const;
  // What Exit would abandon, as a question; empty when nothing.
  QString exitQuestion() const;
  void pressNext();
  void pressBack();
  void runCloseStep(bool jobRunning);

  UiPrompts& prompts_;
  QStackedWidget* stack_ = nullptr;
  ConnectPage* connect_ = nullptr;
  SelectPage* select_ = nullptr;
  ProcessPage* process_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  CloseWaitPanel* waitPanel_ = nullptr;
  CloseState closeState_ = CloseState::Open;
};

}  // namespace upgui
