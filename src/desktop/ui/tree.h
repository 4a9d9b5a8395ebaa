#pragma once
// The folder tree's state: the open folders, the visible rows below the
// current location, the selection and the cursor, and a cache of sorted
// child lists. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/prefs.h"
#include "desktop/selection.h"
#include "desktop/ui/celltext.h"
#include "index/snapshot.h"
#include "index/sort/sort.h"

namespace ostrel::desktop {

struct App;

struct treeRow {
  index::ID id = index::NoID;
  int32_t depth = 0;
  bool kids = false;
  friend bool operator==(const treeRow&, const treeRow&) = default;
};

// The first rows of a new base, made on the task that produced it.
struct initialTree {
  const index::Snapshot* snap = nullptr;  // identity only
  index::Sort order;
  std::vector<index::ID> kids;
  std::vector<treeRow> rows;
};

// The root and its children sorted by order. s must hold its root.
std::shared_ptr<const initialTree> prepareInitialTree(const index::Snapshot& s, const index::Sort& order);

// The sort of child lists for a column chosen in the tree header.
index::Sort treeOrder(const sortOrder& sort, bool allocated);

// How far the table should scroll on its next frame.
enum class scrollKind { none, center, visible, top };

// A table's column layout and the scroll request its model made.
struct tableState {
  columnLayout columns;
  scrollKind scroll = scrollKind::none;
  int64_t scrollRow = 0;
  void requestScroll(scrollKind kind, int64_t row = 0) {
    scroll = kind;
    scrollRow = row;
  }
};

// Told of every change of the rows while it happens, so that an item model
// over them can announce it.
class treeRowsListener {
 public:
  virtual void rowsAboutToReset() = 0;
  virtual void rowsReset() = 0;
  virtual void rowsAboutToInsert(size_t at, size_t n) = 0;
  virtual void rowsInserted() = 0;
  virtual void rowsAboutToRemove(size_t at, size_t n) = 0;
  virtual void rowsRemoved() = 0;

 protected:
  ~treeRowsListener() = default;
};

// The rows one expand-everything command may add, about.
inline int64_t expandRowBudget = 200'000;

struct treeModel {
  App* a = nullptr;
  std::vector<treeRow> rows;
  std::unordered_map<index::ID, bool> open;  // a missing entry reads false
  std::unordered_map<index::ID, std::vector<index::ID>> kids;
  tableState list;
  viewSelection sel;
  int64_t cursor = -1;
  sortOrder sort;
  std::string notice;
  std::shared_ptr<const initialTree> prepared;
  selectionCache selCache;
  cellTextCache cells;
  uint64_t rowsGen = 0;
  treeRowsListener* listener = nullptr;

  void init(App& app);
  void reset();
  index::Sort order() const;
  bool hasKids(index::ID id) const;
  const std::vector<index::ID>& children(index::ID folder);
  void descendants(index::ID folder, int32_t depth, std::vector<treeRow>& out, int64_t limit);
  void rebuild();
  void dataChanged();
  void locationChanged(index::ID previous);
  bool selectOnly(index::ID id);
  std::span<const index::ID> selectedIDs();
  void selectAll();
  void reveal(index::ID id);
  index::ID cursorID() const;
  int64_t indexOf(index::ID id) const;
  void restoreCursor(index::ID id);
  bool isOpen(index::ID id) const {
    auto it = open.find(id);
    return it != open.end() && it->second;
  }

  // Opening and closing folders (tree_expand.cpp).
  void toggle(int64_t row);
  void expandRow(int64_t row);
  void collapseRow(int64_t row);
  void expandSubtree(index::ID folder);
  void collapseSubtree(index::ID folder);
  void expandLevel();
  void collapseLevel();
  void collapseAll();
  void keyRight();
  void keyLeft();
  // The row the level commands work on.
  int64_t scope() const;
  // The first row after row i that is not below it.
  size_t subtreeEnd(size_t i) const;

  // Replaces every row, telling the listener.
  void replaceRows(std::vector<treeRow> fresh);
};

}  // namespace ostrel::desktop
