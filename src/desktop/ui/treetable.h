#pragma once
// The Tree view: the tree model's rows in a table with an indented Name
// column, a share bar and the size, count and date columns.

#include <QAbstractTableModel>

#include "desktop/ui/table.h"

namespace ostrel::desktop {

// The tree columns' header titles and alignment, also for the empty start page's header.
QVariant treeColumnHeader(int section, Qt::Orientation orientation, int role);

class treeTable;

// The tree model's rows as a flat item model; every change of the rows is
// announced while it happens.
class treeItemModel : public QAbstractTableModel, public treeRowsListener {
 public:
  treeItemModel(App& app, QObject* parent);
  ~treeItemModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void rowsAboutToReset() override;
  void rowsReset() override;
  void rowsAboutToInsert(size_t at, size_t n) override;
  void rowsInserted() override;
  void rowsAboutToRemove(size_t at, size_t n) override;
  void rowsRemoved() override;

  // The table whose scroll position survives a reset.
  treeTable* view = nullptr;

 private:
  App& app_;
};

class treeTable : public scanTable {
 public:
  treeTable(App& app, QWidget* parent);
  ~treeTable() override;

  // One frame of the Tree view.
  void frame(const desktop::frame& f);
  // Enter or a double-click on a row.
  void treeActivate(int row);
  treeItemModel& items() { return *items_; }

  void paintCell(QPainter& p, const QStyleOptionViewItem& opt, const QModelIndex& index) override;
  // The expander of a row, in viewport coordinates.
  QRect expanderRect(int row) const;

 protected:
  index::ID rowID(int row) const override;
  int rowCountNow() const override;
  viewSelection& selection() override;
  int64_t& cursorRow() override;
  selectionCache& cache() override;
  std::span<const index::ID> selectedIDs() override;
  bool selectOnly(index::ID id) override;
  std::string cellText(int row, std::string_view col) override;
  std::vector<std::string> widestTexts(std::string_view col) override;
  std::string_view rowLabel(int row) const override;
  void activate(int row) override;
  bool tableKey(QKeyEvent* e) override;
  bool cellPress(const QModelIndex& index, const QPoint& pos) override;
  int entryX(const QRect& content, int row) const override;
  tableState& layoutState() override;

 private:
  friend class treeItemModel;
  int indent(int row) const;

  treeItemModel* items_;
  sortOrder shownSort_;
};

}  // namespace ostrel::desktop
