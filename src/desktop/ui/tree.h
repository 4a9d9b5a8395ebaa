#pragma once
// The folder tree's state: the open folders, the visible rows below the
// current location, the selection and the cursor, and a cache of sorted
// child lists. UI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/prefs.h"
#include "desktop/selection.h"
#include "index/snapshot.h"
#include "index/sort.h"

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

struct treeModel {
  App* a = nullptr;
  std::vector<treeRow> rows;
  std::map<index::ID, bool> open;
  std::unordered_map<index::ID, std::vector<index::ID>> kids;
  viewSelection sel;
  int64_t cursor = -1;
  sortOrder sort;
  std::string notice;
  std::shared_ptr<const initialTree> prepared;
  selectionCache selCache;
  uint64_t rowsGen = 0;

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
  void reveal(index::ID id);
  index::ID cursorID() const;
  int64_t indexOf(index::ID id) const;
  void restoreCursor(index::ID id);
};

}  // namespace ostrel::desktop
