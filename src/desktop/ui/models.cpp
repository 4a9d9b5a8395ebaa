/*
 * Fills the models behind the file list and the Extensions view from the current snapshot. Each
 * run works on a background task and posts its result through app.queue; the model drops it if its
 * gen has moved on since. fileModel::apply installs a query's result and lays out the rows, while
 * extModel::run installs the types and refresh then filters and sorts them. The file list's scope
 * is also the folder the Extensions view sums up, so changing it marks that view dirty.
 */
#include "desktop/ui/models.h"

#include <algorithm>

#include "base/unicode.h"
#include "desktop/columns.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "index/search/categories.h"
#include "index/search/query.h"
#include "platform/filetypes.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

namespace {

std::string trimmed(std::string_view s) { return std::string(base::trimASCIISpace(s)); }

// Valid, attached and within reach of the root.
bool validScope(const Snapshot& s, ID id) {
  if (id == NoID || id >= s.Nodes.size()) return false;
  ID cur = id;
  // The limit on steps makes a loop in the parent links end as invalid. A removed folder anywhere
  // on the way up rules out what lies below it.
  for (int steps = 0; steps <= index::maxParentWalk; ++steps) {
    if ((s.Nodes[cur].Flags & index::FlagRemoved) != 0) return false;
    if (cur == 0) return true;
    cur = s.Nodes[cur].Parent;
    if (cur == NoID || cur >= s.Nodes.size()) return false;
  }
  return false;
}

}  // namespace

// --- The file list ---

void fileModel::init(App& app) {
  a = &app;
  sort = app.settings.FileSort;
  // Must come before reset(), which carries the columns over and clears the rest of the list
  // state.
  list.columns = app.settings.FileColumns;
  reset();
}

// Changes to the rows go through here: the listener hears of them before and after, and the new
// idsGen tells the selection cache and the treemap marks that the list is another one.
void fileModel::replaceRows(const std::function<void()>& change) {
  if (listener != nullptr) listener->rowsAboutToReset();
  change();
  ++idsGen;
  if (listener != nullptr) listener->rowsReset();
}

void fileModel::cancelRun() {
  if (cancel) cancel->cancel();
  cancel.reset();
  // Cancelling does not reach a result already posted; the raised gen makes apply() drop it.
  ++gen;
  runFor = nullptr;
  // With no snapshot noted, ensure() takes the shown result as out of date.
  result.snap = nullptr;
  shownGroups.clear();
  busy = false;
}

void fileModel::reset() {
  cancelRun();
  due.reset();
  ran.clear();
  replaceRows([&] {
    result = {};
    rows.clear();
    rowCopies.clear();
    dupOrder.clear();
    dupLens.clear();
  });
  scope = 0;
  pinned = false;
  sel.clear();
  cursor = -1;
  selCache.reset();
  // Assigning an empty list state would lose the user's columns, so they are set aside first.
  const columnLayout keep = list.columns;
  list = {};
  list.columns = keep;
  dirty = true;
}

// Unlike reset(), this keeps the scope and its pin, so the next run covers the same folder.
void fileModel::clearResults() {
  cancelRun();
  due.reset();
  replaceRows([&] {
    result = {};
    rows.clear();
    rowCopies.clear();
    dupOrder.clear();
    dupLens.clear();
  });
  sel.clear();
  cursor = -1;
  selCache.reset();
  list.requestScroll(scrollKind::top);
  dirty = true;
}

// Starts a run when the result is dirty or belongs to another snapshot. It holds back while a
// typed query waits for tick(), and while a run for this snapshot is under way, which would
// otherwise be restarted by each call.
void fileModel::ensure() {
  if (a == nullptr || !a->session.snap || due) return;
  const bool inFlight = busy && runFor == a->session.snap.get();
  if (dirty || (result.snap != a->session.snap.get() && !inFlight)) run();
}

// Stops the running query and waits kQueryWait after the latest change, so a burst of typing leads
// to one run. tick() starts it when the time has come.
void fileModel::queryChanged(std::chrono::steady_clock::time_point now) {
  if (cancel) cancel->cancel();
  cancel.reset();
  ++gen;
  busy = false;
  runFor = nullptr;
  dirty = true;
  due = now + kQueryWait;
  if (a != nullptr) a->requestFrameAt(*due);
}

void fileModel::tick(std::chrono::steady_clock::time_point now) {
  if (!due) return;
  if (now >= *due) {
    due.reset();
    run();
  } else if (a != nullptr) {
    a->requestFrameAt(*due);
  }
}

void fileModel::invalidate() {
  dirty = true;
  // In another view the dirty mark is enough; ensure() picks it up later.
  if (a != nullptr && a->settings.View == viewMode::files) run();
}

// A pinned scope does not move with the location.
void fileModel::follow(ID location) {
  if (pinned || scope == location) return;
  scope = location;
  if (a != nullptr) a->ext.markDirty();
  invalidate();
}

// Removes the pin and, unlike follow(), runs at once whichever view is shown.
void fileModel::followLocation() {
  pinned = false;
  if (a == nullptr || scope == a->browse.location) return;
  scope = a->browse.location;
  a->ext.markDirty();
  dirty = true;
  run();
}

void fileModel::pinScope(ID folder) {
  // Set before the comparison, so that pinning the folder already in scope still holds it.
  pinned = true;
  if (scope == folder) return;
  scope = folder;
  if (a != nullptr) a->ext.markDirty();
  dirty = true;
  run();
}

std::string fileModel::scopeName() const {
  if (a == nullptr || !a->session.snap || scope == 0 || !validScope(*a->session.snap, scope)) return "Entire scan";
  return a->pathOf(scope);
}

void fileModel::run() {
  if (a == nullptr || !a->session.snap) return;
  App& app = *a;
  if (cancel) cancel->cancel();
  cancel.reset();
  // The folder may be gone from this snapshot; the whole scan then takes its place.
  if (!validScope(*app.session.snap, scope)) scope = 0;
  duplicateModel& d = app.duplicates;
  // Without the duplicate groups no query starts. dirty is left as it was, so a later ensure()
  // comes back here.
  if (d.active && !d.ensure(app)) {
    busy = false;
    return;
  }
  const uint64_t runGen = ++gen;
  cancel.emplace();
  busy = true;
  dirty = false;
  due.reset();
  runFor = app.session.snap.get();
  fileQueryInput in;
  in.snap = app.session.snap;
  in.query = trimmed(app.query.search);
  in.allocated = metricAllocated(app.settings);
  in.scope = scope;
  in.duplicates = d.active;
  in.dupGroups = d.groups;
  in.dupIDs = d.ids;
  in.sort = sort;
  in.ids = result.ids;
  in.total = result.total;
  in.shownSort = shownSort;
  in.shownGroups = shownGroups;
  in.shownOnDisk = result.onDisk;
  // True when the shown result has the same snapshot, query, scope and duplicate state, so that
  // only the order or the metric can differ. apply() then keeps the selection without checking it
  // against the new list.
  in.sameSet = result.snap == app.session.snap.get() && result.ids && in.query == ran && scope == shownScope &&
               !result.err && d.active == shownDuplicates && (!d.active || d.gen == shownDuplicateGen);
  in.sameMetric = in.allocated == result.allocated;
  in.finderOrder = d.active && in.query.empty() && sort == sortOrder{"Group", false};
  const handoff h = app.queue;
  fileModel* self = this;
  const uint64_t dupGen = d.gen;
  // The task works on its own copy of the input and leaves the model alone; self is used only in
  // the posted function, behind the gen check in apply().
  app.tasks.start([h, self, runGen, dupGen, in = std::move(in), c = cancel->handle()](std::stop_token) {
    auto outcome = runFileQuery(in, c);
    if (c.cancelled()) return;
    h.post([self, runGen, dupGen, snap = in.snap, query = in.query, scope = in.scope, allocated = in.allocated,
            dups = in.duplicates, same = in.sameSet, outcome = std::move(outcome)]() mutable {
      self->apply(runGen, snap, std::move(query), scope, allocated, dups, dupGen, same, std::move(outcome));
    });
  });
}

void fileModel::apply(uint64_t runGen, std::shared_ptr<const Snapshot> snap, std::string query, ID runScope,
                      bool allocated, bool duplicates, uint64_t dupGen, bool sameSet,
                      base::Result<fileQueryOutcome> outcome) {
  if (runGen != gen || a == nullptr) return;
  App& app = *a;
  busy = false;
  cancel.reset();
  runFor = nullptr;
  ran = query;
  if (!outcome) {
    // Noting the snapshot for a failed query too keeps ensure() from starting the same run again
    // and again.
    result.snap = snap.get();
    result.err = outcome.error().message();
    app.requestFrame();
    return;
  }
  fileQueryOutcome& o = *outcome;
  // The cursor is a row number, so its ID must be read before the rows change.
  const ID cursorWas = cursorID();
  std::vector<ID> keptSel;
  bool keepCursor = false;
  // With the same set the selection stays as it is. Otherwise only selected IDs that are still
  // listed are kept. In both cases the cursor survives only on a selected entry.
  if (sameSet) {
    keepCursor = cursorWas != NoID && sel.contains(cursorWas);
  } else {
    if (!sel.empty()) {
      for (ID id : *o.ids) {
        if (sel.contains(id)) keptSel.push_back(id);
      }
    }
    keepCursor = cursorWas != NoID && std::find(keptSel.begin(), keptSel.end(), cursorWas) != keptSel.end();
  }
  replaceRows([&] {
    result.snap = snap.get();
    result.ids = o.ids;
    result.total = o.total;
    result.onDisk = o.onDisk;
    result.allocated = allocated;
    result.err.reset();
    shownScope = runScope;
    shownSort = sort;
    shownDuplicates = duplicates;
    shownDuplicateGen = dupGen;
    shownGroups = std::move(o.groups);
    dupOrder = std::move(o.dupOrder);
    dupLens = std::move(o.dupLens);
    // Group numbers belong to one generation of duplicates, so open marks made for another would
    // open the wrong groups.
    if (dupGen != dupOpenGen) {
      dupOpen.clear();
      dupOpenAll = false;
      dupOpenGen = dupGen;
    }
    layOutRows();
  });
  // Looked up in the new rows; this gives -1 when the entry is now folded into a closed group.
  cursor = keepCursor ? rowOf(cursorWas) : -1;
  if (!sameSet) {
    sel.clear();
    for (ID id : keptSel) sel.insert(id);
  }
  selCache.invalidate();
  if (cursor == -1) list.requestScroll(scrollKind::top);
  if (!query.empty()) app.settings.SearchHistory = remember(app.settings.SearchHistory, query, 15);
  app.requestFrame();
}

// dupOpenAll is the state of all groups by default, and dupOpen notes the ones that differ from
// it. With dupOpenAll true, a group noted true is closed.
bool fileModel::dupGroupOpen(ID id) const {
  if (a == nullptr) return false;
  const int32_t g = a->duplicates.groupOf(id);
  auto it = dupOpen.find(g);
  return dupOpenAll != (it != dupOpen.end() && it->second);
}

// Entries toggled twice remain in the map as false, so the values are tested and not whether the
// map is empty.
bool fileModel::allGroupsOpen() const {
  if (!dupOpenAll) return false;
  for (const auto& [g, flip] : dupOpen) {
    if (flip) return false;
  }
  return true;
}

// Each group gives one head row holding its number of copies, and an open group adds its other
// copies with 0. Example: dupOrder 7, 8, 9, 4, 5 with dupLens 3, 2 gives rows 7, 4 and rowCopies
// 3, 2 when closed; with the first group open, rows 7, 8, 9, 4 and rowCopies 3, 0, 0, 2.
void fileModel::layOutRows() {
  rows.clear();
  rowCopies.clear();
  // No groups means a plain list. rowCopies stays empty, which is how other methods tell the two
  // apart.
  if (dupLens.empty()) {
    if (result.ids) rows = *result.ids;
    return;
  }
  size_t at = 0;
  for (uint32_t len : dupLens) {
    if (at >= dupOrder.size()) break;
    rows.push_back(dupOrder[at]);
    rowCopies.push_back(len);
    if (len > 1 && dupGroupOpen(dupOrder[at])) {
      for (size_t k = 1; k < len && at + k < dupOrder.size(); ++k) {
        rows.push_back(dupOrder[at + k]);
        rowCopies.push_back(0);
      }
    }
    at += len;
  }
}

// Searches the rows one by one; an entry folded into a closed group has no row and gives -1.
int64_t fileModel::rowOf(ID id) const {
  if (id == NoID) return -1;
  auto it = std::find(rows.begin(), rows.end(), id);
  return it == rows.end() ? -1 : int64_t(it - rows.begin());
}

void fileModel::toggleGroup(int64_t row, bool open) {
  if (row < 0 || row >= int64_t(rows.size()) || rowCopies.empty()) return;
  const ID id = rows[size_t(row)];
  if (dupGroupOpen(id) == open) return;
  const int32_t g = a->duplicates.groupOf(id);
  // A group without an entry starts as false here, so the flip always turns it against its present
  // state.
  dupOpen[g] = !dupOpen[g];
  // Rows with 0 are further copies, so walking back over them reaches the head: from row 2 of 3,
  // 0, 0, 2 to row 0.
  int64_t first = row;
  while (first > 0 && rowCopies[size_t(first)] == 0) --first;
  const ID firstID = rows[size_t(first)];
  const ID cur = cursorID();
  replaceRows([&] { layOutRows(); });
  cursor = rowOf(cur);
  // Closing a group can hide the cursor's row; the cursor then moves to the head.
  if (cursor < 0 && cur != NoID) cursor = rowOf(firstID);
}

void fileModel::openAllGroups(bool open) {
  // Dropping the exceptions leaves the default to decide for every group.
  dupOpen.clear();
  dupOpenAll = open;
  const ID cur = cursorID();
  replaceRows([&] { layOutRows(); });
  cursor = rowOf(cur);
}

// Takes the IDs of the result and not the rows, which leave out the copies in closed groups.
void fileModel::selectAll() {
  if (!result.ids) return;
  for (ID id : *result.ids) sel.insert(id);
  selCache.notePeak(int64_t(sel.size()));
  selCache.invalidate();
}

// The cache calls this function again only when its content is out of date. Two cases avoid the
// walk over the whole list: a single selected entry, and a selection as large as the list, which
// is lent out without a copy.
std::span<const ID> fileModel::selectedIDs() {
  const Snapshot* s = a != nullptr ? a->session.snap.get() : nullptr;
  return selCache.get(sel, idsGen, s, [&](std::vector<ID>& out, std::shared_ptr<const std::vector<ID>>& borrow) {
    if (s == nullptr || !result.ids) return;
    const std::vector<ID>& all = *result.ids;
    if (sel.size() == 1) {
      out.push_back(*sel.ids().begin());
      return;
    }
    if (!sel.empty() && sel.size() == all.size()) {
      borrow = result.ids;  // everything selected: the result list itself
      return;
    }
    // Walking the result and not the selection gives the IDs in list order.
    for (ID id : all) {
      if (sel.contains(id)) out.push_back(id);
    }
  });
}

void fileModel::selectOnly(ID id) {
  sel.clear();
  sel.insert(id);
  selCache.setPeak(1);
  selCache.invalidate();
  cursor = rowOf(id);
  // The entry is listed but has no row, so its group is closed. Flipping the group opens it, and
  // the row can then be found.
  if (cursor < 0 && result.ids && !rowCopies.empty() &&
      std::find(result.ids->begin(), result.ids->end(), id) != result.ids->end()) {
    const int32_t g = a->duplicates.groupOf(id);
    dupOpen[g] = !dupOpen[g];
    replaceRows([&] { layOutRows(); });
    cursor = rowOf(id);
  }
  if (cursor >= 0) list.requestScroll(scrollKind::visible, cursor);
}

ID fileModel::cursorID() const {
  return cursor >= 0 && cursor < int64_t(rows.size()) ? rows[size_t(cursor)] : NoID;
}

// No value means that no search text restricts the list; an empty set means that a search found
// nothing.
std::optional<std::unordered_set<ID>> fileModel::shownSet() const {
  if (trimmed(ran).empty() || !result.ids) return std::nullopt;
  return std::unordered_set<ID>(result.ids->begin(), result.ids->end());
}

// --- The Extensions view ---

std::vector<size_t> typesBySize(std::span<const index::FileType> types, bool allocated) {
  std::vector<size_t> order(types.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return (allocated ? types[x].Allocated : types[x].Bytes) > (allocated ? types[y].Allocated : types[y].Bytes);
  });
  return order;
}

// Brings typed patterns to the form that refresh() compares: " *.TXT " becomes ".txt".
std::string extFilterText(std::string_view text) {
  std::string t = trimmed(text);
  if (t.starts_with('*')) t = trimmed(std::string_view(t).substr(1));
  return base::toLower(t);
}

void extModel::init(App& app) {
  a = &app;
  sort = app.settings.ExtSort;
  list.columns = app.settings.ExtColumns;
  reset();
}

void extModel::cancelRun() {
  if (cancel) cancel->cancel();
  cancel.reset();
  ++gen;
  runFor = nullptr;
  busy = false;
}

// The two callbacks enclose the change of types and shown, so whoever displays them can let go of
// the old rows first.
void extModel::reset() {
  cancelRun();
  const columnLayout keep = list.columns;
  list = {};
  list.columns = keep;
  if (aboutToChange) aboutToChange();
  types.reset();
  shown.clear();
  bySize.clear();
  total = {};
  if (changed) changed();
  err.clear();
  forSnap = nullptr;
  cursor = -1;
  panelCursor = -1;
  dirty = true;
}

void extModel::ensure() {
  if (a == nullptr || !a->session.snap) return;
  // A run for this snapshot already under way is left to finish, unless the model is dirty.
  if (dirty || (forSnap != a->session.snap.get() && !(busy && runFor == a->session.snap.get()))) run();
}

void extModel::invalidate() {
  dirty = true;
  if (a != nullptr && a->settings.View == viewMode::ext) run();
}

void extModel::run() {
  if (a == nullptr || !a->session.snap) return;
  App& app = *a;
  cancelRun();
  // Read after cancelRun() has raised gen, so this run's number is the current one.
  const uint64_t runGen = gen;
  cancel.emplace();
  busy = true;
  dirty = false;
  runFor = app.session.snap.get();
  const bool allocated = app.settings.Metric == sizeMetric::allocated;
  ID sc = app.files.scope;
  if (sc == NoID || sc >= app.session.snap->Nodes.size() || !app.session.snap->Reachable(sc)) sc = 0;
  // A summary of the root's types serves only the whole scan. A cached one is used if there is
  // one; otherwise it is requested only while the treemap is shown. In the remaining cases the
  // task sums up the scope itself.
  std::shared_ptr<rootTypeSummary> summary;
  if (sc == 0) {
    summary = app.cachedRootTypes(app.session.snap.get());
    if (!summary && (app.settings.ShowTreemap || app.tm.maximized)) summary = app.rootTypes(app.session.snap);
  }
  const handoff h = app.queue;
  extModel* self = this;
  app.tasks.start([h, self, runGen, summary, allocated, snap = app.session.snap, sc,
                   c = cancel->handle()](std::stop_token) {
    base::Result<typeList> r = summary ? summary->reachable(c, allocated) : [&]() -> base::Result<typeList> {
      auto s = index::SummarizeScope(*snap, c, sc, allocated);
      if (!s) return std::unexpected(s.error());
      return std::make_shared<const std::vector<index::FileType>>(std::move(*s));
    }();
    std::vector<size_t> order;
    index::FileType sum;
    if (r) {
      order = typesBySize(**r, allocated);
      for (const index::FileType& t : **r) {
        sum.Bytes += t.Bytes;
        sum.Allocated += t.Allocated;
        sum.Count += t.Count;
      }
    }
    if (c.cancelled()) return;
    h.post([self, runGen, r, order = std::move(order), sum, snap] {
      if (self->gen != runGen) return;
      self->busy = false;
      // Set before the error is looked at, so that a failed run is not repeated by ensure().
      self->forSnap = snap.get();
      if (!r) {
        self->err = r.error().message();
        return;
      }
      if (self->aboutToChange) self->aboutToChange();
      self->err.clear();
      self->types = *r;
      self->total = sum;
      self->bySize = order;
      self->shown.clear();
      self->cursor = -1;
      self->panelCursor = -1;
      // A text that differs from any ordinary filter, so the next refresh() cannot return early
      // and fills shown again.
      self->forText = std::string(1, '\0');
      if (self->changed) self->changed();
      if (self->a != nullptr) self->a->requestFrame();
    });
    // The names are resolved after the list has been posted, so the sizes need not wait for them.
    // The second post only makes refresh() run again, because filter and order can depend on the
    // names.
    if (!r) return;
    std::vector<std::string> exts;
    for (const index::FileType& t : **r) exts.push_back(t.Extension);
    platform::ResolveFileTypeNames(c, exts);
    if (c.cancelled()) return;
    h.post([self, runGen] {
      if (self->gen != runGen) return;
      self->forText = std::string(1, '\0');
      if (self->a != nullptr) self->a->requestFrame();
    });
  });
}

// Does nothing while the cleaned filter is unchanged, so repeated calls cost little. A type is
// shown when the text occurs in its extension, its type name or its category.
void extModel::refresh(std::string_view filter) {
  const std::string t = extFilterText(filter);
  if (t == forText) return;
  forText = t;
  if (aboutToChange) aboutToChange();
  shown.clear();
  for (size_t i = 0; i < size(); ++i) {
    const index::FileType& ft = type(i);
    if (t.empty() || ft.Extension.find(t) != std::string::npos) {
      shown.push_back(i);
      continue;
    }
    if (base::toLower(platform::CachedFileTypeName(ft.Extension)).find(t) != std::string::npos) {
      shown.push_back(i);
      continue;
    }
    std::string_view cat = index::CategoryOf(ft.Extension);
    // Types without a category are found under "Other", the same word that sortShown() sorts them
    // by.
    if (base::toLower(cat.empty() ? "Other" : cat).find(t) != std::string::npos) shown.push_back(i);
  }
  sortShown();
  if (changed) changed();
}

void extModel::sortShown() {
  if (!types) return;
  const std::string& col = sort.Column;
  const bool allocated = a != nullptr && a->settings.Metric == sizeMetric::allocated;
  // The lowered names are made once per type, not again in each comparison of the sort.
  std::unordered_map<size_t, std::string> names;
  if (col == ColumnType) {
    for (size_t i : shown) names[i] = base::toLower(platform::CachedFileTypeName(type(i).Extension));
  }
  auto cat = [](std::string_view ext) {
    const std::string_view c = index::CategoryOf(ext);
    return c.empty() ? std::string_view("Other") : c;
  };
  auto cmp = [&](size_t x, size_t y) -> int {
    const index::FileType &p = type(x), &q = type(y);
    auto three = [](auto u, auto v) { return u < v ? -1 : u > v ? 1 : 0; };
    if (col == ColumnSize) return three(p.Bytes, q.Bytes);
    if (col == ColumnAllocated) return three(p.Allocated, q.Allocated);
    if (col == ColumnFiles) return three(p.Count, q.Count);
    if (col == ColumnExtension) return p.Extension.compare(q.Extension);
    if (col == ColumnType) return names[x].compare(names[y]);
    if (col == ColumnCategory) return cat(p.Extension).compare(cat(q.Extension));
    // A column not named above sorts by the size metric in use.
    return allocated ? three(p.Allocated, q.Allocated) : three(p.Bytes, q.Bytes);
  };
  std::stable_sort(shown.begin(), shown.end(), [&](size_t x, size_t y) {
    int c = cmp(x, y);
    // Only the column's own order is reversed; ties go by extension from A to Z in both
    // directions.
    if (sort.Descending) c = -c;
    if (c != 0) return c < 0;
    return type(x).Extension < type(y).Extension;
  });
}

// The flag says whether the cursor is on a row; the text alone could not, as it is empty without
// one.
std::pair<std::string, bool> extModel::currentExt() const {
  if (cursor < 0 || cursor >= int64_t(shown.size())) return {"", false};
  return {type(shown[size_t(cursor)]).Extension, true};
}

}  // namespace ostrel::desktop
