#include "desktop/selection.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace ostrel::desktop {

using index::FlagDir;
using index::FlagUnresolved;
using index::maxParentWalk;
using index::Snapshot;

namespace {

std::atomic<uint64_t> stampCounter{0};

struct poolState {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> free;
};

poolState& pool() {
  static poolState* p = new poolState;  // used by tasks until the process ends
  return *p;
}

// Arrays kept for reuse; more would only hold memory of past selections.
constexpr size_t kPoolKeep = 4;

}  // namespace

uint64_t nextSelectionStamp() { return stampCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

std::vector<uint8_t> markPool::take(size_t n) {
  std::vector<uint8_t> m;
  {
    std::lock_guard lock(pool().mu);
    if (!pool().free.empty()) {
      m = std::move(pool().free.back());
      pool().free.pop_back();
    }
  }
  if (m.size() >= n) {
    if (n > 0) std::memset(m.data(), 0, n);
    return m;
  }
  return std::vector<uint8_t>(n, 0);
}

void markPool::put(std::vector<uint8_t> marks) {
  if (marks.empty()) return;
  std::lock_guard lock(pool().mu);
  if (pool().free.size() < kPoolKeep) pool().free.push_back(std::move(marks));
}

bool viewSelection::insert(ID id) {
  if (!ids_.insert(id).second) return false;
  stamp_ = nextSelectionStamp();
  return true;
}

bool viewSelection::erase(ID id) {
  if (ids_.erase(id) == 0) return false;
  stamp_ = nextSelectionStamp();
  return true;
}

void viewSelection::clear() {
  if (ids_.empty()) return;
  ids_.clear();
  stamp_ = nextSelectionStamp();
}

void viewSelection::remake() {
  std::unordered_set<ID> fresh;
  fresh.reserve(ids_.size());
  for (ID id : ids_) {
    fresh.insert(id);
    stamp_ = nextSelectionStamp();
  }
  ids_.swap(fresh);
}

void addToKey(selectionKey& k, ID id) {
  const uint64_t x = uint64_t(id) + 1;
  k.sum += x * 0x9E3779B97F4A7C15ULL;
  k.mix ^= (x ^ (x >> 17)) * 0xC2B2AE3D27D4EB4FULL;
  ++k.n;
}

selectionKey selectionCache::fingerprint(const viewSelection& sel, uint64_t rows, const Snapshot* snap) {
  selectionKey k;
  for (ID id : sel.ids()) addToKey(k, id);
  k.n = int64_t(sel.size());
  k.rows = rows;
  k.snap = snap;
  return k;
}

std::span<const ID> selectionCache::get(viewSelection& sel, uint64_t rows, const Snapshot* snap,
                                        const builder& build) {
  const auto count = int64_t(sel.size());
  if (peak_ > 16384 && count <= 4096) {
    sel.remake();
    peak_ = count;
  } else {
    peak_ = std::max(peak_, count);
  }
  if (valid_) {
    const bool same = count == key_.n && rows == key_.rows && snap == key_.snap;
    if (borrowed_ || checked_) {
      if (same) {
        checked_ = true;
        return ids_;
      }
    } else {
      checked_ = true;
      if (same && fingerprint(sel, rows, snap) == key_) return ids_;
    }
  }
  if (borrowed_ || sel.empty() || own_.capacity() > std::max<size_t>(4 * size_t(count), 4096)) {
    std::vector<ID>().swap(own_);
  }
  borrowed_.reset();
  own_.clear();
  std::shared_ptr<const std::vector<ID>> borrow;
  if (build) build(own_, borrow);
  key_ = selectionKey{};
  if (borrow) {
    borrowed_ = std::move(borrow);
    ids_ = *borrowed_;
    key_.n = int64_t(ids_.size());
  } else {
    ids_ = own_;
    for (ID id : own_) addToKey(key_, id);
  }
  key_.rows = rows;
  key_.snap = snap;
  valid_ = checked_ = true;
  ++version_;
  return ids_;
}

void selectionCache::reset() {
  std::vector<ID>().swap(own_);
  borrowed_.reset();
  ids_ = {};
  key_ = selectionKey{};
  valid_ = checked_ = false;
  peak_ = 0;
  ++version_;
}

namespace {

constexpr uint8_t kSelectedFolder = 1, kOutside = 2, kInside = 4;

}  // namespace

base::Result<std::span<const ID>> topLevelEntries(const base::Cancel& cancel, const Snapshot& s,
                                                  std::span<const ID> ids, std::vector<ID>& kept) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (ids.size() < 2) return ids;
  const size_t n = s.Nodes.size();
  const index::Node* nodes = s.Nodes.data();
  bool folder = false;
  for (size_t i = 0; i < ids.size() && !folder; ++i) {
    if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    folder = ids[i] < n && nodes[ids[i]].IsDir();
  }
  if (!folder) return ids;
  pooledMarks marks(n);
  for (ID id : ids) {
    if (id < n && nodes[id].IsDir()) marks[id] = kSelectedFolder;
  }
  kept.clear();
  std::vector<ID> seen;
  for (size_t i = 0; i < ids.size(); ++i) {
    if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    prefetchWalk(nodes, n, ids, i);
    const ID id = ids[i];
    if (id >= n) {
      kept.push_back(id);
      continue;
    }
    // A chain that runs past the bound or out of the array is damaged; its
    // entry is kept rather than judged by a guess.
    seen.clear();
    uint8_t result = kOutside;
    ID cur = nodes[id].Parent;
    for (int steps = 0;; ++steps) {
      if (cur == NoID || cur >= n || steps >= maxParentWalk) break;
      const uint8_t m = marks[cur];
      if (m & kSelectedFolder) {
        result = kInside;
        break;
      }
      if (m & (kOutside | kInside)) {
        result = m & (kOutside | kInside);
        break;
      }
      seen.push_back(cur);
      cur = nodes[cur].Parent;
    }
    for (ID a : seen) marks[a] |= result;
    if (result == kOutside) kept.push_back(id);
  }
  return std::span<const ID>(kept);
}

namespace {

constexpr uint8_t kKnown = 0x80, kOffDisk = 0x02;

// The index's metadata test, with a chain longer than the bound counted as
// off disk, as the memoised walk counts it.
bool offDisk(const Snapshot& s, ID id) {
  const size_t n = s.Nodes.size();
  if (id == 0 || id >= n) return false;
  ID cur = id;
  for (int steps = 0; cur != NoID && cur != 0 && cur < n; ++steps) {
    if (steps > maxParentWalk) return true;
    const index::Node& node = s.Nodes[cur];
    if (node.Flags & FlagUnresolved) return true;
    if (node.Parent == 0) return s.IsMetadata(cur);
    cur = node.Parent;
  }
  return false;
}

}  // namespace

bool selectionOnDisk(const Snapshot& s, std::span<const ID> ids) {
  if (ids.size() < kMemoFrom) {
    for (ID id : ids) {
      if (offDisk(s, id)) return false;
    }
    return true;
  }
  const size_t n = s.Nodes.size();
  if (n == 0) return true;
  const index::Node* nodes = s.Nodes.data();
  const bool mft = s.Engine.find("MFT") != std::string::npos;
  pooledMarks marks(n);
  marks[0] = kKnown;
  // Off disk: below an off-disk folder, unresolved, or a metafile at the top.
  auto judge = [&](ID id) -> uint8_t {
    const ID parent = nodes[id].Parent;
    const bool off = (marks[parent] & kOffDisk) != 0 || (nodes[id].Flags & FlagUnresolved) != 0 ||
                     (parent == 0 && mft && index::isMetadataName(s.NameView(id)));
    return off ? uint8_t(kKnown | kOffDisk) : kKnown;
  };
  std::vector<ID> chain;
  for (size_t i = 0; i < ids.size(); ++i) {
    prefetchWalk(nodes, n, ids, i);
    const ID id = ids[i];
    if (id == 0 || id >= n) continue;
    if (marks[id] & kKnown) {
      if (marks[id] & kOffDisk) return false;
      continue;
    }
    chain.clear();
    ID cur = nodes[id].Parent;
    bool damaged = false;
    for (int steps = 0;; ++steps) {
      if (cur == NoID || cur >= n) break;  // detached: nothing above it says metadata
      if (marks[cur] & kKnown) break;
      if (steps >= maxParentWalk) {
        damaged = true;
        break;
      }
      chain.push_back(cur);
      cur = nodes[cur].Parent;
    }
    if (damaged) return false;
    if (cur == NoID || cur >= n) {
      // The topmost ancestor has no parent in the array: judge the chain on its own flags.
      for (size_t i = chain.size(); i-- > 0;) {
        const ID a = chain[i];
        const bool parentOff = i + 1 < chain.size() && (marks[chain[i + 1]] & kOffDisk) != 0;
        marks[a] = (parentOff || (nodes[a].Flags & FlagUnresolved)) ? uint8_t(kKnown | kOffDisk) : kKnown;
      }
    } else {
      for (size_t i = chain.size(); i-- > 0;) marks[chain[i]] = judge(chain[i]);
    }
    const ID parent = nodes[id].Parent;
    uint8_t own;
    if (parent == NoID || parent >= n) {
      own = (nodes[id].Flags & FlagUnresolved) ? uint8_t(kKnown | kOffDisk) : kKnown;
    } else {
      own = judge(id);
    }
    if (own & kOffDisk) return false;
    if (nodes[id].IsDir()) marks[id] = own;
  }
  return true;
}

// One walk for both facts, so that each record is read once: a node's disk
// state (known, off) and whether a selected folder lies above it (outside,
// inside) are settled together, the first time a walk passes it.
selectionTotals totalsOf(const Snapshot& s, std::span<const ID> ids, bool allocated) {
  selectionTotals t;
  const size_t n = s.Nodes.size();
  const index::Node* nodes = s.Nodes.data();
  auto sizeOf = [&](ID id) { return id < n ? (allocated ? nodes[id].Allocated : nodes[id].Size) : 0; };
  if (ids.size() < kMemoFrom || n == 0) {
    t.onDisk = selectionOnDisk(s, ids);
    std::vector<ID> kept;
    auto top = topLevelEntries(base::Cancel{}, s, ids, kept);
    if (top) {
      for (ID id : *top) t.total += sizeOf(id);
    }
    return t;
  }
  constexpr uint8_t kSel = 0x01, kOff = 0x02, kOut = 0x04, kIn = 0x08, kKnown = 0x80;
  const bool mft = s.Engine.find("MFT") != std::string::npos;
  pooledMarks marks(n);
  // Every selected entry is marked without reading its record; a node's mark
  // counts as a selected folder only once it is settled and found a folder.
  for (ID id : ids) {
    if (id < n) marks[id] = kSel;
  }
  if (!nodes[0].IsDir()) marks[0] = 0;
  marks[0] |= uint8_t(kKnown | ((marks[0] & kSel) ? 0 : kOut));
  // The marks of a node below a settled parent (NoID or beyond the array: none).
  auto settle = [&](ID id) -> uint8_t {
    const ID parent = nodes[id].Parent;
    const bool unresolved = (nodes[id].Flags & FlagUnresolved) != 0;
    const uint8_t sel = nodes[id].IsDir() ? uint8_t(marks[id] & kSel) : 0;
    if (parent >= n) return uint8_t(sel | kKnown | kOut | (unresolved ? kOff : 0));
    const uint8_t pm = marks[parent];
    const bool off = (pm & kOff) || unresolved || (parent == 0 && mft && index::isMetadataName(s.NameView(id)));
    const uint8_t above = (pm & kSel) ? kIn : uint8_t(pm & (kOut | kIn));
    return uint8_t(sel | kKnown | above | (off ? kOff : 0));
  };
  std::vector<ID> chain;
  for (size_t i = 0; i < ids.size(); ++i) {
    prefetchWalk(nodes, n, ids, i);
    const ID id = ids[i];
    if (id >= n) continue;
    if (id == 0) {
      t.total += sizeOf(0);
      continue;
    }
    uint8_t own = marks[id];
    if (!(own & kKnown)) {
      chain.clear();
      ID cur = nodes[id].Parent;
      bool damaged = false;
      // A known node has its place settled too (outside, inside, or selected).
      for (int steps = 0; cur < n && !(marks[cur] & kKnown); ++steps) {
        if (steps >= maxParentWalk) {
          damaged = true;
          break;
        }
        chain.push_back(cur);
        cur = nodes[cur].Parent;
      }
      if (damaged) {
        t.onDisk = false;  // as the walk on its own judges it
        t.total += sizeOf(id);
        continue;
      }
      for (size_t k = chain.size(); k-- > 0;) marks[chain[k]] = settle(chain[k]);
      own = settle(id);
      if (nodes[id].IsDir()) marks[id] = own;
    }
    if (own & kOff) t.onDisk = false;
    if (own & kOut) t.total += sizeOf(id);
  }
  return t;
}

}  // namespace ostrel::desktop
