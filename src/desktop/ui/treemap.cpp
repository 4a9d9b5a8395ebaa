#include "desktop/ui/treemap.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <unordered_set>

#include "base/cpu.h"
#include "base/unicode.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "index/analysis/summary.h"
#include "index/summarize.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;
using treemap::Branch;
using treemap::Cell;

namespace {

constexpr Color kGreyLight = rgb(0xA9A9A9), kGreyDark = rgb(0x555555);
constexpr Color kFrameLight = rgb(0xD6D6D6), kFrameDark = rgb(0x2A2A2A);

struct jobResult {
  uint64_t gen = 0;
  std::shared_ptr<const Snapshot> snap;
  std::vector<Branch> branches;
  dominantMap dominant;
  std::optional<std::unordered_map<std::string, int>> ranks;
};

void jobDone(treemapModel& m, jobResult r) {
  if (r.gen != m.gen) return;
  m.busy = false;
  m.cancel.reset();
  m.branches = std::move(r.branches);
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
  if (app.filter.active() && !app.settings.FilterMap) return app.baseSnap;
  return app.snap;
}

std::string_view rawExtOf(const Snapshot& s, ID id) {
  if (s.Nodes[id].IsDir()) return {};
  return index::fastExt(s.NameView(id));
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
  gen = oldGen + 1;
  // A marking still under way must not land in the fresh state.
  matches.gen = matchGen + 1;
}

void treemapModel::ensure() {
  std::shared_ptr<const Snapshot> s = mapSnapshot(*a);
  if (!s) return;
  ID r = a->location;
  if (!s->valid(r) || !s->Reachable(r)) r = 0;
  const bool alloc = a->settings.Metric == "Allocated";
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
  const bool wantRanks = rankFor.lock() != s;
  const handoff h = a->queue;
  treemapModel* self = this;
  a->tasks.start([h, self, s, r, alloc, g = gen, c = cancel->handle(), wantRanks](std::stop_token) {
    jobResult out;
    out.gen = g;
    out.snap = s;
    // The whole scan's type list comes from a second task, waited for at the end.
    std::jthread rankTask;
    if (wantRanks) rankTask = std::jthread([&out, &s, &c] { out.ranks = extensionRanks(*s, c); });
    out.branches = treemap::HierarchyFiltered(*s, c, r, alloc, treemap::desktopBudget, true);
    out.dominant = dominantExtensions(c, *s, out.branches, alloc);
    if (rankTask.joinable()) rankTask.join();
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
  ends.assign(cells.size(), n);
  std::vector<int32_t> open;
  for (int32_t j = 0; j < n; ++j) {
    const Cell& c = cells[size_t(j)];
    while (!open.empty() && cells[size_t(open.back())].Depth >= c.Depth) {
      ends[size_t(open.back())] = j;
      open.pop_back();
    }
    open.push_back(j);
    if (!c.Other) cellOf[c.ID] = j;
  }
}

int treemapModel::hit(float x, float y) const {
  int best = -1;
  size_t i = 0, limit = cells.size();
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
  if (mode == "Mono") return mix(grey, kWhite, float(c.Depth % 4) * 0.06f);
  if (mode == "Folder") {
    ID top = c.ID;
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
  const bool plainFrames = key.colors == "Extension" || key.colors == "Mono";
  styleFor = std::move(key);
  styles.assign(cells.size(), cellStyle{});
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    cellStyle& st = styles[i];
    Color c = color(s, cell, dark);
    const QString name = cell.Other || !s.valid(cell.ID) ? QString() : qstr(s.displayName(cell.ID));
    if (cell.Group) {
      st.color = plainFrames ? (dark ? kFrameDark : kFrameLight) : mix(c, kBlack, 0.35f);
      st.text = labelOn(dark, st.color);
      st.name = name + "  " + qstr(size(*a, cell.Bytes));
      continue;
    }
    if (dark) c = deepen(c);
    st.color = c;
    st.lightEnd = mix(c, kWhite, 0.1f);
    st.darkEnd = mix(c, kBlack, 0.18f);
    st.text = labelOn(dark, st.lightEnd);
    st.name = cell.Other ? QStringLiteral("Smaller items") : name;
    st.size = qstr(size(*a, cell.Bytes));
    st.ext = cellExt(s, cell);
  }
}

std::optional<std::unordered_map<std::string, int>> extensionRanks(const Snapshot& s, const base::Cancel& cancel) {
  auto types = index::Summarize(s, cancel);
  if (!types) return std::nullopt;
  std::unordered_map<std::string, int> out;
  const size_t n = std::min(types->size(), treemapPalette().size());
  for (size_t i = 0; i < n; ++i) out.emplace((*types)[i].Extension, int(i));
  return out;
}

// --- Dominant extensions ---

namespace {

struct unit {
  size_t block;
  ID first, last;
  uint64_t weight;
};

struct unitPlanner {
  const Snapshot& s;
  const base::Cancel& cancel;
  uint64_t chunk;
  std::vector<tileKey> blocks;
  std::vector<unit> units;

  uint64_t weight(ID id) const {
    const index::Node& n = s.Nodes[id];
    return n.IsDir() ? uint64_t(n.Files) + n.Dirs + 1 : 1;
  }

  bool split(ID folder, size_t block, const std::unordered_set<ID>* exclude) {
    const index::Node* nodes = s.Nodes.data();
    std::optional<unit> run;
    auto close = [&] {
      if (run) units.push_back(*run);
      run.reset();
    };
    uint64_t k = 0;
    for (ID c = nodes[folder].FirstChild; c != NoID && s.valid(c); c = nodes[c].NextSibling, ++k) {
      if (k % 4096 == 0 && cancel.cancelled()) return false;
      if (exclude != nullptr && exclude->contains(c)) {
        close();
        continue;
      }
      const uint64_t wc = weight(c);
      if (wc > chunk && nodes[c].FirstChild != NoID) {
        close();
        if (!split(c, block, nullptr)) return false;
        continue;
      }
      if (!run) run = unit{block, c, c, 0};
      run->last = c;
      run->weight += wc;
      if (run->weight >= chunk) close();
    }
    close();
    return true;
  }

  bool plan(const std::vector<Branch>& level) {
    std::unordered_set<ID> own;
    for (const Branch& b : level) {
      if (!b.Other) own.insert(b.ID);
    }
    for (const Branch& b : level) {
      if (!s.valid(b.ID)) continue;
      if (b.Other) {
        blocks.push_back({b.ID, true});
        if (!split(b.ID, blocks.size() - 1, &own)) return false;
      } else if (!b.Children.empty()) {
        if (!plan(b.Children)) return false;
      } else if (s.Nodes[b.ID].IsDir()) {
        blocks.push_back({b.ID, false});
        const uint64_t wb = weight(b.ID);
        if (wb > chunk && s.Nodes[b.ID].FirstChild != NoID) {
          if (!split(b.ID, blocks.size() - 1, nullptr)) return false;
        } else {
          units.push_back({blocks.size() - 1, b.ID, b.ID, wb});
        }
      }
    }
    return true;
  }
};

using extBytes = std::vector<std::pair<std::string, uint64_t>>;

}  // namespace

dominantMap dominantExtensions(const base::Cancel& cancel, const Snapshot& s, const std::vector<Branch>& branches,
                               bool allocated) {
  if (s.Nodes.empty() || cancel.cancelled()) return {};
  const int workers = std::max(1, (base::processors() - 1) / 2);
  const index::Node& top = s.Nodes[0];
  const uint64_t chunk = std::max<uint64_t>(4096, (uint64_t(top.Files) + top.Dirs) / (8 * uint64_t(workers)));
  unitPlanner p{s, cancel, chunk, {}, {}};
  if (!p.plan(branches)) return {};
  std::stable_sort(p.units.begin(), p.units.end(), [](const unit& x, const unit& y) { return x.weight > y.weight; });

  std::vector<extBytes> results(p.units.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::unordered_map<std::string, uint64_t> tally;
    std::unordered_map<std::string, std::string> lowered;
    for (;;) {
      const size_t u = next.fetch_add(1);
      if (u >= p.units.size() || cancel.cancelled()) return;
      const unit& un = p.units[u];
      for (ID sib = un.first; sib != NoID && s.valid(sib); sib = s.Nodes[sib].NextSibling) {
        const auto st = s.Visit(cancel, sib, [&](ID id) -> index::Status {
          const index::Node& n = s.Nodes[id];
          if (n.IsDir()) return {};
          const std::string_view raw = index::fastExt(s.NameView(id));
          auto it = lowered.find(std::string(raw));
          if (it == lowered.end()) it = lowered.emplace(std::string(raw), base::toLower(raw)).first;
          tally[it->second] += allocated ? n.Allocated : n.Size;
          return {};
        });
        if (!st || sib == un.last) break;
      }
      results[u].assign(tally.begin(), tally.end());
      tally.clear();
    }
  };
  const size_t tasks = std::min(std::max<size_t>(p.units.size(), 1), size_t(workers));
  {
    std::vector<std::jthread> pool;
    for (size_t i = 1; i < tasks; ++i) pool.emplace_back(work);
    work();
  }
  if (cancel.cancelled()) return {};

  std::vector<std::map<std::string, uint64_t>> perBlock(p.blocks.size());
  for (size_t u = 0; u < p.units.size(); ++u) {
    for (auto& [ext, bytes] : results[u]) perBlock[p.units[u].block][ext] += bytes;
  }
  dominantMap out;
  for (size_t b = 0; b < p.blocks.size(); ++b) {
    const std::string* best = nullptr;
    uint64_t most = 0;
    // The map runs in byte order, so the first of equal totals stays.
    for (const auto& [ext, bytes] : perBlock[b]) {
      if (bytes > most) best = &ext, most = bytes;
    }
    out[p.blocks[b]] = best == nullptr || best->empty() ? std::string(index::noExtension) : *best;
  }
  return out;
}

}  // namespace ostrel::desktop
