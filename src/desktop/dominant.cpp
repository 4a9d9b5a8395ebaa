#include "desktop/dominant.h"

#include <algorithm>
#include <atomic>
#include <memory>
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

// Walking a large scan waits on memory: every step needs a node and then its
// name, both far apart. Each worker therefore keeps a number of child lists
// going at once and fetches the next node and name of one while it serves the
// others. That visits the same entries as the pre-order walk of each unit as
// long as every listed child names its list's folder as parent; a worker that
// meets one that does not says so, and the units are walked the plain way.
constexpr size_t listsAtOnce = 32;

// Totals of one worker by block and extension number.
struct workerTally {
  std::unordered_map<uint64_t, uint64_t> bytes;
  std::vector<std::string> keys;
};

struct walker {
  const Snapshot& s;
  const std::vector<unit>& units;
  std::atomic<size_t>& next;
  const base::Cancel& cancel;
  const bool allocated;
  workerTally& out;
  bool broken = false;

  std::unordered_map<std::string_view, uint32_t> byRaw;
  std::unordered_map<std::string, uint32_t> byKey;
  uint64_t lastKey = 0;
  uint64_t* lastBytes = nullptr;

  // A child list, or a unit's run of siblings (top) walked from first through last.
  struct list {
    ID cur = NoID, parent = NoID, last = NoID;
    uint32_t block = 0;
    bool top = false;
  };
  std::vector<list> pending;

  struct slot {
    list l;
    // A file whose name was fetched on the previous round.
    const char* name = nullptr;
    uint32_t nameLength = 0;
    uint64_t bytes = 0;
    bool counted = true;
  };

  uint32_t extId(std::string_view raw) {
    if (auto it = byRaw.find(raw); it != byRaw.end()) return it->second;
    auto [it, fresh] = byKey.try_emplace(base::toLower(raw), uint32_t(out.keys.size()));
    if (fresh) out.keys.push_back(it->first);
    byRaw.emplace(raw, it->second);
    return it->second;
  }

  void count(slot& w) {
    if (w.counted) return;
    w.counted = true;
    const uint64_t key = uint64_t(w.l.block) << 32 | extId(index::fastExt(std::string_view(w.name, w.nameLength)));
    if (key != lastKey || lastBytes == nullptr) {
      lastKey = key;
      lastBytes = &out.bytes[key];
    }
    *lastBytes += w.bytes;
  }

  // The next list to walk; false when there is none.
  bool take(slot& w) {
    for (;;) {
      if (!pending.empty()) {
        w.l = pending.back();
        pending.pop_back();
      } else {
        const size_t u = next.fetch_add(1);
        if (u >= units.size()) return false;
        w.l = list{units[u].first, NoID, units[u].last, uint32_t(units[u].block), true};
        if (w.l.cur == NoID || !s.valid(w.l.cur)) continue;
      }
      __builtin_prefetch(&s.Nodes[w.l.cur]);
      return true;
    }
  }

  // One entry of the slot's list; false when the list is done.
  bool step(slot& w) {
    const index::Node* nodes = s.Nodes.data();
    const index::Node& n = nodes[w.l.cur];
    if (!w.l.top && n.Parent != w.l.parent) broken = true;
    if (!n.IsDir()) {
      w.name = n.NameLength == 0 ? "" : s.Names.data() + n.NameOffset;
      w.nameLength = n.NameLength;
      w.bytes = allocated ? n.Allocated : n.Size;
      w.counted = false;
      __builtin_prefetch(w.name);
    }
    if (n.FirstChild != NoID) {
      pending.push_back(list{n.FirstChild, w.l.cur, NoID, w.l.block, false});
      __builtin_prefetch(&nodes[n.FirstChild]);
    }
    if (w.l.top && w.l.cur == w.l.last) return false;
    const ID sib = n.NextSibling;
    if (sib == NoID || (w.l.top && !s.valid(sib))) return false;
    w.l.cur = sib;
    __builtin_prefetch(&nodes[sib]);
    return true;
  }

  // A unit is taken only when this worker is short of lists, so that no
  // worker holds back units that others could walk.
  void run() {
    std::vector<slot> slots;
    slots.reserve(listsAtOnce);
    uint64_t rounds = 0;
    for (;;) {
      if ((rounds++ & 255) == 0 && (cancel.cancelled() || broken)) return;
      while (slots.size() < listsAtOnce && (!pending.empty() || slots.size() < listsAtOnce / 8)) {
        slots.emplace_back();
        if (!take(slots.back())) {
          slots.pop_back();
          break;
        }
      }
      if (slots.empty()) return;
      for (size_t i = 0; i < slots.size();) {
        slot& w = slots[i];
        count(w);
        if (step(w)) {
          ++i;
          continue;
        }
        count(w);
        if ((!pending.empty() || slots.size() <= listsAtOnce / 8) && take(w)) {
          ++i;
          continue;
        }
        std::swap(w, slots.back());
        slots.pop_back();
      }
    }
  }
};

// The plain pre-order walk of every unit, one after another.
void walkPlainly(const Snapshot& s, const std::vector<unit>& units, std::atomic<size_t>& next,
                 const base::Cancel& cancel, bool allocated, workerTally& out) {
  std::unordered_map<std::string, uint32_t> byKey;
  std::unordered_map<std::string, std::string> lowered;
  for (;;) {
    const size_t u = next.fetch_add(1);
    if (u >= units.size() || cancel.cancelled()) return;
    const unit& un = units[u];
    for (ID sib = un.first; sib != NoID && s.valid(sib); sib = s.Nodes[sib].NextSibling) {
      const auto st = s.Visit(cancel, sib, [&](ID id) -> index::Status {
        const index::Node& n = s.Nodes[id];
        if (n.IsDir()) return {};
        const std::string_view raw = index::fastExt(s.NameView(id));
        auto it = lowered.find(std::string(raw));
        if (it == lowered.end()) it = lowered.emplace(std::string(raw), base::toLower(raw)).first;
        auto [k, fresh] = byKey.try_emplace(it->second, uint32_t(out.keys.size()));
        if (fresh) out.keys.push_back(it->second);
        out.bytes[uint64_t(un.block) << 32 | k->second] += allocated ? n.Allocated : n.Size;
        return {};
      });
      if (!st || sib == un.last) break;
    }
  }
}

// With every file's extension numbered and child lists that follow the
// parent fields, what a tile holds can be read in array order. Each folder
// gets a tag: the block its children's files count in (0 for none). Tiles and
// expanded folders are tagged first (a folder with an Other tile passes that
// tile on to its children; those with tiles of their own carry their own
// tags); every other folder takes its parent's tag; each file counts its bytes
// in its own tag, or else its parent's, under its extension number.
constexpr uint16_t unknownTag = 0xFFFF;
constexpr size_t maxTaggedBlocks = 0xFFF0;

struct tilePlan {
  const Snapshot& s;
  std::vector<tileKey> blocks;
  std::vector<std::pair<ID, uint16_t>> tags;

  // Tags the tiles of level, the children of folder; otherTag gets the tag
  // of folder's Other tile (0 when it has none). False when refused.
  bool plan(const std::vector<Branch>& level, ID folder, uint16_t& otherTag) {
    otherTag = 0;
    for (const Branch& b : level) {
      if (!s.valid(b.ID)) continue;
      if (blocks.size() >= maxTaggedBlocks) return false;
      if (b.Other) {
        if (otherTag != 0 || b.ID != folder) return false;
        blocks.push_back({b.ID, true});
        otherTag = uint16_t(blocks.size());
      } else if (!b.Children.empty()) {
        uint16_t inner = 0;
        if (!plan(b.Children, b.ID, inner)) return false;
        tags.emplace_back(b.ID, inner);
      } else if (s.Nodes[b.ID].IsDir()) {
        blocks.push_back({b.ID, false});
        tags.emplace_back(b.ID, uint16_t(blocks.size()));
      } else {
        tags.emplace_back(b.ID, 0);
      }
    }
    return true;
  }

  bool planTop(const std::vector<Branch>& level) {
    ID folder = NoID;
    for (const Branch& b : level) {
      if (b.Other && s.valid(b.ID)) folder = b.ID;
    }
    uint16_t otherTag = 0;
    if (!plan(level, folder, otherTag)) return false;
    if (otherTag != 0) tags.emplace_back(folder, otherTag);
    return true;
  }
};

// One worker's totals: the first numbers densely by block, the rest by
// (block, number), and files without a number by (block, name key).
struct taggedTally {
  size_t dense = 0;
  std::vector<uint64_t> first;
  std::unordered_map<uint64_t, uint64_t> rest;
  std::unordered_map<uint64_t, uint64_t> named;
  std::unordered_map<std::string, uint32_t> keyIds;
  std::vector<std::string> keys;
};

// The bytes of each block by extension; nullopt when cancelled, when an
// entry is tagged twice or when a folder's parent chain does not end.
std::optional<std::vector<std::map<std::string, uint64_t>>> countTagged(const base::Cancel& cancel,
                                                                        const Snapshot& s,
                                                                        const index::NumberedTypes& nt,
                                                                        const tilePlan& tp, bool allocated,
                                                                        int workers) {
  const size_t count = s.Nodes.size();
  const index::Node* nodes = s.Nodes.data();
  constexpr size_t piece = 65536;
  const size_t pieces = (count + piece - 1) / piece;
  std::unique_ptr<uint16_t[]> tag(new uint16_t[count]);
  base::forEachPiece(pieces, size_t(workers), [&](size_t, size_t p) {
    const size_t from = p * piece, to = std::min(count, from + piece);
    std::fill(tag.get() + from, tag.get() + to, unknownTag);
  });
  for (const auto& [id, t] : tp.tags) {
    if (tag[id] != unknownTag) return std::nullopt;
    tag[id] = t;
  }

  // Folders come in array order, where parents mostly come first, so most
  // find their parent's tag already known; the others climb to the first
  // folder that is known and settle the folders on the way. Workers may settle
  // the same folder at once, always to the same tag.
  const std::vector<ID>& folders = nt.Folders;
  constexpr size_t folderPiece = 16384;
  std::atomic<bool> endless{false};
  base::forEachPiece((folders.size() + folderPiece - 1) / folderPiece, size_t(workers), [&](size_t, size_t p) {
    if (endless || cancel.cancelled()) return;
    const size_t from = p * folderPiece, to = std::min(folders.size(), from + folderPiece);
    auto at = [&](ID id) { return std::atomic_ref<uint16_t>(tag[id]); };
    std::vector<ID> chain;
    constexpr size_t ahead = 16, near = 4;
    for (size_t f = from; f < to; ++f) {
      if (f + ahead < to) __builtin_prefetch(&nodes[folders[f + ahead]].Parent);
      if (f + near < to) {
        const ID q = nodes[folders[f + near]].Parent;
        if (q < count) __builtin_prefetch(&tag[q]);
      }
      ID j = folders[f];
      if (at(j).load(std::memory_order_relaxed) != unknownTag) continue;
      uint16_t t = 0;
      chain.clear();
      for (;;) {
        const index::Node& n = nodes[j];
        if ((n.Flags & index::FlagRemoved) != 0 || n.Parent >= count) break;
        chain.push_back(j);
        if (chain.size() > size_t(index::maxParentWalk)) {
          endless = true;
          return;
        }
        j = n.Parent;
        if (const uint16_t k = at(j).load(std::memory_order_relaxed); k != unknownTag) {
          t = k;
          break;
        }
      }
      for (const ID c : chain) at(c).store(t, std::memory_order_relaxed);
    }
  });
  if (endless || cancel.cancelled()) return std::nullopt;

  const size_t nBlocks = tp.blocks.size();
  const size_t dense = std::min(nt.Types.size(), std::max<size_t>(1, (size_t(1) << 17) / std::max<size_t>(nBlocks, 1)));
  std::vector<taggedTally> tallies(static_cast<size_t>(workers));
  base::forEachPiece(pieces, size_t(workers), [&](size_t w, size_t p) {
    if (cancel.cancelled()) return;
    taggedTally& t = tallies[w];
    if (t.first.empty()) {
      t.dense = dense;
      t.first.assign(nBlocks * dense, 0);
    }
    const uint16_t* of = nt.Of.data();
    const size_t from = p * piece, to = std::min(count, from + piece);
    constexpr size_t ahead = 8;
    for (size_t i = from; i < to; ++i) {
      if (i + ahead < to) {
        const ID q = nodes[i + ahead].Parent;
        if (q < count) __builtin_prefetch(&tag[q]);
      }
      const index::Node& n = nodes[i];
      if (n.IsDir() || (n.Flags & index::FlagRemoved) != 0) continue;
      uint16_t b = tag[i];
      if (b == unknownTag) {
        if (n.Parent >= count) continue;
        b = tag[n.Parent];
      }
      if (b == 0 || b == unknownTag) continue;
      const uint64_t bytes = allocated ? n.Allocated : n.Size;
      const uint16_t num = of[i];
      if (num < dense) {
        t.first[size_t(b - 1) * dense + num] += bytes;
      } else if (num != index::NoNumber) {
        t.rest[uint64_t(b - 1) << 16 | num] += bytes;
      } else {
        std::string key = index::extensionKey(index::fastExt(s.NameView(ID(i))));
        auto [it, fresh] = t.keyIds.try_emplace(std::move(key), uint32_t(t.keys.size()));
        if (fresh) t.keys.push_back(it->first);
        t.named[uint64_t(b - 1) << 32 | it->second] += bytes;
      }
    }
  });
  if (cancel.cancelled()) return std::nullopt;

  std::vector<uint64_t> first(nBlocks * dense, 0);
  for (const taggedTally& t : tallies) {
    for (size_t k = 0; k < t.first.size(); ++k) first[k] += t.first[k];
  }
  std::vector<std::map<std::string, uint64_t>> perBlock(nBlocks);
  for (size_t b = 0; b < nBlocks; ++b) {
    for (size_t k = 0; k < dense; ++k) {
      if (const uint64_t v = first[b * dense + k]; v != 0) perBlock[b].emplace(nt.Types[k].Extension, v);
    }
  }
  for (const taggedTally& t : tallies) {
    for (const auto& [key, bytes] : t.rest) perBlock[key >> 16][nt.Types[key & 0xFFFF].Extension] += bytes;
    for (const auto& [key, bytes] : t.named) perBlock[key >> 32][t.keys[key & 0xFFFFFFFF]] += bytes;
  }
  return perBlock;
}

// The tile each block stands for, given its bytes by extension.
dominantMap pickDominant(const std::vector<tileKey>& blocks, const std::vector<std::map<std::string, uint64_t>>& perBlock) {
  dominantMap out;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::string* best = nullptr;
    uint64_t most = 0;
    // The map runs in byte order, so the first of equal totals stays.
    for (const auto& [ext, bytes] : perBlock[b]) {
      if (bytes > most) best = &ext, most = bytes;
    }
    out[blocks[b]] = best == nullptr || best->empty() ? std::string(index::noExtension) : *best;
  }
  return out;
}

}  // namespace

dominantMap dominantExtensions(const base::Cancel& cancel, const Snapshot& s, const std::vector<Branch>& branches,
                               bool allocated, bool plainWalk, const index::NumberedTypes* numbered) {
  if (s.Nodes.empty() || cancel.cancelled()) return {};
  const int workers = std::max(1, (base::processors() - 1) / 2);
  if (!plainWalk && numbered != nullptr && numbered->describes(s) && numbered->ListsFollowParents) {
    tilePlan tp{s, {}, {}};
    if (tp.planTop(branches)) {
      if (auto perBlock = countTagged(cancel, s, *numbered, tp, allocated, workers)) {
        return pickDominant(tp.blocks, *perBlock);
      }
    }
    if (cancel.cancelled()) return {};
  }
  const index::Node& top = s.Nodes[0];
  const uint64_t chunk = std::max<uint64_t>(4096, (uint64_t(top.Files) + top.Dirs) / (8 * uint64_t(workers)));
  unitPlanner p{s, cancel, chunk, {}, {}};
  if (!p.plan(branches)) return {};
  std::stable_sort(p.units.begin(), p.units.end(), [](const unit& x, const unit& y) { return x.weight > y.weight; });

  const size_t tasks = std::min(std::max<size_t>(p.units.size(), 1), size_t(workers));
  std::vector<workerTally> tallies(tasks);
  std::atomic<bool> broken{plainWalk};
  std::atomic<size_t> next{0};
  if (!plainWalk) base::forkJoin(tasks, [&](size_t w) {
    walker k{s, p.units, next, cancel, allocated, tallies[w], false, {}, {}, 0, nullptr, {}};
    k.run();
    if (k.broken) broken = true;
  });
  if (broken && !cancel.cancelled()) {
    tallies.assign(tasks, workerTally{});
    next = 0;
    base::forkJoin(tasks, [&](size_t w) { walkPlainly(s, p.units, next, cancel, allocated, tallies[w]); });
  }
  if (cancel.cancelled()) return {};

  std::vector<std::map<std::string, uint64_t>> perBlock(p.blocks.size());
  for (const workerTally& t : tallies) {
    for (const auto& [key, bytes] : t.bytes) perBlock[key >> 32][t.keys[key & 0xFFFFFFFF]] += bytes;
  }
  return pickDominant(p.blocks, perBlock);
}

}  // namespace ostrel::desktop
