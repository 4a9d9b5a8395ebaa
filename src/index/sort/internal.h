#pragma once
// Pieces shared by the sort implementations: column kinds and their keys, the
// worker split, the counting pass, pool leases and the cancellable
// comparison sort. Not for use outside the sorts.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "index/snapshot.h"
#include "index/sort/sort.h"

namespace ostrel::index::sortdetail {

// A caller broke a sort's contract; going on would write past a table.
[[noreturn]] inline void fatal(const char* msg) noexcept {
  std::fprintf(stderr, "%s\n", msg);
  std::fflush(stderr);
  std::abort();
}

// The column a Sort resolves to, with the size metric already chosen.
enum class Kind : uint8_t { Name, Size, Allocated, Files, Dirs, Modified, Share, ShareAllocated };

Kind kindOf(const index::Sort& s) noexcept;

inline double shareOf(const Node* nodes, ID id, bool allocated) noexcept {
  const Node& n = nodes[id];
  if (n.Parent == NoID) return 1.0;
  const Node& p = nodes[n.Parent];
  const uint64_t whole = allocated ? p.Allocated : p.Size;
  if (whole == 0) return 0.0;
  return double(allocated ? n.Allocated : n.Size) / double(whole);
}

template <Kind K>
inline uint64_t keyOf(const Node* nodes, ID id) noexcept {
  if constexpr (K == Kind::Size) return nodes[id].Size;
  if constexpr (K == Kind::Allocated) return nodes[id].Allocated;
  if constexpr (K == Kind::Files) return nodes[id].Files;
  if constexpr (K == Kind::Dirs) return nodes[id].Dirs;
  if constexpr (K == Kind::Modified) return nodes[id].Modified;
  if constexpr (K == Kind::Share) return std::bit_cast<uint64_t>(shareOf(nodes, id, false));
  if constexpr (K == Kind::ShareAllocated) return std::bit_cast<uint64_t>(shareOf(nodes, id, true));
  return 0;
}

// Calls f with std::integral_constant<Kind, K> for a numeric kind k.
template <class F>
decltype(auto) withNumericKind(Kind k, F&& f) {
  switch (k) {
    case Kind::Allocated: return f(std::integral_constant<Kind, Kind::Allocated>{});
    case Kind::Files: return f(std::integral_constant<Kind, Kind::Files>{});
    case Kind::Dirs: return f(std::integral_constant<Kind, Kind::Dirs>{});
    case Kind::Modified: return f(std::integral_constant<Kind, Kind::Modified>{});
    case Kind::Share: return f(std::integral_constant<Kind, Kind::Share>{});
    case Kind::ShareAllocated: return f(std::integral_constant<Kind, Kind::ShareAllocated>{});
    default: return f(std::integral_constant<Kind, Kind::Size>{});
  }
}

// Compare without the tie by ID: the column order alone (already negated for desc).
int compareKeys(const Snapshot& snap, Kind k, bool desc, ID a, ID b) noexcept;

inline int compareRef(const Snapshot& snap, Kind k, bool desc, ID a, ID b) noexcept {
  int c = compareKeys(snap, k, desc, a, b);
  if (c != 0) return c;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Runs f(worker) for workers 0..w-1, worker 0 on the calling thread, and
// joins them all. A thread that cannot be started runs its worker inline.
template <class F>
void forWorkers(int w, F&& f) {
  base::forkJoin(size_t(std::max(w, 1)), [&f](size_t v) { f(int(v)); });
}

inline size_t rangeStart(size_t n, int w, int v) noexcept {
  return size_t((unsigned __int128)n * unsigned(v) / unsigned(w));
}

// f(worker, lo, hi) over the equal ranges of runSortWorkers.
template <class F>
void forRanges(size_t n, int w, F&& f) {
  forWorkers(w, [&](int v) { f(v, rangeStart(n, w, v), rangeStart(n, w, v + 1)); });
}

// One stable counting pass over a digit of Radix values: per-worker
// histograms, offsets worker by worker inside each digit value, then a scatter
// in which every worker keeps its range's order. digit(i) is the digit of
// source entry i, move(i, pos) moves it to position pos of the destination.
template <uint32_t Radix, class Digit, class Move>
void countingPass(size_t n, int w, uint32_t* counts, Digit&& digit, Move&& move) {
  std::fill(counts, counts + size_t(Radix) * size_t(w), 0u);
  forRanges(n, w, [&](int v, size_t lo, size_t hi) {
    uint32_t* c = counts + size_t(Radix) * size_t(v);
    for (size_t i = lo; i < hi; ++i) ++c[digit(i)];
  });
  uint32_t sum = 0;
  for (uint32_t d = 0; d < Radix; ++d) {
    for (int v = 0; v < w; ++v) {
      uint32_t& c = counts[size_t(Radix) * size_t(v) + d];
      uint32_t t = c;
      c = sum;
      sum += t;
    }
  }
  forRanges(n, w, [&](int v, size_t lo, size_t hi) {
    uint32_t* c = counts + size_t(Radix) * size_t(v);
    for (size_t i = lo; i < hi; ++i) move(i, c[digit(i)]++);
  });
}

// A list from a pool that goes back on every way out.
template <class L, void (*Put)(L&&)>
struct Lease {
  L list;
  explicit Lease(L l) : list(std::move(l)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Put(std::move(list)); }
  auto* data() noexcept { return list.data(); }
};
using U32Lease = Lease<Uint32List, PutUint32s>;
using U64Lease = Lease<Uint64List, putUint64s>;
using IDLease = Lease<IDList, putIDs>;
using WordLease = Lease<WordKeyList, putWordKeys>;
using KeyedLease = Lease<KeyedIDList, putKeyedIDs>;

// Counts comparisons and looks at the handle every 4096th; once it has fired,
// stopped() is true and the sort unwinds instead of going on.
class CancelTick {
 public:
  explicit CancelTick(const base::Cancel* c) : cancel_(c) {}
  bool tick() noexcept {
    if (cancel_ && (++count_ & 4095) == 0 && cancel_->cancelled()) stopped_ = true;
    return stopped_;
  }
  bool stopped() const noexcept { return stopped_; }

 private:
  const base::Cancel* cancel_;
  uint64_t count_ = 0;
  bool stopped_ = false;
};

// Introsort whose loops are bounded by index checks, whatever the comparator
// says, and which stops early once its CancelTick has fired. Returns false
// when it stopped; the range then holds the same elements in some order.
template <class T, class Less>
class IntroSorter {
 public:
  IntroSorter(Less less, CancelTick& tick) : less_(std::move(less)), tick_(tick) {}

  bool run(T* first, T* last) {
    size_t n = size_t(last - first);
    if (n < 2) return true;
    loop(first, last, 2 * std::bit_width(n));
    return !tick_.stopped();
  }

 private:
  bool lt(const T& a, const T& b) {
    if (tick_.tick()) return false;
    return less_(a, b);
  }

  void loop(T* first, T* last, int depth) {
    while (last - first > 16) {
      if (tick_.stopped()) return;
      if (depth-- == 0) {
        heapSort(first, last);
        return;
      }
      T* mid = first + (last - first) / 2;
      if (last - first > 128) {
        size_t s = size_t(last - first) / 8;
        median3(first, first + s, first + 2 * s);
        median3(mid - s, mid, mid + s);
        median3(last - 1 - 2 * s, last - 1 - s, last - 1);
        median3(first + s, mid, last - 1 - s);
      } else {
        median3(first, mid, last - 1);
      }
      std::swap(*first, *mid);
      T* p = partition(first, last);
      if (p - first < last - (p + 1)) {
        loop(first, p, depth);
        first = p + 1;
      } else {
        loop(p + 1, last, depth);
        last = p;
      }
    }
    insertion(first, last);
  }

  // Leaves the median of *a, *b, *c in *b.
  void median3(T* a, T* b, T* c) {
    if (lt(*b, *a)) std::swap(*a, *b);
    if (lt(*c, *b)) {
      std::swap(*b, *c);
      if (lt(*b, *a)) std::swap(*a, *b);
    }
  }

  // Pivot at *first; returns its final place.
  T* partition(T* first, T* last) {
    T* i = first;
    T* j = last;
    for (;;) {
      do ++i;
      while (i < last && lt(*i, *first));
      do --j;
      while (j > first && lt(*first, *j));
      if (i >= j || tick_.stopped()) break;
      std::swap(*i, *j);
    }
    if (j < first) j = first;
    std::swap(*first, *j);
    return j;
  }

  void insertion(T* first, T* last) {
    for (T* i = first + 1; i < last; ++i) {
      if (tick_.stopped()) return;
      T v = std::move(*i);
      T* j = i;
      while (j > first && lt(v, *(j - 1))) {
        *j = std::move(*(j - 1));
        --j;
      }
      *j = std::move(v);
    }
  }

  void sift(T* a, size_t root, size_t n) {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= n) return;
      if (child + 1 < n && lt(a[child], a[child + 1])) ++child;
      if (!lt(a[root], a[child])) return;
      std::swap(a[root], a[child]);
      root = child;
    }
  }

  void heapSort(T* first, T* last) {
    size_t n = size_t(last - first);
    for (size_t i = n / 2; i-- > 0;) {
      if (tick_.stopped()) return;
      sift(first, i, n);
    }
    for (size_t end = n; end > 1; --end) {
      if (tick_.stopped()) return;
      std::swap(first[0], first[end - 1]);
      sift(first, 0, end - 1);
    }
  }

  Less less_;
  CancelTick& tick_;
};

// Sorts [first, last) by less; with a handle, stops once it fires (false).
template <class T, class Less>
bool introSort(T* first, T* last, Less less, const base::Cancel* cancel = nullptr) {
  CancelTick tick(cancel);
  return IntroSorter<T, Less>(std::move(less), tick).run(first, last);
}

// The 8 bytes of the lower-case form of name at offset, big-endian, 0 past
// the end; longer reports whether the form goes on past offset + 8. buf is
// scratch for names holding a byte of 0x80 or above before offset + 8.
uint64_t nameKeyAt(std::string_view name, size_t offset, std::string& buf, bool& longer);

// Whether bytes [0, n) of s are all below 0x80 (n <= s.size()).
bool asciiPrefix(std::string_view s, size_t n) noexcept;

enum class KeyedResult { Sorted, Cancelled, NotPlain };
// The keyed name sort from byte off. With check, it first makes sure that
// every name holds off leading bytes, all ASCII (NotPlain otherwise, ids
// untouched), looking at the handle every 4096 entries while it does.
KeyedResult keyedNames(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, bool desc, size_t off,
                       bool check);

// The cancellable comparison sort in the order of Snapshot::Compare.
Status sortCompare(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s);
// The radix name sort of SortContext's long lists.
Status sortNames(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s);
// Sorts names that agree in their first offset bytes by what follows.
Status sortNameTie(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, int offset,
                   const index::Sort& s);

// What one worker of the numeric key pass learns about its range.
struct NumericSummary {
  uint64_t diff = 0;      // OR of (key ^ first key)
  uint64_t firstKey = 0;
  uint32_t diffID = 0;    // OR of (ID ^ first ID)
  uint32_t maxID = 0;
  bool ordered = true;    // IDs never decrease
};

// Everything of sortNumeric after the key pass: keys[i] is the key of ids[i]
// and sums[v] the summary of worker v's range.
Status finishNumeric(const base::Cancel& cancel, std::span<ID> ids, Uint64List& keys,
                     std::span<const NumericSummary> sums);

struct NoPrefetch {
  void operator()(const ID*, size_t, size_t) const noexcept {}
};

// Prefetches what the key of entries a little ahead of position i reads: the
// key pass walks the node array in list order, that is at random.
template <Kind K>
struct NodePrefetch {
  const Node* nodes;
  void operator()(const ID* ids, size_t i, size_t hi) const noexcept {
    if (i + 16 < hi) __builtin_prefetch(nodes + ids[i + 16]);
    if constexpr (K == Kind::Share || K == Kind::ShareAllocated) {
      if (i + 8 < hi) {
        const ID p = nodes[ids[i + 8]].Parent;
        if (p != NoID) __builtin_prefetch(nodes + p);
      }
    }
  }
};

// sortNumeric with a key function known at compile time; flip is XORed into
// every key (all ones for a descending sort).
template <class KeyFn, class Prefetch = NoPrefetch>
Status sortNumericWith(const base::Cancel& cancel, std::span<ID> ids, KeyFn&& keyFn, uint64_t flip = 0,
                       Prefetch prefetch = {}) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  const size_t n = ids.size();
  if (n < 2) return {};
  U64Lease keys(getUint64s(n));
  const int w = sortWorkers(n);
  auto sums = std::vector<NumericSummary>(size_t(w));
  uint64_t* k = keys.data();
  const ID* in = ids.data();
  forRanges(n, w, [&](int v, size_t lo, size_t hi) {
    if (lo == hi) return;
    NumericSummary s;
    const ID firstID = in[lo];
    uint64_t diff = 0;
    uint32_t diffID = 0, maxID = 0;
    bool ordered = true;
    ID prev = firstID;
    for (size_t i = lo; i < hi; ++i) {
      if ((i & 4095) == 0 && cancel.cancelled()) return;
      prefetch(in, i, hi);
      const ID id = in[i];
      const uint64_t key = keyFn(id) ^ flip;
      k[i] = key;
      if (i == lo) s.firstKey = key;
      diff |= key ^ s.firstKey;
      diffID |= id ^ firstID;
      maxID = std::max(maxID, id);
      ordered &= id >= prev;
      prev = id;
    }
    s.diff = diff;
    s.diffID = diffID;
    s.maxID = maxID;
    s.ordered = ordered;
    sums[size_t(v)] = s;
  });
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  return finishNumeric(cancel, ids, keys.list, sums);
}

}  // namespace ostrel::index::sortdetail
