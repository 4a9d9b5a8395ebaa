/*
 * Keeps the folder tree as a flat list of visible rows, derived from the open folders and a cache
 * of sorted child lists. A change of data or location ends in rebuild(), which makes the rows anew
 * and swaps them in through replaceRows, so that the listener hears of it. Selection and open
 * folders are kept by ID and outlive a rebuild; the cursor is a row index and has to be found
 * again by its ID.
 */
#include "desktop/ui/tree.h"

#include "desktop/columns.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

namespace {

constexpr int64_t kNoLimit = int64_t(1) << 30;

bool sameOrder(const index::Sort& a, const index::Sort& b) {
  return a.Column == b.Column && a.Desc == b.Desc && a.Allocated == b.Allocated;
}

// The bounds check comes first, so that an ID past the node array reads false instead of indexing
// it.
bool folderWithKids(const index::Snapshot& s, ID id) {
  return id < s.Nodes.size() && s.Nodes[id].IsDir() && s.Nodes[id].FirstChild != NoID;
}

}  // namespace

// Works from its arguments alone and touches no model, so it can run away from the UI thread. The
// snapshot and order are noted for rebuild() to compare before it uses the rows.
std::shared_ptr<const initialTree> prepareInitialTree(const index::Snapshot& s, const index::Sort& order) {
  auto t = std::make_shared<initialTree>();
  t->snap = &s;
  t->order = order;
  t->kids = s.Children(0);
  (void)s.SortContext(base::Cancel{}, t->kids, order);
  t->rows.reserve(t->kids.size() + 1);
  t->rows.push_back({0, 0, s.Nodes[0].FirstChild != NoID});
  for (ID c : t->kids) t->rows.push_back({c, 1, folderWithKids(s, c)});
  return t;
}

index::Sort treeOrder(const sortOrder& sort, bool allocated) {
  index::Sort o;
  o.Column = sort.Column == ColumnScanShare ? std::string() : sort.Column;
  o.Desc = sort.Descending;
  o.Allocated = allocated;
  return o;
}

void treeModel::init(App& app) {
  a = &app;
  sort = app.settings.TreeSort;
  list.columns = app.settings.TreeColumns;
  reset();
}

void treeModel::reset() {
  // Keeps the column layout but drops a pending scroll request, whose row would mean nothing in
  // the new list.
  list = tableState{list.columns};
  replaceRows({});
  kids.clear();
  prepared.reset();
  open = {{0, true}};
  sel.clear();
  cursor = -1;
  notice.clear();
  selCache.reset();
  cells = {};
}

void treeModel::replaceRows(std::vector<treeRow> fresh) {
  // The listener must hear this while the old rows are still in place, and rowsReset once the new
  // ones are.
  if (listener != nullptr) listener->rowsAboutToReset();
  rows = std::move(fresh);
  ++rowsGen;
  if (listener != nullptr) listener->rowsReset();
}

index::Sort treeModel::order() const { return treeOrder(sort, a != nullptr && metricAllocated(a->settings)); }

bool treeModel::hasKids(ID id) const { return a != nullptr && a->session.snap && folderWithKids(*a->session.snap, id); }

// Needs a snapshot. The order is not part of the cache key, so a new sort or metric needs kids
// cleared first, as dataChanged does. The reference stays good while other folders are added,
// because unordered_map does not move its elements; descendants() relies on that.
const std::vector<ID>& treeModel::children(ID folder) {
  auto it = kids.find(folder);
  if (it != kids.end()) return it->second;
  std::vector<ID> list = a->session.snap->Children(folder);
  (void)a->session.snap->SortContext(base::Cancel{}, list, order());
  return kids.emplace(folder, std::move(list)).first->second;
}

// Appends the visible rows below folder, parents before their children, until limit runs out. With
// an open A holding x, and B after it, depth 1 gives A at 1, x at 2, B at 1. The explicit stack
// spares deep trees the recursion.
void treeModel::descendants(ID folder, int32_t depth, std::vector<treeRow>& out, int64_t limit) {
  struct level {
    const std::vector<ID>* kids;
    size_t next;
    int32_t depth;
  };
  const std::vector<ID>& top = children(folder);
  out.reserve(out.size() + size_t(std::min<int64_t>(limit, int64_t(top.size()))));
  std::vector<level> stack{{&top, 0, depth}};
  while (!stack.empty() && limit > 0) {
    level& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced and the depth copied before the push_back below, which may move the levels
    // and leave f dangling.
    const ID c = (*f.kids)[f.next++];
    const int32_t d = f.depth;
    const bool k = hasKids(c);
    out.push_back({c, d, k});
    --limit;
    if (k && isOpen(c)) stack.push_back({&children(c), 0, d + 1});
  }
}

void treeModel::rebuild() {
  if (a == nullptr || !a->session.snap) {
    replaceRows({});
    return;
  }
  // Taken before the rows change, since the index alone may point at another entry afterwards.
  const ID keep = cursorID();
  // Moved out, so that the prepared rows serve one rebuild at most, whether they fit or not.
  std::shared_ptr<const initialTree> p = std::move(prepared);
  prepared.reset();
  // A folder that was opened and closed again still has its entry in the map, so it counts here
  // and takes the general path.
  const bool onlyRoot = open.size() == 1 && isOpen(0);
  if (p && p->snap == a->session.snap.get() && sameOrder(p->order, order()) && a->browse.location == 0 && onlyRoot) {
    kids.clear();
    kids.emplace(0, p->kids);
    replaceRows(p->rows);
  } else {
    std::vector<treeRow> fresh{{a->browse.location, 0, hasKids(a->browse.location)}};
    if (isOpen(a->browse.location)) descendants(a->browse.location, 1, fresh, kNoLimit);
    replaceRows(std::move(fresh));
  }
  restoreCursor(keep);
  selCache.markStale();
}

void treeModel::dataChanged() {
  kids.clear();
  if (a != nullptr && a->session.snap) {
    std::vector<ID> gone;
    // Gathered first and erased afterwards, so that the selection does not change while it is
    // walked.
    for (ID id : sel.ids()) {
      if (!a->session.snap->Reachable(id)) gone.push_back(id);
    }
    for (ID id : gone) sel.erase(id);
  }
  rebuild();
}

void treeModel::locationChanged(ID previous) {
  open[a->browse.location] = true;
  rebuild();
  // Going up, this selects the folder just left; if that has no row, the location itself is
  // selected.
  if (!selectOnly(previous)) selectOnly(a->browse.location);
  // Replaces the request selectOnly has just made, which would only bring the row into view.
  list.requestScroll(scrollKind::center, std::max<int64_t>(cursor, 0));
}

bool treeModel::selectOnly(ID id) {
  const int64_t i = indexOf(id);
  // Without a row for id, selection and cursor stay untouched.
  if (i < 0) return false;
  sel.clear();
  sel.insert(id);
  selCache.setPeak(1);
  cursor = i;
  selCache.markStale();
  list.requestScroll(scrollKind::visible, i);
  return true;
}

void treeModel::selectAll() {
  // Adds to the selection: IDs selected earlier that have no row now stay in it.
  for (const treeRow& r : rows) sel.insert(r.id);
  selCache.notePeak(int64_t(sel.size()));
  selCache.markStale();
}

std::span<const ID> treeModel::selectedIDs() {
  const index::Snapshot* s = a != nullptr ? a->session.snap.get() : nullptr;
  return selCache.get(sel, rowsGen, s, [&](std::vector<ID>& out, std::shared_ptr<const std::vector<ID>>&) {
    if (s == nullptr) return;
    // A single selected entry needs no row, only to be reachable, so it is found without walking
    // the rows. With two or more, those that have a row are returned, in row order.
    if (sel.size() == 1) {
      const ID only = *sel.ids().begin();
      if (s->Reachable(only)) out.push_back(only);
      return;
    }
    // Equal counts do not prove that every row is selected (a hidden entry
    // may be), so each row is looked up.
    for (const treeRow& r : rows) {
      if (sel.contains(r.id)) out.push_back(r.id);
    }
  });
}

void treeModel::reveal(ID id) {
  const index::Snapshot& s = *a->session.snap;
  ID cur = id < s.Nodes.size() ? s.Nodes[id].Parent : NoID;
  // Opens the ancestors up to the current location, which is opened too. The step limit ends the
  // walk even if the parent links form a loop.
  for (int steps = 0; cur != NoID && cur < s.Nodes.size() && steps < index::maxParentWalk; ++steps) {
    open[cur] = true;
    if (cur == a->browse.location) break;
    cur = s.Nodes[cur].Parent;
  }
  rebuild();
  if (selectOnly(id)) list.requestScroll(scrollKind::center, cursor);
  a->askTableFocus();
}

ID treeModel::cursorID() const {
  return cursor >= 0 && cursor < int64_t(rows.size()) ? rows[size_t(cursor)].id : NoID;
}

int64_t treeModel::indexOf(ID id) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return int64_t(i);
  }
  return -1;
}

void treeModel::restoreCursor(ID id) {
  if (id == NoID) {
    cursor = -1;
    return;
  }
  // Spares the linear search of indexOf when the row under the cursor is still the same entry. An
  // entry that lost its row gives −1.
  if (cursorID() != id) cursor = indexOf(id);
}

}  // namespace ostrel::desktop
