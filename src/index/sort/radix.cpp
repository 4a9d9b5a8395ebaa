// The numeric radix sort and what every radix sort shares: the worker rule,
// the worker split and the scratch-list pools.

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "base/cpu.h"
#include "index/sort/sort.h"
#include "index/sort/internal.h"

namespace ostrel::index {

namespace {

// A thread-safe cache of lists. It hands out the smallest kept list that is
// large enough, and keeps at most budget bytes of capacity, so that a burst
// of big sorts does not pin memory for good.
template <class L>
class Pool {
 public:
  Pool(size_t maxEntries, size_t budgetBytes) : maxEntries_(maxEntries), budget_(budgetBytes) {}

  // Returns an empty list when n is 0 or nothing kept is large enough. A reused list still has the
  // size and content of its last use, so the caller must set its size. best == lists_.size() means
  // none found yet.
  L take(size_t n) {
    if (n == 0) return L();
    std::lock_guard lock(mu_);
    size_t best = lists_.size();
    for (size_t i = 0; i < lists_.size(); ++i) {
      size_t cap = lists_[i].capacity();
      if (cap >= n && (best == lists_.size() || cap < lists_[best].capacity())) best = i;
    }
    if (best == lists_.size()) return L();
    L l = std::move(lists_[best]);
    lists_[best] = std::move(lists_.back());
    lists_.pop_back();
    bytes_ -= l.capacity() * sizeof(typename L::value_type);
    return l;
  }

  // A list that is refused is not moved from: it stays with the caller and is freed there. The
  // capacity is measured now, so a list that grew while it was out is counted at its new size.
  void give(L&& l) {
    const size_t cap = l.capacity();
    if (cap == 0 || cap > maxEntries_) return;
    const size_t b = cap * sizeof(typename L::value_type);
    std::lock_guard lock(mu_);
    if (bytes_ + b > budget_) return;
    bytes_ += b;
    lists_.push_back(std::move(l));
  }

 private:
  std::mutex mu_;
  std::vector<L> lists_;
  // Capacity in bytes of the lists now in lists_, guarded by mu_. Lists handed out are not
  // counted, so take and give must use the same formula.
  size_t bytes_ = 0;
  const size_t maxEntries_;
  const size_t budget_;
};

// 64 MiB for each pool that uses it. With four such pools and the 16 MiB of keyedPool, kept lists
// can hold at most 272 MiB.
constexpr size_t poolBudget = size_t(64) << 20;

Pool<Uint32List>& u32Pool() {
  static Pool<Uint32List> p(sortPoolMaxEntries, poolBudget);
  return p;
}
Pool<Uint64List>& u64Pool() {
  static Pool<Uint64List> p(sortPoolMaxEntries, poolBudget);
  return p;
}
Pool<IDList>& idPool() {
  static Pool<IDList> p(sortPoolMaxEntries, poolBudget);
  return p;
}
Pool<WordKeyList>& wordPool() {
  static Pool<WordKeyList> p(sortPoolMaxEntries, poolBudget);
  return p;
}
Pool<KeyedIDList>& keyedPool() {
  static Pool<KeyedIDList> p(16384, size_t(16) << 20);
  return p;
}

// Lists whose elements are left as they are: capacity is reused, content unspecified.
template <class L>
L sized(Pool<L>& pool, size_t n) {
  L l = pool.take(n);
  l.resize(n);
  return l;
}

// Copies src into dst with the radix workers of n entries.
void parallelCopy(ID* dst, const ID* src, size_t n) {
  sortdetail::forRanges(n, sortWorkers(n), [&](int, size_t lo, size_t hi) {
    if (hi > lo) std::memcpy(dst + lo, src + lo, (hi - lo) * sizeof(ID));
  });
}

}  // namespace

Uint32List GetUint32s(size_t n) {
  Uint32List l = u32Pool().take(n);
  l.assign(n, 0);
  return l;
}
void PutUint32s(Uint32List&& list) { u32Pool().give(std::move(list)); }
Uint64List getUint64s(size_t n) { return sized(u64Pool(), n); }
void putUint64s(Uint64List&& list) { u64Pool().give(std::move(list)); }
IDList getIDs(size_t n) { return sized(idPool(), n); }
void putIDs(IDList&& list) { idPool().give(std::move(list)); }
WordKeyList getWordKeys(size_t n) { return sized(wordPool(), n); }
void putWordKeys(WordKeyList&& list) { wordPool().give(std::move(list)); }
KeyedIDList getKeyedIDs(size_t n) { return sized(keyedPool(), n); }
void putKeyedIDs(KeyedIDList&& list) { keyedPool().give(std::move(list)); }

int sortWorkers(size_t n) {
  // Rounds down: a list of two and a half shares gets two workers, and one shorter than two shares
  // is sorted on the calling thread alone.
  size_t w = std::max<size_t>(1, n / sortEntriesPerWorker);
  return int(std::min<size_t>(w, size_t(base::processors())));
}

// rangeStart divides by the worker count, hence the floor of 1. fn must accept empty ranges: n = 2
// with 4 workers gives [0,0), [0,1), [1,1) and [1,2).
void runSortWorkers(size_t n, int workers, const std::function<void(int, size_t, size_t)>& fn) {
  sortdetail::forRanges(n, std::max(1, workers), fn);
}

// Each packed entry holds key bits above idBits and its ID below, so one sort of plain 64-bit
// values orders by key, then by ID. varying must have a 1 wherever two entries differ, or a needed
// pass is skipped. packed doubles as a pass buffer and is overwritten; ids is written only at the
// end, so a cancel during the passes leaves it as it was.
Status sortPackedNumeric(const base::Cancel& cancel, std::span<ID> ids, std::span<uint64_t> packed, int idBits,
                         uint64_t varying) {
  const size_t n = ids.size();
  const int w = sortWorkers(n);
  sortdetail::U32Lease counts(GetUint32s(size_t(2048) * size_t(w)));
  sortdetail::U64Lease other(getUint64s(n));
  uint64_t* src = packed.data();
  uint64_t* dst = other.data();
  for (int shift = 0; shift < 64; shift += 11) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    if (((varying >> shift) & 0x7FF) == 0) continue;
    sortdetail::countingPass<2048>(
        n, w, counts.data(), [&](size_t i) { return uint32_t(src[i] >> shift) & 0x7FF; },
        [&](size_t i, uint32_t p) { dst[p] = src[i]; });
    std::swap(src, dst);
  }
  const uint64_t idMask = idBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << idBits) - 1;
  ID* out = ids.data();
  sortdetail::forRanges(n, w, [&](int, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) out[i] = ID(src[i] & idMask);
  });
  return cancel.check();
}

namespace sortdetail {

Status finishNumeric(const base::Cancel& cancel, std::span<ID> ids, Uint64List& keys,
                     std::span<const NumericSummary> sums) {
  const size_t n = ids.size();
  // The worker count comes from sums, not from sortWorkers, so that the ranges here are exactly
  // those the summaries were made for.
  const int w = int(sums.size());
  ID* in = ids.data();
  uint64_t* k = keys.data();

  uint64_t varyKey = 0;
  uint32_t varyID = 0, maxID = 0;
  bool ordered = true;
  for (int v = 0; v < w; ++v) {
    const size_t lo = rangeStart(n, w, v), hi = rangeStart(n, w, v + 1);
    // An empty range has a default summary whose firstKey of 0 is no real key; using it would add
    // false bits to varyKey.
    if (lo == hi) continue;
    const NumericSummary& s = sums[size_t(v)];
    varyKey |= s.diff | (s.firstKey ^ k[0]);
    varyID |= s.diffID | (in[lo] ^ in[0]);
    maxID = std::max(maxID, s.maxID);
    // Each worker checked only inside its range, so the step across the boundary is tested here.
    ordered = ordered && s.ordered && (lo == 0 || in[lo] >= in[lo - 1]);
  }

  const int top = varyKey == 0 ? -1 : 63 - std::countl_zero(varyKey);
  const int idBits = int(std::bit_width(maxID));
  // The key needs top + 1 bits and the ID idBits, and both must fit in 64. Keys that vary up to
  // bit 39 with a maxID of 1000000 (20 bits) take 60 bits and are packed. When all keys are equal,
  // top is -1 and the IDs alone are sorted.
  if (top + idBits < 64) {
    // Bits above top are equal in every key, so the masked key orders as the
    // key does and leaves room for the ID below it. top may be 63 (no ID
    // bits): the mask is then all ones, not 1 << 64.
    const uint64_t mask = top < 0 ? 0 : (top >= 63 ? ~uint64_t(0) : (uint64_t(1) << (top + 1)) - 1);
    forRanges(n, w, [&](int, size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) k[i] = ((k[i] & mask) << idBits) | in[i];
    });
    return sortPackedNumeric(cancel, ids, std::span<uint64_t>(k, n), idBits,
                             ((varyKey & mask) << idBits) | varyID);
  }

  struct Digit {
    bool id;
    int shift;
  };
  Digit digits[12];
  int count = 0;
  // The passes are stable, so equal keys keep ascending IDs without ID passes if the list came in
  // that order.
  if (!ordered) {
    for (int s = 0; s < 32; s += 11)
      if (((varyID >> s) & 0x7FF) != 0) digits[count++] = {true, s};
  }
  for (int s = 0; s < 64; s += 11)
    if (((varyKey >> s) & 0x7FF) != 0) digits[count++] = {false, s};
  if (count == 0) return cancel.check();

  U32Lease counts(GetUint32s(size_t(2048) * size_t(w)));
  IDLease scratch(getIDs(n));
  U64Lease spare(getUint64s(n));
  ID* srcI = in;
  ID* dstI = scratch.data();
  uint64_t* srcK = k;
  uint64_t* dstK = spare.data();
  for (int d = 0; d < count; ++d) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    const int shift = digits[d].shift;
    const bool last = d == count - 1;
    // An ID digit is never the last one here. Packing fails only when top is 32 or more, as idBits
    // is at most 32, so a key digit always follows and the keys must move along.
    if (digits[d].id) {
      countingPass<2048>(
          n, w, counts.data(), [&](size_t i) { return (srcI[i] >> shift) & 0x7FF; },
          [&](size_t i, uint32_t p) {
            dstI[p] = srcI[i];
            dstK[p] = srcK[i];
          });
    } else if (last) {
      countingPass<2048>(
          n, w, counts.data(), [&](size_t i) { return uint32_t(srcK[i] >> shift) & 0x7FF; },
          [&](size_t i, uint32_t p) { dstI[p] = srcI[i]; });
    } else {
      countingPass<2048>(
          n, w, counts.data(), [&](size_t i) { return uint32_t(srcK[i] >> shift) & 0x7FF; },
          [&](size_t i, uint32_t p) {
            dstI[p] = srcI[i];
            dstK[p] = srcK[i];
          });
    }
    std::swap(srcI, dstI);
    std::swap(srcK, dstK);
  }
  // After an odd number of passes the sorted IDs are in scratch and must be copied back.
  if (srcI != in) parallelCopy(in, srcI, n);
  return cancel.check();
}

}  // namespace sortdetail

// Sorts ascending, equal keys by ascending ID. key may be called from several workers at once.
Status sortNumeric(const base::Cancel& cancel, std::span<ID> ids, const SortKeyFunc& key) {
  return sortdetail::sortNumericWith(cancel, ids, [&key](ID id) { return key(id); });
}

// Runs on the calling thread with no way to cancel. key is called once per entry, before the sort,
// so the comparator reads only stored keys. Equal keys go by ascending ID even when desc is set:
// IDs 9 and 4 with one key come out as 4, 9.
void sortIDsByKey(std::span<ID> ids, bool desc, const SortKeyFunc& key) {
  const size_t n = ids.size();
  if (n < 2) return;
  sortdetail::KeyedLease list(getKeyedIDs(n));
  keyedID* e = list.data();
  for (size_t i = 0; i < n; ++i) e[i] = {key(ids[i]), ids[i], false};
  std::sort(e, e + n, [desc](const keyedID& a, const keyedID& b) {
    if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
    return a.id < b.id;
  });
  for (size_t i = 0; i < n; ++i) ids[i] = e[i].id;
}

}  // namespace ostrel::index
