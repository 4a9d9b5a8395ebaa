/*
 * Turns a folder of a snapshot into coloured, labelled treemap cells in three stages. ensure
 * starts a background job that builds the branches, and jobDone takes the result on if its gen is
 * still current and empties the cells. layout then makes a flat pre-order cell list from the
 * branches, and ensureStyles gives each cell its colours and texts. The stages have to run in that
 * order, because styles and ends are indexed in parallel with cells.
 */
#include "desktop/ui/treemap.h"

#include <algorithm>
#include <thread>

#include "desktop/format.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "index/analysis/summarize.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;
using treemap::Branch;
using treemap::Cell;

namespace {

constexpr Color kGreyLight = rgb(0xA9A9A9), kGreyDark = rgb(0x555555);
constexpr Color kFrameLight = rgb(0xD6D6D6), kFrameDark = rgb(0x2A2A2A);

// What a job hands back to the model. ranks is empty when the model's own ranks are to be kept.
struct jobResult {
  uint64_t gen = 0;
  std::shared_ptr<const Snapshot> snap;
  std::vector<Branch> branches;
  dominantMap dominant;
  std::optional<std::unordered_map<std::string, int>> ranks;
};

void jobDone(treemapModel& m, jobResult r) {
  // A result from before the latest ensure or reset is dropped whole: busy and cancel may already
  // belong to a newer job.
  if (r.gen != m.gen) return;
  m.busy = false;
  m.cancel.reset();
  m.branches = std::move(r.branches);
  // Emptying the cells and zeroing w makes layout run again even at an unchanged pane size.
  m.cells.clear();
  m.w = 0;
  m.dominant = std::move(r.dominant);
  m.total = 0;
  for (const Branch& b : m.branches) m.total += b.Bytes;
  if (r.ranks) {
    m.ranks = std::move(*r.ranks);
    m.rankFor = r.snap;
    ++m.styleGen;
  }
  m.a->requestFrame();
}

}  // namespace

std::shared_ptr<const Snapshot> mapSnapshot(const App& app) {
  if (app.session.filter.active() && !app.settings.FilterMap) return app.session.baseSnap;
  return app.session.snap;
}


void treemapModel::reset() {
  if (cancel) cancel->cancel();
  App* owner = a;
  const bool max = maximized;
  const uint64_t oldGen = gen;
  const uint64_t matchGen = matches.gen;
  const std::string ext = std::move(chosenExt);
  *this = treemapModel{};
  a = owner;
  maximized = max;
  chosenExt = ext;
  dirty = true;
  highlight = NoID;
  // Starting again from 0 could let a job from before the reset match a later gen.
  gen = oldGen + 1;
  // A marking still under way must not land in the fresh state.
  matches.gen = matchGen + 1;
}

void treemapModel::ensure() {
  std::shared_ptr<const Snapshot> s = mapSnapshot(*a);
  if (!s) return;
  ID r = a->browse.location;
  // A location this snapshot lacks, or cannot reach, falls back to entry 0, its root.
  if (!s->valid(r) || !s->Reachable(r)) r = 0;
  const bool alloc = a->settings.Metric == sizeMetric::allocated;
  if (!dirty && s == forSnap && r == root && alloc == allocated) return;
  if (cancel) cancel->cancel();
  dirty = false;
  forSnap = s;
  root = r;
  allocated = alloc;
  tip.reset();
  tipSnap.reset();
  ++gen;
  cancel.emplace();
  busy = true;
  // The whole scan's type list is shared with the Extensions view and the type panel.
  // It also numbers every file's extension, which the dominant extensions read.
  std::shared_ptr<rootTypeSummary> types = a->rootTypes(s);
  const bool ranks = rankFor.lock() != s;
  const handoff h = a->queue;
  treemapModel* self = this;
  // The job works on copies and its own reference to the snapshot; self is just passed on to
  // jobDone in the posted call.
  a->tasks.start([h, self, s, r, alloc, g = gen, c = cancel->handle(), types, ranks](std::stop_token) {
    jobResult out;
    out.gen = g;
    out.snap = s;
    out.branches = treemap::HierarchyFiltered(*s, c, r, alloc, treemap::desktopBudget, true);
    std::shared_ptr<const index::NumberedTypes> numbered;
    if (types) {
      if (auto n = types->numbered(c)) numbered = *n;
      if (ranks) {
        if (auto whole = types->whole(c)) out.ranks = paletteRanks(**whole);
      }
    }
    out.dominant = dominantExtensions(c, *s, out.branches, alloc, false, numbered.get());
    if (c.cancelled()) return;
    h.post([self, out = std::move(out)]() mutable { jobDone(*self, std::move(out)); });
  });
}

void treemapModel::layout(float width, float height) {
  if (width == w && height == h && !cells.empty()) return;
  w = width;
  h = height;
  cells = treemap::NestedLayout(branches, 0, 0, std::max(w, 0.0f), std::max(h, 0.0f));
  ++styleGen;
  ++layoutGen;
  const int32_t n = int32_t(cells.size());
  cellOf.clear();
  cellOf.reserve(cells.size());
  // ends[j] is the index just past the cells nested in j. The stack holds the cells still open;
  // depths 0, 1, 2, 1 give ends 4, 3, 3, 4.
  ends.assign(cells.size(), n);
  std::vector<int32_t> open;
  for (int32_t j = 0; j < n; ++j) {
    const Cell& c = cells[size_t(j)];
    while (!open.empty() && cells[size_t(open.back())].Depth >= c.Depth) {
      ends[size_t(open.back())] = j;
      open.pop_back();
    }
    open.push_back(j);
    // An Other cell carries the ID of its folder and would overwrite the folder's own entry.
    if (!c.Other) cellOf[c.ID] = j;
  }
}

int treemapModel::hit(float x, float y) const {
  int best = -1;
  size_t i = 0, limit = cells.size();
  // A miss jumps past everything nested in the cell; a hit narrows the search to its inside.
  // Rectangles exclude their right and bottom edges, so a point on a shared edge belongs to one
  // neighbour.
  while (i < limit) {
    const treemap::Rect& r = cells[i].Rect;
    if (r.X <= x && x < r.X + r.W && r.Y <= y && y < r.Y + r.H) {
      best = int(i);
      limit = size_t(ends[i]);
      ++i;
    } else {
      i = size_t(ends[i]);
    }
  }
  return best;
}

std::string treemapModel::dominantOf(tileKey k) const {
  auto it = dominant.find(k);
  return it == dominant.end() ? std::string() : it->second;
}

Color treemapModel::color(const Snapshot& s, const Cell& c, bool dark) const {
  const Color grey = dark ? kGreyDark : kGreyLight;
  const std::string& mode = a->settings.TreemapColors;
  if (mode == "Extension") {
    if (auto it = dominant.find({c.ID, c.Other}); it != dominant.end()) return mix(extColor(*a, it->second), kBlack, 0.22f);
  }
  if (c.Other) return mix(grey, kBlack, 0.2f);
  // Shades repeat every four depths: 0, 0.06, 0.12, 0.18, then 0 again.
  if (mode == "Mono") return mix(grey, kWhite, float(c.Depth % 4) * 0.06f);
  if (mode == "Folder") {
    ID top = c.ID;
    // Climbs to the ancestor directly below root, so that everything in it shares one hue. The
    // step limit ends the walk if parents form a loop.
    for (int i = 0; i < index::maxParentWalk && top != NoID && top != root && s.valid(top); ++i) {
      const ID p = s.Nodes[top].Parent;
      if (p == root) break;
      top = p;
    }
    size_t pos = 0;
    for (size_t k = 0; k < branches.size(); ++k) {
      if (branches[k].ID == top && !branches[k].Other) {
        pos = k;
        break;
      }
    }
    const auto& pal = treemapPalette();
    return mix(pal[pos % pal.size()], kBlack, std::min(1.0f, float(c.Depth) * 0.07f));
  }
  if (!s.valid(c.ID) || s.Nodes[c.ID].IsDir()) return grey;
  return extColor(*a, index::extensionKey(rawExtOf(s, c.ID)));
}

std::string treemapModel::cellExt(const Snapshot& s, const Cell& c) const {
  if (auto it = dominant.find({c.ID, c.Other}); it != dominant.end()) return it->second;
  if (c.Other || c.Group || !s.valid(c.ID) || s.Nodes[c.ID].IsDir()) return "";
  return index::extensionKey(rawExtOf(s, c.ID));
}

void treemapModel::ensureStyles(const Snapshot& s, bool dark) {
  styleKey key{styleGen, a->settings.TreemapColors, a->settings.Units, dark};
  if (styleFor == key && styles.size() == cells.size()) return;
  // Must be read before key is moved away below.
  const bool plainFrames = key.colors == "Extension" || key.colors == "Mono";
  styleFor = std::move(key);
  styles.assign(cells.size(), cellStyle{});
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    cellStyle& st = styles[i];
    Color c = color(s, cell, dark);
    const QString name = cell.Other || !s.valid(cell.ID) ? QString() : qs(displayedName(s.displayName(cell.ID)));
    if (cell.Group) {
      st.color = plainFrames ? (dark ? kFrameDark : kFrameLight) : mix(c, kBlack, 0.35f);
      st.text = labelOn(dark, st.color);
      st.name = name + "  " + qs(size(a->settings, cell.Bytes));
      continue;
    }
    if (dark) c = deepen(c);
    st.color = c;
    st.lightEnd = mix(c, kWhite, 0.1f);
    st.darkEnd = mix(c, kBlack, 0.18f);
    // The label sits in the top-left corner, where the gradient starts with lightEnd, so the
    // contrast is judged against that.
    st.text = labelOn(dark, st.lightEnd);
    st.name = cell.Other ? QStringLiteral("Smaller items") : name;
    st.size = qs(size(a->settings, cell.Bytes));
    st.ext = cellExt(s, cell);
  }
}


}  // namespace ostrel::desktop
