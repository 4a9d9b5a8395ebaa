#pragma once
// The file list, the Extensions table and the file-type panel: item models
// over the file and file-type models, and the tables that draw them.

#include <QAbstractTableModel>

#include "desktop/ui/table.h"
#include "index/analysis/summarize.h"

namespace ostrel::desktop {

// The file list's rows; the first column is "Group", shown in duplicate mode only.
class fileItemModel : public QAbstractTableModel, public treeRowsListener {
 public:
  fileItemModel(App& app, QObject* parent);
  ~fileItemModel() override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void rowsAboutToReset() override;
  void rowsReset() override;
  void rowsAboutToInsert(size_t, size_t) override {}
  void rowsInserted() override {}
  void rowsAboutToRemove(size_t, size_t) override {}
  void rowsRemoved() override {}

 private:
  App& app_;
  int rows_ = 0;  // what the view was told
};

// The Extensions table's rows (panel false) or the type panel's (true).
class typeItemModel : public QAbstractTableModel {
 public:
  typeItemModel(App& app, bool panel, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void aboutToChange();
  void changed();
  // The type of a row.
  const index::FileType* typeAt(int row) const;

 private:
  App& app_;
  bool panel_;
  int rows_ = 0;
};

// The columns of the file list: "Group" and the file columns.
std::span<const column> fileTableDefs();

// The hidden-column map a table is made with, ready before the table.
struct hiddenColumns {
  std::map<std::string, bool> hidden;
};

class fileTable : private hiddenColumns, public scanTable {
 public:
  fileTable(App& app, QWidget* parent);
  ~fileTable() override;
  void frame(const desktop::frame& f);
  void fileActivate(int row);
  fileItemModel& items() { return *items_; }
  void paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) override;
  // The empty-state text, "" when rows are shown.
  std::string emptyText() const;

 protected:
  index::ID rowID(int row) const override;
  int rowCountNow() const override;
  viewSelection& selection() override;
  int64_t& cursorRow() override;
  selectionCache& cache() override;
  std::span<const index::ID> selectedIDs() override;
  bool selectOnly(index::ID id) override;
  std::string cellText(int row, std::string_view col) override;
  std::string_view rowLabel(int row) const override;
  void activate(int row) override;
  bool tableKey(QKeyEvent* e) override;
  bool cellPress(const QModelIndex& index, const QPoint& pos) override;
  int entryX(const QRect& content, int row) const override;
  std::string cellTip(int row, std::string_view col) override;
  // "Group" comes and goes with duplicate mode; the user does not hide it.
  bool offered(const column& c) const override { return c.hideable && c.id != ColumnGroup; }
  tableState& layoutState() override;
  void paintEvent(QPaintEvent* e) override;

 private:
  int copies(int row) const;
  QRect expanderRect(int row) const;
  fileItemModel* items_;
  sortOrder shownSort_;
};

class typeTable : private hiddenColumns, public scanTable {
 public:
  typeTable(App& app, bool panel, QWidget* parent);
  void frame(const desktop::frame& f);
  typeItemModel& items() { return *items_; }
  void paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) override;
  void showFiles(int row);

 protected:
  index::ID rowID(int) const override { return index::NoID; }
  int rowCountNow() const override { return items_->rowCount(); }
  viewSelection& selection() override { return none_; }
  int64_t& cursorRow() override;
  selectionCache& cache() override { return cache_; }
  std::span<const index::ID> selectedIDs() override { return {}; }
  bool selectOnly(index::ID) override { return false; }
  std::string cellText(int row, std::string_view col) override;
  std::string_view rowLabel(int row) const override;
  void activate(int row) override;
  int entryX(const QRect& content, int) const override { return content.left(); }
  std::string cellTip(int row, std::string_view col) override;
  std::vector<std::string> widestTexts(std::string_view col) override;
  tableState& layoutState() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool panel_;
  typeItemModel* items_;
  viewSelection none_;
  selectionCache cache_;
  sortOrder shownSort_;
};

}  // namespace ostrel::desktop
