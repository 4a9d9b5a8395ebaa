/*
 * Works out which treemap cells keep their colours while matches are highlighted. When the listed
 * entries change, treemapMatches starts markMatches on a background task, whose bit sets return
 * through app.queue to markDone and are kept in m.matches. A later call turns them into one flag
 * per cell and reuses these until the marks or the layout change.
 */
#include "desktop/ui/mapmatch.h"

#include "desktop/dialogstate.h"
#include "desktop/ui/app.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

namespace {

struct markResult {
  uint64_t gen = 0;
  std::shared_ptr<const Snapshot> snap;
  std::pair<bitSet, bitSet> sets;
};

void markDone(treemapModel& m, markResult r) {
  mapMatchState& mm = m.matches;
  // A newer marking has begun since; its result is the one to wait for, so busy stays set.
  if (r.gen != mm.gen) return;
  mm.busy = false;
  mm.under = std::make_shared<const bitSet>(std::move(r.sets.first));
  mm.direct = std::make_shared<const bitSet>(std::move(r.sets.second));
  mm.forSnap = r.snap;
  mm.ready = true;
  ++mm.version;
  m.a->requestFrame();
}

}  // namespace

bool highlightingMatches(const App& app) {
  const fileResult& r = app.files.result;
  return app.settings.MapMatches && app.settings.View == viewMode::files && app.session.snap && r.snap != nullptr &&
         r.ids && (!trimSpace(app.files.ran).empty() || app.duplicates.active);
}

std::pair<bitSet, bitSet> markMatches(const Snapshot& s, std::span<const ID> ids) {
  const size_t n = s.Nodes.size();
  // One bit per node, rounded up to whole 64-bit words: 70 nodes need (70 + 63) / 64 = 2.
  bitSet under((n + 63) / 64), direct((n + 63) / 64);
  for (ID id : ids) {
    if (id >= n) continue;
    bitSetOn(direct, id);
    // Shared ancestors stop the walk, so each entry of the union of paths is visited once.
    ID cur = id;
    // The step limit ends the walk even if the parent links form a loop.
    for (int k = 0; k < index::maxParentWalk && cur != NoID && cur < n && !bitHas(under, cur); ++k) {
      bitSetOn(under, cur);
      cur = s.Nodes[cur].Parent;
    }
  }
  return {std::move(under), std::move(direct)};
}

const std::vector<bool>* treemapMatches(App& app, const Snapshot& s, treemapModel& m) {
  if (!highlightingMatches(app)) return nullptr;
  mapMatchState& mm = m.matches;
  const fileResult& result = app.files.result;
  // IDs of another snapshot say nothing about this one's tiles.
  if (result.snap != app.session.snap.get()) return nullptr;
  const std::shared_ptr<const Snapshot> listed = app.session.snap;
  matchKey key{listed.get(), app.files.idsGen, result.ids->size(), app.duplicates.active};
  if (mm.key != key) {
    mm.key = key;
    ++mm.gen;
    mm.busy = true;
    // Marks of the same snapshot stay in use until the new ones arrive; those of another are
    // dropped at once, as their IDs mean other entries.
    if (mm.forSnap.lock() != listed) mm.ready = false;
    const handoff h = app.queue;
    treemapModel* self = &m;
    // The list is immutable and shared, so the task reads it without a copy.
    app.tasks.start([h, self, g = mm.gen, listed, ids = result.ids](std::stop_token st) {
      markResult r;
      r.gen = g;
      r.snap = listed;
      r.sets = markMatches(*listed, *ids);
      if (st.stop_requested()) return;
      h.post([self, r = std::move(r)]() mutable { markDone(*self, std::move(r)); });
    });
  }
  if (!mm.ready) return nullptr;
  if (mm.litVersion == mm.version && mm.litLayout == m.layoutGen && mm.lit.size() == m.cells.size()) return &mm.lit;
  mm.lit.assign(m.cells.size(), false);
  const bitSet& under = *mm.under;
  const bitSet& direct = *mm.direct;
  const size_t n = s.Nodes.size();
  // Example: with only folder /a/b listed, under holds the root, a and b, and direct holds b. The
  // cell of /a/b/c is lit because its parent is in direct; that of /a/d is not, since a is only in
  // under.
  for (size_t i = 0; i < m.cells.size(); ++i) {
    const ID id = m.cells[i].ID;
    if (id >= n) continue;
    bool on = bitHas(under, id);
    // Not containing a listed entry: lit when it lies inside one.
    ID cur = s.Nodes[id].Parent;
    for (int k = 0; !on && k < index::maxParentWalk && cur != NoID && cur < n; ++k, cur = s.Nodes[cur].Parent) {
      on = bitHas(direct, cur);
    }
    mm.lit[i] = on;
  }
  mm.litLayout = m.layoutGen;
  mm.litVersion = mm.version;
  return &mm.lit;
}

}  // namespace ostrel::desktop
