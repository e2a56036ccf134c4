#pragma once
// Second page: the box's chunks that may be written or dumped, one row each,
// with the file the user assigned to it.
#include <cstdint>
#include <optional>

#include "ui/ui_prompts.h"
#include "ui/wizard_page.h"

class QLabel;
class QTreeWidgetItem;

namespace upg {
struct ChunkInfo;
}

namespace upgui {

class ChunkList;
class SidePicture;

class SelectPage : public WizardPage {
  Q_OBJECT
 public:
  explicit SelectPage(UpgradeSheet& sheet);

  void onSetActive() override;
  void onWizardNext() override;
  void onWizardBack() override;

  // Double click and "Open File": ask for a file for the selected row.
  void openFileForSelected();
  // "Cancel Select": drop the selected row's file.
  void cancelSelectForSelected();
  // Matches the file against the row's chunk, with the questions and messages
  // that go with it, and marks the row when it is accepted.
  bool assignFile(QTreeWidgetItem* row, const QString& path);

  ChunkList* list() const { return list_; }
  QLabel* operateLabel() const { return operate_; }
  SidePicture* sidePicture() const { return side_; }
  QTreeWidgetItem* selectedRow() const;

 private:
  void rebuildRows();
  void showContextMenu(const QPoint& pos);
  void onFileDropped(QTreeWidgetItem* row, const QString& path);
  void markRow(QTreeWidgetItem* row, const QString& path);
  void updateNext();
  bool anyFileChosen() const;

  ChunkList* list_ = nullptr;
  QLabel* operate_ = nullptr;
  SidePicture* side_ = nullptr;
};

// The label under which a chunk is offered; none for chunks that are not.
std::optional<QString> OfferedLabel(const upg::ChunkInfo& chunk);
// Filters and default suffix of the file dialogs for a chunk id.
FileDialogRequest FileRequestFor(uint32_t chunkId);

}  // namespace upgui
