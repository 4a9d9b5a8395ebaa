// What the commands read of the selection on screen, and the safety rules
// they apply to it before anything changes on disk.

#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "platform/entry.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

// Only the tree and the file list have a selection here; other views, or no snapshot, give an
// empty span. The span does not own the IDs.
std::span<const ID> App::selected() {
  if (!session.snap) return {};
  if (settings.View == viewMode::tree) return tree.selectedIDs();
  if (settings.View == viewMode::files) return files.selectedIDs();
  return {};
}

// Prefers the cursor's entry if it is part of the selection, else takes the first one: with 5, 9
// and 12 selected, a cursor on 9 gives 9 and a cursor on 7 gives 5. With a single selected entry
// the result is always that entry.
ID App::current() {
  const std::span<const ID> sel = selected();
  if (sel.empty()) return NoID;
  const ID cursor = settings.View == viewMode::tree ? tree.cursorID() : files.cursorID();
  const bool inSelection = cursor != NoID && (settings.View == viewMode::tree ? tree.sel : files.sel).contains(cursor);
  if (inSelection && (sel.size() > 1 || cursor == sel.front())) return cursor;
  return sel.front();
}

bool App::currentIsDir() {
  const ID c = current();
  return c != NoID && session.snap && c < session.snap->Nodes.size() && session.snap->Nodes[c].IsDir();
}

std::vector<std::string> App::paths(std::span<const ID> ids) const {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (ID id : ids) {
    // Entries without a path are left out, so the result can be shorter than ids and must not be
    // matched to it by index.
    std::string p = pathOf(id);
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<ID> App::topLevel(std::span<const ID> ids) const {
  if (!session.snap) return {};
  std::vector<ID> kept;
  auto top = topLevelEntries(base::Cancel{}, *session.snap, ids, kept);
  if (!top) return {};
  // The returned span may point into kept, which is then returned directly; otherwise its elements
  // are copied out. A failure gives an empty list.
  if (top->data() == kept.data()) return kept;
  return {top->begin(), top->end()};
}

uint64_t App::selectionVersion() const {
  if (!session.snap) return 0;
  if (settings.View == viewMode::tree) return tree.selCache.version();
  if (settings.View == viewMode::files) return files.selCache.version();
  return 0;
}

void App::invalidateSelections() {
  tree.selCache.invalidate();
  files.selCache.invalidate();
  selFacts.ok = false;
}

// Returns cached totals while view, selection version, snapshot and size metric are unchanged. The
// reference is to selFacts, so a later call can overwrite what it shows.
const selectionFacts& App::facts() {
  const std::span<const ID> sel = selected();
  const bool allocated = metricAllocated(settings);
  if (selFacts.ok && selFacts.view == settings.View && selFacts.version == selectionVersion() &&
      selFacts.snap == session.snap.get() && selFacts.allocated == allocated) {
    return selFacts;
  }
  selFacts = {settings.View, selectionVersion(), session.snap.get(), allocated, true, false, 0};
  const fileResult& r = files.result;
  // When as many entries are selected as the file result holds, the result's own totals are reused
  // instead of adding up the whole selection. The result must belong to this snapshot and metric
  // and carry no error.
  if (settings.View == viewMode::files && session.snap && r.snap == session.snap.get() && r.ids &&
      sel.size() == r.ids->size() && r.allocated == allocated && !r.err) {
    selFacts.total = r.total;
    selFacts.onDisk = r.onDisk;
    return selFacts;
  }
  if (!session.snap) {
    selFacts.onDisk = true;
    return selFacts;
  }
  const selectionTotals t = totalsOf(*session.snap, sel, allocated);
  selFacts.onDisk = t.onDisk;
  selFacts.total = t.total;
  return selFacts;
}

bool App::selectionOnDisk(std::span<const ID> ids) const {
  return !session.snap || desktop::selectionOnDisk(*session.snap, ids);
}

std::string App::blocked(ID id) const {
  if (session.snap) return desktop::blocked(*session.snap, id);
  return id == 0 ? "the scan root" : "an entry without a resolved path";
}

std::string App::caution(ID id) const { return session.snap ? desktop::caution(*session.snap, id) : std::string(); }

bool App::mutableSelection(std::span<const ID> ids) const {
  return session.snap && desktop::mutableSelection(*session.snap, ids);
}

// A session with a source is never mutable, whatever is selected.
bool App::isMutable() {
  if (!session.snap || !session.source.empty()) return false;
  return mutableSelection(selected());
}

bool App::mutableCached() {
  (void)selected();
  if (mutMemo.valid && mutMemo.view == settings.View && mutMemo.version == selectionVersion() &&
      mutMemo.snap == session.snap.get() && mutMemo.source == session.source) {
    return mutMemo.ok;
  }
  const bool ok = isMutable();
  // The source is part of the key because isMutable() depends on it as well as on the selection.
  mutMemo = {true, settings.View, selectionVersion(), session.snap.get(), session.source, ok};
  return ok;
}

base::Result<std::string> App::verify(ID id) {
  if (!session.snap) return base::fail("this entry has no resolved path");
  // The callback looks at the entry on disk at the time of the call, and an error from that lookup
  // is passed on rather than treated as a kind of entry.
  return desktop::verify(*session.snap, id, session.stale,
                         [](const std::string& root, const std::string& path) -> base::Result<diskEntry> {
                           auto k = platform::EntryKindOf(root, path);
                           if (!k) return std::unexpected(k.error());
                           return diskEntry{k->dir, k->link, k->mountPoint, k->linkOnTheWay};
                         });
}

base::Result<std::vector<std::string>> App::verifyAll(std::span<const ID> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (ID id : ids) {
    auto p = verify(id);
    // All or nothing: the first entry that fails ends the loop, and the paths gathered so far are
    // discarded, so a caller never gets a partial list.
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace ostrel::desktop
