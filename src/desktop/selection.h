#pragma once
// What is selected in a view, as the commands ask for it: the selected IDs in
// the view's order through a cache, the top-level entries among them and
// whether all of them lie on disk. Selections can hold every row of a scan, so
// the walks up the tree memoise per folder in pooled mark arrays.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "desktop/prefs.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;

// The process-wide counter that stamps selections; any thread.
uint64_t nextSelectionStamp();

// Scratch arrays of one byte per node, shared by every task.
class markPool {
 public:
  // An array of at least n bytes, the first n zero.
  static std::vector<uint8_t> take(size_t n);
  static void put(std::vector<uint8_t> marks);
};

// One array from the pool, given back on every way out.
class pooledMarks {
 public:
  explicit pooledMarks(size_t n) : m_(markPool::take(n)) {}
  ~pooledMarks() { markPool::put(std::move(m_)); }
  pooledMarks(const pooledMarks&) = delete;
  pooledMarks& operator=(const pooledMarks&) = delete;
  uint8_t& operator[](size_t i) { return m_[i]; }

 private:
  std::vector<uint8_t> m_;
};

// The set of selected IDs of one view; every change takes a new stamp.
class viewSelection {
 public:
  bool insert(ID id);
  bool erase(ID id);
  void clear();
  bool contains(ID id) const { return ids_.contains(id); }
  size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  uint64_t stamp() const { return stamp_; }
  const std::unordered_set<ID>& ids() const { return ids_; }
  // The same members in a fresh set, so that a once huge set stops costing
  // its old capacity on every pass; each insertion is stamped.
  void remake();

 private:
  std::unordered_set<ID> ids_;
  uint64_t stamp_ = 0;
};

// What a cached list was built from.
struct selectionKey {
  int64_t n = 0;
  uint64_t sum = 0;
  uint64_t mix = 0;
  uint64_t rows = 0;
  const index::Snapshot* snap = nullptr;
  friend bool operator==(const selectionKey&, const selectionKey&) = default;
};

// Order-independent sums over the IDs.
void addToKey(selectionKey& k, ID id);

// The selected IDs of a view in the view's order, rebuilt only when the
// selection, the view's rows or the shown snapshot change.
class selectionCache {
 public:
  // Fills out with the selected IDs in the view's order, or hands over a list
  // the view owns through borrow (then out is left alone).
  using builder = std::function<void(std::vector<ID>& out, std::shared_ptr<const std::vector<ID>>& borrow)>;

  std::span<const ID> get(viewSelection& sel, uint64_t rows, const index::Snapshot* snap, const builder& build);
  static selectionKey fingerprint(const viewSelection& sel, uint64_t rows, const index::Snapshot* snap);
  // The next get rebuilds.
  void invalidate() { valid_ = false; }
  // The next get compares the selection's fingerprint before it reuses the list.
  void markStale() { checked_ = false; }
  void reset();
  // A select-all raises the peak; a single selection sets it to 1.
  void notePeak(int64_t n) { peak_ = std::max(peak_, n); }
  void setPeak(int64_t n) { peak_ = n; }

  uint64_t version() const { return version_; }
  int64_t peak() const { return peak_; }
  bool valid() const { return valid_; }
  bool borrowed() const { return borrowed_ != nullptr; }
  const selectionKey& key() const { return key_; }
  size_t capacity() const { return own_.capacity(); }

 private:
  std::vector<ID> own_;
  std::shared_ptr<const std::vector<ID>> borrowed_;
  std::span<const ID> ids_;
  selectionKey key_;
  bool valid_ = false;
  bool checked_ = false;
  uint64_t version_ = 0;
  int64_t peak_ = 0;
};

// The remembered facts of the selection in the view on screen.
struct selectionFacts {
  viewMode view = viewMode::tree;
  uint64_t version = 0;
  const index::Snapshot* snap = nullptr;
  bool allocated = false;
  bool ok = false;
  bool onDisk = false;
  uint64_t total = 0;
};

// The IDs none of whose ancestors is a selected folder, in input order: ids
// itself when nothing can be dropped, else a span of kept. A cancelled handle
// gives its error and no IDs.
base::Result<std::span<const ID>> topLevelEntries(const base::Cancel& cancel, const index::Snapshot& s,
                                                  std::span<const ID> ids, std::vector<ID>& kept);

// No ID is NTFS metadata or lies below it.
bool selectionOnDisk(const index::Snapshot& s, std::span<const ID> ids);

// What the facts of a selection hold when they are walked from the snapshot:
// whether every entry lies on disk, and the size of the top-level entries.
struct selectionTotals {
  bool onDisk = true;
  uint64_t total = 0;
};
selectionTotals totalsOf(const index::Snapshot& s, std::span<const ID> ids, bool allocated);

// Below this many IDs the walks test each ID directly.
inline constexpr size_t kMemoFrom = 64;

// The walks over a large selection wait mostly for the records of parents
// not seen yet. This asks for the record of the entry far enough ahead to
// arrive in time, and for its parent's once that record is there.
inline void prefetchBytes(const void* p) {
  // An asm statement, since the compiler's dead-code pass drops plain prefetches here.
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

inline void prefetchNode(const index::Node* p) { prefetchBytes(p); }

inline void prefetchWalk(const index::Node* nodes, size_t n, std::span<const ID> ids, size_t i) {
  constexpr size_t kAhead = 32;
  if (i + 2 * kAhead < ids.size() && ids[i + 2 * kAhead] < n) prefetchNode(&nodes[ids[i + 2 * kAhead]]);
  if (i + kAhead < ids.size() && ids[i + kAhead] < n) {
    const ID p = nodes[ids[i + kAhead]].Parent;
    if (p < n) prefetchNode(&nodes[p]);
  }
}

}  // namespace ostrel::desktop
