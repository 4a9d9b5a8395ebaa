#include "desktop/dominant.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <unordered_set>

#include "base/cpu.h"
#include "base/unicode.h"
#include "base/parallel.h"
#include "desktop/contrast.h"
#include "index/analysis/summary.h"
#include "index/analysis/summarize.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;
using treemap::Branch;

std::unordered_map<std::string, int> paletteRanks(const std::vector<index::FileType>& types) {
  std::unordered_map<std::string, int> out;
  const size_t n = std::min(types.size(), treemapPalette().size());
  for (size_t i = 0; i < n; ++i) out.emplace(types[i].Extension, int(i));
  return out;
}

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
  base::forkJoin(tasks, [&](size_t) { work(); });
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
