// Opening and closing folders of the tree: one row, a whole subtree within
// the row budget, one level, and the Right and Left keys.

#include <deque>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/tree.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

constexpr int64_t kNoLimit = int64_t(1) << 30;

}  // namespace

// Rows lie in pre-order, so the subtree of row i is the run of deeper rows right behind it. Depths
// 0, 1, 2, 1 with i = 1 give 3; a row with nothing below it gives i + 1.
size_t treeModel::subtreeEnd(size_t i) const {
  const int32_t d = rows[i].depth;
  size_t e = i + 1;
  while (e < rows.size() && rows[e].depth > d) ++e;
  return e;
}

// The row that expandLevel and collapseLevel work under: the cursor's row if it has kids and is
// selected, otherwise row 0. An empty list also gives 0, so callers must check rows first.
int64_t treeModel::scope() const {
  if (cursor >= 0 && cursor < int64_t(rows.size())) {
    const treeRow& r = rows[size_t(cursor)];
    if (r.kids && sel.contains(r.id)) return cursor;
  }
  return 0;
}

void treeModel::toggle(int64_t row) {
  if (row < 0 || row >= int64_t(rows.size()) || !rows[size_t(row)].kids) return;
  if (isOpen(rows[size_t(row)].id)) {
    collapseRow(row);
  } else {
    expandRow(row);
  }
}

void treeModel::expandRow(int64_t row) {
  const treeRow r = rows[size_t(row)];
  if (!r.kids || isOpen(r.id)) return;
  // The cursor is an index and the insertion shifts rows, so its ID is remembered here and handed
  // to restoreCursor afterwards.
  const ID keep = cursorID();
  open[r.id] = true;
  std::vector<treeRow> below;
  descendants(r.id, r.depth + 1, below, kNoLimit);
  const size_t at = size_t(row) + 1;
  if (!below.empty()) {
    if (listener != nullptr) listener->rowsAboutToInsert(at, below.size());
    rows.insert(rows.begin() + ptrdiff_t(at), below.begin(), below.end());
    if (listener != nullptr) listener->rowsInserted();
  }
  ++rowsGen;
  restoreCursor(keep);
  selCache.markStale();
}

void treeModel::collapseRow(int64_t row) {
  const size_t i = size_t(row);
  const ID folder = rows[i].id;
  if (!isOpen(folder)) return;
  // Open folders further down keep their own mark in open; just this one loses it.
  open.erase(folder);
  const size_t e = subtreeEnd(i);
  bool moved = false;
  if (!sel.empty()) {
    // Runs while the rows to be removed still exist, since their IDs come from rows. If a selected
    // entry or the cursor was among them, the folder takes over the selection.
    for (size_t j = i + 1; j < e; ++j) moved |= sel.erase(rows[j].id);
  }
  ID keep = cursorID();
  if (cursor > int64_t(i) && cursor < int64_t(e)) {
    keep = folder;
    moved = true;
  }
  if (e > i + 1) {
    if (listener != nullptr) listener->rowsAboutToRemove(i + 1, e - i - 1);
    rows.erase(rows.begin() + ptrdiff_t(i + 1), rows.begin() + ptrdiff_t(e));
    if (listener != nullptr) listener->rowsRemoved();
  }
  ++rowsGen;
  if (moved && !sel.contains(folder)) sel.insert(folder);
  restoreCursor(keep);
  selCache.markStale();
}

void treeModel::expandSubtree(ID folder) {
  if (a == nullptr || !a->session.snap || folder == NoID || !a->session.snap->valid(folder) ||
      !a->session.snap->Nodes[folder].IsDir()) {
    return;
  }
  // Breadth first, so that the nearest levels open before the budget runs out.
  std::deque<ID> queue{folder};
  int64_t budget = expandRowBudget;
  // The budget is tested before a folder opens and charged with its whole list afterwards, so it
  // can be overshot by one folder: with 100 left, a folder of 500 entries still opens and leaves
  // -400.
  while (!queue.empty() && budget > 0) {
    const ID f = queue.front();
    queue.pop_front();
    open[f] = true;
    const std::vector<ID>& list = children(f);
    budget -= int64_t(list.size());
    for (ID c : list) {
      if (hasKids(c)) queue.push_back(c);
    }
  }
  notice.clear();
  if (!queue.empty()) {
    notice = "Expansion stopped at about " + count(uint64_t(expandRowBudget)) +
             " rows to keep Ostrel responsive. Expand deeper folders individually.";
    a->notify("{}", notice);
  }
  rebuild();
}

void treeModel::collapseSubtree(ID folder) {
  if (a == nullptr || !a->session.snap || folder == NoID) return;
  const index::Snapshot& s = *a->session.snap;
  std::vector<ID> below;
  // The IDs are gathered first because erasing from open inside this loop would invalidate its
  // iterator.
  for (const auto& [id, on] : open) {
    if (id != folder && s.Contains(folder, id)) below.push_back(id);
  }
  for (ID id : below) open.erase(id);
  if (folder != a->browse.location) {
    open.erase(folder);
    if (!sel.empty()) {
      std::vector<ID> inside;
      for (ID id : sel.ids()) {
        if (id != folder && s.Contains(folder, id)) inside.push_back(id);
      }
      for (ID id : inside) sel.erase(id);
      if (!inside.empty() && !sel.contains(folder)) sel.insert(folder);
    }
  }
  ID keep = cursorID();
  if (keep != NoID && keep != folder && s.Contains(folder, keep)) keep = folder;
  rebuild();
  if (cursorID() != keep) {
    cursor = -1;
    if (keep != NoID) cursor = indexOf(keep);
  }
  selCache.markStale();
}

void treeModel::expandLevel() {
  if (rows.empty()) return;
  const int64_t s = scope();
  if (!isOpen(rows[size_t(s)].id)) {
    expandRow(s);
    return;
  }
  int64_t budget = expandRowBudget;
  const size_t e = subtreeEnd(size_t(s));
  // rows is not rebuilt until the loop ends, so closed folders revealed by this call stay closed:
  // one call opens one level.
  for (size_t j = size_t(s) + 1; j < e && budget > 0; ++j) {
    const treeRow& r = rows[j];
    if (!r.kids || isOpen(r.id)) continue;
    open[r.id] = true;
    budget -= int64_t(children(r.id).size());
  }
  rebuild();
}

void treeModel::collapseLevel() {
  if (rows.empty() || a == nullptr || !a->session.snap) return;
  const size_t s = size_t(scope());
  const size_t e = subtreeEnd(s);
  int32_t deepest = -1;
  // Finds the deepest level with an open folder. With folders open at depths 0, 1 and 2, this call
  // closes those at 2 and the next one those at 1.
  for (size_t j = s; j < e; ++j) {
    if (rows[j].kids && isOpen(rows[j].id)) deepest = std::max(deepest, rows[j].depth);
  }
  if (deepest < 0) return;
  // The top row is never closed this way.
  if (deepest == rows[s].depth && rows[s].id == a->browse.location) return;
  ID keep = cursorID();
  for (size_t j = s; j < e; ++j) {
    const treeRow& r = rows[j];
    if (r.depth != deepest || !isOpen(r.id)) continue;
    open.erase(r.id);
    // A cursor inside a closing folder moves up to that folder, as its own row is about to
    // disappear.
    if (keep != NoID && keep != r.id && a->session.snap->Contains(r.id, keep)) keep = r.id;
  }
  rebuild();
  restoreCursor(keep);
  if (keep != NoID && !sel.contains(keep)) selectOnly(keep);
}

void treeModel::collapseAll() {
  if (a == nullptr) return;
  const ID loc = a->browse.location;
  open = {{loc, true}};
  // Of the cached child lists just the top folder's survives; it is moved out before the clear and
  // put back.
  if (auto it = kids.find(loc); it != kids.end()) {
    std::vector<ID> keep = std::move(it->second);
    kids.clear();
    kids.emplace(loc, std::move(keep));
  } else {
    kids.clear();
  }
  rebuild();
  if (cursor == -1) selectOnly(loc);
  list.requestScroll(scrollKind::top);
}

void treeModel::keyRight() {
  if (cursor < 0 || cursor >= int64_t(rows.size())) return;
  const treeRow& r = rows[size_t(cursor)];
  if (!r.kids) return;
  if (!isOpen(r.id)) {
    expandRow(cursor);
  } else if (size_t(cursor) + 1 < rows.size() && rows[size_t(cursor) + 1].depth > r.depth) {
    // In pre-order the first child is the next row. An open folder without rows below fails the
    // depth test, and the key does nothing.
    selectOnly(rows[size_t(cursor) + 1].id);
  }
}

void treeModel::keyLeft() {
  if (cursor < 0 || cursor >= int64_t(rows.size())) return;
  const treeRow& r = rows[size_t(cursor)];
  if (r.kids && isOpen(r.id) && cursor != 0) {
    collapseRow(cursor);
    return;
  }
  // The nearest row above with a smaller depth is the parent.
  for (int64_t j = cursor - 1; j >= 0; --j) {
    if (rows[size_t(j)].depth < r.depth) {
      selectOnly(rows[size_t(j)].id);
      return;
    }
  }
}

}  // namespace ostrel::desktop
