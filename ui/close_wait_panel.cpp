/*
 * Builds a boxed, light green frame with one line of waiting text; its margins and minimum width
 * are in dialog units. It starts hidden and appears only through showCentred, placed over the
 * middle of its parent.
 */
#include "ui/close_wait_panel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/dialog_units.h"
#include "ui/wizard_texts.h"

namespace upgui {

CloseWaitPanel::CloseWaitPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("closeWaitPanel"));
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(kCloseWaitColour));
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  auto* text = new QLabel(kWaitForClose, this);
  auto* layout = new QHBoxLayout(this);
  const DialogUnits du(*this);
  layout->setContentsMargins(du.x(12), du.y(11), du.x(12), du.y(11));
  layout->addWidget(text);
  setMinimumWidth(du.x(222));
  hide();
}

void CloseWaitPanel::showCentred() {
  // adjustSize runs first so width() and height() below are the panel's real size. Example: parent
  // 600x400, panel 300x60 gives (150, 170).
  adjustSize();
  if (auto* p = parentWidget()) move((p->width() - width()) / 2, (p->height() - height()) / 2);
  raise();
  show();
}

}  // namespace upgui
