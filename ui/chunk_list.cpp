/*
 * Lets a tree widget take exactly one dropped local file onto a row and turns keys on the current
 * row into dialog requests. Drag enter, drag move and drop all filter the drag through
 * DroppedFile, so they agree on what counts as a file. A drop selects the row it lands on before
 * emitting fileDropped. Space, Return or Enter emits fileDialogRequested only when no modifier
 * other than the keypad flag is held and a row is current.
 */
#include "ui/chunk_list.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace upgui {

QString DroppedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) return {};
  const QUrl url = mime->urls().constFirst();
  // A remote URL has no local path to read, so it is refused before any file check.
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  // isFile() is false for a folder and for a path that no longer exists, so both count as no file.
  return QFileInfo(path).isFile() ? path : QString();
}

ChunkList::ChunkList(QWidget* parent) : QTreeWidget(parent) {
  setAcceptDrops(true);
  // Drag and drop events are delivered to the viewport, so the viewport has to accept drops as
  // well as the widget.
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
}

void ChunkList::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  // Entry is accepted anywhere over the list; whether a row lies under the pointer is checked on
  // each move and again at the drop.
  event->acceptProposedAction();
}

void ChunkList::dragMoveEvent(QDragMoveEvent* event) {
  // Only a row can take a file.
  if (itemAt(event->position().toPoint()) != nullptr &&
      !DroppedFile(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    event->ignore();
}

void ChunkList::dropEvent(QDropEvent* event) {
  QTreeWidgetItem* row = itemAt(event->position().toPoint());
  const QString path = DroppedFile(event->mimeData());
  if (row == nullptr || path.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The row is made current before the signal is emitted, so a receiver that works on the current
  // row sees the one the file landed on.
  setCurrentItem(row);
  emit fileDropped(row, path);
}

void ChunkList::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool opens = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
  // Masking out KeypadModifier lets keypad Enter count as plain Enter; any other modifier, or no
  // current row, falls through to QTreeWidget's own key handling.
  if (opens && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      currentItem() != nullptr) {
    emit fileDialogRequested(currentItem());
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace upgui
