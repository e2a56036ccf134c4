#include "ui/screenshots/screenshot_walker.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "ui/connect_page.h"
#include "ui/select_page.h"
#include "ui/chunk_list.h"
#include "ui/upgrade_sheet.h"

namespace upgui {

void ScreenshotPrompts::info(QWidget*, const QString& text) {
  messages_ << text;
  std::fprintf(stderr, "message box: %s\n", qPrintable(text));
}

ScreenshotWalker::ScreenshotWalker(UpgradeSheet& sheet, QString dir)
    : sheet_(sheet), dir_(std::move(dir)) {
  QDir().mkpath(dir_);
  connect(&sheet_, &UpgradeSheet::connectFinished, this, [this](bool ok) {
    // Taken before the sheet leaves the page, with the connect log in view.
    save(QStringLiteral("connect.png"));
    if (!ok) QTimer::singleShot(0, &sheet_, &UpgradeSheet::requestClose);
  });
  connect(&sheet_, &UpgradeSheet::pageShown, this, &ScreenshotWalker::onPageShown);
  connect(&sheet_, &UpgradeSheet::jobEventHandled, this, [this](upg::JobEventKind kind) {
    if (kind != upg::JobEventKind::OperateDone) return;
    save(QStringLiteral("process.png"));
    QTimer::singleShot(0, &sheet_, &UpgradeSheet::requestClose);
  });
}

void ScreenshotWalker::start() {
  QTimer::singleShot(0, this, [this] {
    // The Port list opened over the page, as a technician sees it when
    // choosing the adapter; the popup is a window of its own, so the picture
    // is taken from the screen.
    QComboBox* ports = sheet_.connectPage()->portList();
    ports->showPopup();
    QTimer::singleShot(500, this, [this, ports] {
      const QRect sheetArea = sheet_.frameGeometry();
      const QRect popupArea = ports->view()->window()->frameGeometry();
      const QRect area = sheetArea.united(popupArea);
      QScreen* screen = QGuiApplication::primaryScreen();
      savePixmap(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()),
                 QStringLiteral("ports.png"));
      ports->hidePopup();
      sheet_.button(WizardButton::Next)->click();
    });
  });
}

void ScreenshotWalker::onPageShown(int index) {
  if (index != UpgradeSheet::kSelectPage) return;
  // Let the page settle (the sheet is still inside the connect message).
  QTimer::singleShot(0, this, [this] {
    SelectPage* page = sheet_.selectPage();
    QTreeWidget* list = page->list();
    if (list->topLevelItemCount() == 0) {
      std::fprintf(stderr, "screenshots: the box offers no chunk\n");
      sheet_.requestClose();
      return;
    }
    // The Software row is the one a technician upgrades most; any row will do
    // on a box without one.
    const auto software = list->findItems(QStringLiteral("Software"), Qt::MatchExactly, 0);
    list->setCurrentItem(software.isEmpty() ? list->topLevelItem(0) : software.constFirst());
    page->openFileForSelected();
    save(QStringLiteral("select.png"));
    if (!sheet_.button(WizardButton::Next)->isEnabled()) {
      std::fprintf(stderr, "screenshots: the file was not accepted\n");
      sheet_.requestClose();
      return;
    }
    sheet_.button(WizardButton::Next)->click();
  });
}

void ScreenshotWalker::save(const QString& name) { savePixmap(sheet_.grab(), name); }

void ScreenshotWalker::savePixmap(const QPixmap& picture, const QString& name) {
  const QString path = QDir(dir_).filePath(name);
  if (picture.save(path)) {
    ++saved_;
    std::fprintf(stderr, "screenshots: saved %s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(path));
  }
}

}  // namespace upgui
