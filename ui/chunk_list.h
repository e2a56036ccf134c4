#pragma once
// The select page's list of offered chunks. A file dropped on a row is handed
// on as a request to assign it to that row.
#include <QTreeWidget>

namespace upgui {

class ChunkList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit ChunkList(QWidget* parent = nullptr);

 signals:
  void fileDropped(QTreeWidgetItem* row, const QString& path);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The one local file a drag carries, or empty (several files, a folder, a
// remote link).
QString DroppedFile(const QMimeData* mime);

}  // namespace upgui
