/*
 * Builds the wizard page that lists the target chunks a file may be given to, and keeps the
 * upgrade context's file entries in step with its rows. onSetActive clears the entries and
 * rebuilds one row per offered chunk. Each row keeps its chunk index under kChunkIndexRole. Double
 * click, the context menu, Enter on a row and drops all end in assignFile, which matches the file
 * through MatchFileToChunk into entry 2 + index and marks the row. Next is enabled only while some
 * entry in use holds a path; pressing it switches to the process page and starts the operate job.
 */
#include "ui/select_page.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "image/chunk_table.h"
#include "image/matching.h"
#include "jobs/jobs.h"
#include "jobs/session.h"
#include "ui/chunk_list.h"
#include "ui/dialog_units.h"
#include "ui/last_folder.h"
#include "ui/process_page.h"
#include "ui/side_picture.h"
#include "ui/upgrade_sheet.h"
#include "ui/wizard_texts.h"

namespace upgui {

namespace {

// The role under which each row keeps its chunk's index into targetChunkTable; every handler reads
// it back to reach entry 2 + index.
constexpr int kChunkIndexRole = Qt::UserRole;
enum Column { kItemColumn = 0, kFileColumn = 1 };

// Function-local statics load each icon on the first call only, so the returned reference stays
// valid after the call.
const QIcon& RowIcon(bool assigned) {
  static const QIcon kEmpty(QStringLiteral(":/art/row_empty.svg"));
  static const QIcon kAssigned(QStringLiteral(":/art/row_assigned.svg"));
  return assigned ? kAssigned : kEmpty;
}

// Entries 0 and 1 are not tied to a row but count as chosen files all the same.
int EntriesInUse() {
  // Example: with chunkCount 3 the result is 5, so entries 0 to 4 are checked; the cap keeps
  // anyFileChosen inside the entry array.
  return std::min<int>(int(upg::targetChunkTable.chunkCount) + 2, upg::kFileEntryCount);
}

}  // namespace

// Hidden chunks never get a row. Otherwise only software, user db and Cas-Key chunks are offered,
// and a chunk of any other type is left out of the list.
std::optional<QString> OfferedLabel(const upg::ChunkInfo& chunk) {
  if (chunk.hidden) return std::nullopt;
  const upg::ChunkType type = upg::ChunkTypeOf(chunk.id);
  if (type == upg::ChunkType::Software) return QStringLiteral("Software");
  if (type == upg::ChunkType::UserDb) return QStringLiteral("Channel List");
  if (chunk.id == upg::kCasKeyChunkId) return QStringLiteral("Cas-Key");
  return std::nullopt;
}

// Both filters end in "All File(*.*)", which DialogNameFilters turns into a pattern that also
// matches names without a dot. The folder is left empty for the caller to fill.
FileDialogRequest FileRequestFor(uint32_t chunkId) {
  const QString all = QStringLiteral(";;All File(*.*)");
  if (chunkId == upg::kUserDbChunkId) return {QStringLiteral("user db(*.udf)") + all, QStringLiteral("udf"), {}};
  return {QStringLiteral("other file(*.bin)") + all, QStringLiteral("bin"), {}};
}

SelectPage::SelectPage(UpgradeSheet& sheet) : WizardPage(sheet) {
  setObjectName(QStringLiteral("selectPage"));
  // The sizes below are in dialog units, turned into pixels from this page's font.
  const DialogUnits du(*this);

  operate_ = new QLabel(QStringLiteral("Operate: Upgrade"), this);
  operate_->setObjectName(QStringLiteral("operateLabel"));

  list_ = new ChunkList(this);
  list_->setObjectName(QStringLiteral("chunkList"));
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("File")});
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSortingEnabled(false);
  list_->setUniformRowHeights(true);
  list_->setColumnWidth(kItemColumn, du.x(70));
  // The file column takes the rest of the row and a long path is shortened in
  // the middle, so the file name itself stays in view (the full path is in
  // the row's tool tip).
  list_->header()->setStretchLastSection(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->setMinimumSize(du.x(201), du.y(168));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { openFileForSelected(); });
  connect(list_, &QWidget::customContextMenuRequested, this, &SelectPage::showContextMenu);
  connect(list_, &ChunkList::fileDropped, this, &SelectPage::onFileDropped);
  // The list reports a file request for a row by signal. The row is made current first because
  // openFileForSelected reads the selection.
  connect(list_, &ChunkList::fileDialogRequested, this, [this](QTreeWidgetItem* row) {
    list_->setCurrentItem(row);
    openFileForSelected();
  });

  auto* controls = new QVBoxLayout;
  controls->setContentsMargins(du.x(36), du.y(7), 0, 0);
  controls->addWidget(operate_);
  controls->addSpacing(du.y(4));
  controls->addWidget(list_, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  side_ = new SidePicture(QStringLiteral(":/art/select_side.svg"), 92, this);
  layout->addWidget(side_);
  layout->addLayout(controls, 1);
}

void SelectPage::onSetActive() {
  sheet().enableButton(WizardButton::Back, true);
  sheet().enableButton(WizardButton::Next, false);
  sheet().enableButton(WizardButton::Cancel, true);
  sheet().setButtonText(WizardButton::Back, kBackText);
  sheet().setButtonText(WizardButton::Next, kNextText);
  sheet().setButtonText(WizardButton::Cancel, kExitText);
  // Any nonzero operateMode shows the dump label and side picture.
  auto* context = upg::UpgradeContext::Instance();
  operate_->setText(context->operateMode != 0 ? QStringLiteral("Operate: Dump")
                                              : QStringLiteral("Operate: Upgrade"));
  operate_->show();
  side_->setPicture(context->operateMode != 0 ? QStringLiteral(":/art/dump_side.svg")
                                              : QStringLiteral(":/art/select_side.svg"));
  // The entries are cleared before the rows are rebuilt. Coming back from the connect page
  // therefore starts with no file chosen and unmarked rows, and Next stays disabled until a file
  // is assigned.
  context->ResetEntries();
  rebuildRows();
  // Next has just been disabled, which hands the focus on to Exit: a Space
  // meant for the list would close the wizard. The list takes it, on its
  // first row, so Space or Enter opens that row's file dialog.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  list_->setFocus(Qt::OtherFocusReason);
}

void SelectPage::rebuildRows() {
  list_->clear();
  const upg::TargetChunkTable& table = upg::targetChunkTable;
  // The cap keeps the loop inside the chunks array even when chunkCount is larger.
  const uint32_t count = std::min<uint32_t>(table.chunkCount, upg::kMaxChunks);
  for (uint32_t i = 0; i < count; ++i) {
    // Chunk i keeps its file in entry 2 + i; a chunk past the entries has none.
    if (2 + int(i) >= upg::kFileEntryCount) break;
    const auto label = OfferedLabel(table.chunks[i]);
    // A skipped chunk leaves a gap, so a row's position need not equal its chunk index; this is
    // why the index is stored in the row.
    if (!label) continue;
    auto* row = new QTreeWidgetItem(list_, {*label, QString()});
    row->setIcon(kItemColumn, RowIcon(false));
    row->setData(kItemColumn, kChunkIndexRole, i);
  }
}

QTreeWidgetItem* SelectPage::selectedRow() const {
  const auto rows = list_->selectedItems();
  // In single selection mode there is at most one row; the result is null when none is selected,
  // and each caller checks for that.
  return rows.isEmpty() ? nullptr : rows.constFirst();
}

void SelectPage::openFileForSelected() {
  QTreeWidgetItem* row = selectedRow();
  if (row == nullptr) return;
  const uint32_t i = row->data(kItemColumn, kChunkIndexRole).toUInt();
  FileDialogRequest request = FileRequestFor(upg::targetChunkTable.chunks[i].id);
  request.folder = LastFolder();
  // A dump writes the file, so it uses the Save As dialog; otherwise an existing file is opened.
  // An empty path means the dialog was cancelled, and the row stays as it was.
  const bool dump = upg::UpgradeContext::Instance()->operateMode == 1;
  const QString path =
      dump ? sheet().prompts().saveFile(this, request) : sheet().prompts().openFile(this, request);
  if (path.isEmpty()) return;
  // The folder is remembered before matching, so the next dialog opens there even if this file is
  // refused.
  RememberFolderOf(path);
  assignFile(row, path);
}

void SelectPage::onFileDropped(QTreeWidgetItem* row, const QString& path) {
  // A dump writes over the dropped file, so ask as the Save As dialog does.
  if (upg::UpgradeContext::Instance()->operateMode == 1 && QFileInfo::exists(path)) {
    const QString question = QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
    if (!sheet().prompts().yesNo(this, question)) return;
  }
  assignFile(row, path);
}

bool SelectPage::assignFile(QTreeWidgetItem* row, const QString& path) {
  auto* context = upg::UpgradeContext::Instance();
  const uint32_t i = row->data(kItemColumn, kChunkIndexRole).toUInt();
  // Entries 0 and 1 belong to no row, so chunk i uses entry 2 + i; for example, chunk 0 uses entry
  // 2.
  upg::FileEntry& entry = context->fileEntries[2 + i];
  const std::string file = path.toStdString();
  upg::MatchResult result =
      upg::MatchFileToChunk(i, file, context->operateMode, context->bootVersion, entry);
  // A damaged image is put to the user once as a question. On No, nothing changes. On Yes,
  // matching runs again with acceptDamagedAsPlain, and its new outcome goes through the switch
  // below.
  if (result.outcome == upg::MatchOutcome::DamagedImage) {
    if (!sheet().prompts().yesNo(this, QString::fromStdString(result.message))) return false;
    result = upg::MatchFileToChunk(i, file, context->operateMode, context->bootVersion, entry,
                                   /*acceptDamagedAsPlain=*/true);
  }
  switch (result.outcome) {
    case upg::MatchOutcome::Accepted:
      // The row shows the path that matching stored in the entry, not the path that was passed in.
      markRow(row, QString::fromStdString(entry.path));
      updateNext();
      return true;
    case upg::MatchOutcome::EmptyFile:
      return false;  // an empty file is passed over without a word
    default:
      // Any other outcome is shown only when it carries a message.
      if (!result.message.empty())
        sheet().prompts().info(this, QString::fromStdString(result.message));
      return false;
  }
}

void SelectPage::markRow(QTreeWidgetItem* row, const QString& path) {
  // An empty path brings back the empty icon and clears the text and tool tip.
  row->setIcon(kItemColumn, RowIcon(!path.isEmpty()));
  row->setText(kFileColumn, path);
  row->setToolTip(kFileColumn, path);
}

void SelectPage::cancelSelectForSelected() {
  QTreeWidgetItem* row = selectedRow();
  if (row == nullptr) return;
  const uint32_t i = row->data(kItemColumn, kChunkIndexRole).toUInt();
  markRow(row, QString());
  upg::FileEntry& entry = upg::UpgradeContext::Instance()->fileEntries[2 + i];
  // The entry is reset only when it holds a path; Next is worked out again afterwards.
  if (!entry.path.empty()) entry = upg::FileEntry{};
  updateNext();
}

void SelectPage::showContextMenu(const QPoint& pos) {
  // The menu opens only when a row is selected, so both actions have a row to act on.
  if (selectedRow() == nullptr) return;
  QMenu menu(this);
  menu.addAction(QStringLiteral("Open File"), this, &SelectPage::openFileForSelected);
  menu.addAction(QStringLiteral("Cancel Select"), this, &SelectPage::cancelSelectForSelected);
  // The position arrives in the list viewport's coordinates and is mapped to the screen.
  menu.exec(list_->viewport()->mapToGlobal(pos));
}

bool SelectPage::anyFileChosen() const {
  const auto& entries = upg::UpgradeContext::Instance()->fileEntries;
  // Entries 0 and 1 are checked too, so a file held there keeps Next enabled even with no row
  // marked.
  for (int e = 0; e < EntriesInUse(); ++e)
    if (!entries[e].path.empty()) return true;
  return false;
}

void SelectPage::updateNext() { sheet().enableButton(WizardButton::Next, anyFileChosen()); }

void SelectPage::onWizardNext() {
  // The check is made again here rather than trusting the button state, so the page shows
  // kSelectFileFirst instead of starting a job with no file.
  if (!anyFileChosen()) {
    sheet().prompts().info(this, kSelectFileFirst);
    return;
  }
  // The process page becomes active before the job starts, and whether StartOperateJob returned
  // nonzero is passed on to it.
  sheet().setActivePage(UpgradeSheet::kProcessPage);
  sheet().processPage()->operateJobStarted(upg::StartOperateJob() != 0);
}

// Back always returns to the connect page, whose onSetActive runs through setActivePage.
void SelectPage::onWizardBack() { sheet().setActivePage(UpgradeSheet::kConnectPage); }

}  // namespace upgui
