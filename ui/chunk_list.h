#pragma once
// The select page's list of offered chunks. A file dropped on a row is handed
// on as a request to assign it to that row; Space or Enter on the current row
// asks for its file dialog, as a double click does.
#include <QTreeWidget>

namespace upgui {

class ChunkList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit ChunkList(QWidget* parent = nullptr);

 signals:
  void fileDropped(QTreeWidgetItem* row, const QString& path);
  void fileDialogRequested(QTreeWidgetItem* row);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// The one local file a drag carries, or empty (several files, a folder, a
// remote link).
QString DroppedFile(const QMimeData* mime);

}  // namespace upgui
