// Rank sorts: entries grouped by a small rank, counted rather than compared,
// each group then in the order of a column Sort.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/cpu.h"
#include "index/sort/sort.h"
#include "index/sort/internal.h"

namespace ostrel::index {

using namespace sortdetail;

namespace {

// Budget for the counting tables of all workers together, 8 MiB. With 65,536 buckets one table of
// 4-byte counters takes 256 KiB, so at most 32 workers get one. A single table is still used when
// it alone is larger.
constexpr uint64_t counterBytes = 0x800000;

// The bucket count is 64-bit because maxRank + 1 can reach 2^32. For 10,000 entries up to 20,000
// buckets are counted; beyond that, clearing and scanning empty buckets would outweigh the
// entries.
inline bool countingFits(uint64_t buckets, size_t n) { return buckets <= std::max<uint64_t>(4096, 2 * uint64_t(n)); }

inline uint32_t checkedRank(uint32_t r, uint32_t maxRank) {
  if (r > maxRank) [[unlikely]] {
    // The counting tables have no place for it: a caller's error, never a write past them.
    char msg[80];
    std::snprintf(msg, sizeof msg, "rank sort: rank %u above maxRank %u", r, maxRank);
    fatal(msg);
  }
  return r;
}

// Fills the group list for 0 or 1 entries, which need no sort: empty, or one group of 1. A null
// groups means that the caller does not want the lengths.
void smallGroups(size_t n, std::vector<uint32_t>* groups) {
  if (!groups) return;
  groups->clear();
  if (n == 1) groups->push_back(1);
}

// The counting sort. rankAt(i) is the rank of the entry at position i; store
// receives the effective rank of every position.
template <class RankAt>
Status sortRanked(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, RankAt&& rankAt,
                  uint32_t maxRank, bool descRank, uint32_t* store, const index::Sort& s,
                  std::vector<uint32_t>* groups) {
  const size_t n = ids.size();
  const uint64_t buckets = uint64_t(maxRank) + 1;
  const size_t c = std::min({size_t(base::processors()), std::max<size_t>(1, n / sortEntriesPerWorker),
                             size_t(std::max<uint64_t>(1, counterBytes / (4 * buckets)))});
  const int cw = int(c);
  // One table per worker, laid end to end. The pool hands out zeroed lists, which the bare
  // increments below rely on.
  U32Lease counts(GetUint32s(size_t(buckets) * c));
  uint32_t* cnt = counts.data();
  ID* in = ids.data();

  forRanges(n, cw, [&](int v, size_t lo, size_t hi) {
    uint32_t* mine = cnt + size_t(buckets) * size_t(v);
    for (size_t i = lo; i < hi; ++i) {
      if ((i & 4095) == 0 && cancel.cancelled()) return;
      uint32_t r = checkedRank(rankAt(i), maxRank);
      // Mirrors the rank so that one ascending pass serves both directions: with maxRank 5, rank 5
      // goes to bucket 0. Only the groups change order; inside a group s alone decides.
      if (descRank) r = maxRank - r;
      // store may be the very array that rankAt reads, as in SortByRankValues. That works because
      // each position is read before it is overwritten, and by one worker only.
      store[i] = r;
      ++mine[r];
    }
  });
  if (cancel.cancelled()) return std::unexpected(cancel.err());

  U32Lease starts(GetUint32s(size_t(buckets) + 1));
  uint32_t* start = starts.data();
  uint32_t sum = 0;
  // Turns counts into first output slots, bucket by bucket and worker by worker within a bucket.
  // If two workers counted 2 and 1 for rank 0, then 1 and 3 for rank 1, their slots start at 0 and
  // 2, then at 3 and 4, and start[1] is 3.
  for (uint64_t r = 0; r < buckets; ++r) {
    start[r] = sum;
    for (size_t v = 0; v < c; ++v) {
      uint32_t& x = cnt[size_t(buckets) * v + r];
      uint32_t t = x;
      x = sum;
      sum += t;
    }
  }
  // End mark, so that the last bucket's length is also start[r + 1] - start[r].
  start[buckets] = uint32_t(n);

  {
    IDLease scratch(getIDs(n));
    ID* out = scratch.data();
    // Must split the list exactly as the counting pass did: each worker's slots are reserved for
    // the entries it counted itself. The slots are disjoint, so no locking is needed.
    forRanges(n, cw, [&](int v, size_t lo, size_t hi) {
      uint32_t* mine = cnt + size_t(buckets) * size_t(v);
      for (size_t i = lo; i < hi; ++i) {
        if ((i & 4095) == 0 && cancel.cancelled()) return;
        out[mine[store[i]]++] = in[i];
      }
    });
    // A scatter cut short leaves holes; the input is kept whole instead.
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    // No cancellation check here, since stopping halfway would leave some IDs twice and others
    // lost.
    forRanges(n, sortWorkers(n), [&](int, size_t lo, size_t hi) {
      if (hi > lo) std::memcpy(in + lo, out + lo, (hi - lo) * sizeof(ID));
    });
  }

  // Groups can differ widely in size, so buckets are handed out 64 at a time as workers come free.
  // The counter only shares out numbers, hence the relaxed order.
  std::atomic<uint64_t> next{0};
  forWorkers(sortWorkers(n), [&](int) {
    for (;;) {
      const uint64_t first = next.fetch_add(64, std::memory_order_relaxed);
      if (first >= buckets) return;
      if (cancel.cancelled()) return;
      const uint64_t last = std::min(buckets, first + 64);
      for (uint64_t r = first; r < last; ++r) {
        const size_t len = start[r + 1] - start[r];
        // The status is dropped because a worker cannot return it; the cancel.check() at the end
        // reports a cancellation.
        if (len >= 2) (void)snap.SortContext(cancel, ids.subspan(start[r], len), s);
      }
    }
  });

  if (groups && !cancel.cancelled()) {
    groups->clear();
    for (uint64_t r = 0; r < buckets; ++r) {
      if ((r & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      const uint32_t len = start[r + 1] - start[r];
      if (len > 0) groups->push_back(len);
    }
  }
  return cancel.check();
}

}  // namespace

Status Snapshot::SortByRankGroups(const base::Cancel& cancel, std::span<ID> ids, const RankFunc& rank,
                                  uint32_t maxRank, bool descRank, const index::Sort& s,
                                  std::vector<uint32_t>* groups) const {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  const size_t n = ids.size();
  if (n < 2) {
    smallGroups(n, groups);
    return {};
  }
  if (countingFits(uint64_t(maxRank) + 1, n)) {
    U32Lease store(GetUint32s(n));
    return sortRanked(*this, cancel, ids, [&](size_t i) { return rank(ids[i]); }, maxRank, descRank, store.data(),
                      s, groups);
  }
  // Inverting all 64 bits reverses the order: rank 0 gets the largest key, rank 1 the one just
  // below it.
  const SortKeyFunc key = [&rank, maxRank, descRank](ID id) {
    const uint64_t r = checkedRank(rank(id), maxRank);
    return descRank ? ~r : r;
  };
  Status st = SortByKeys(cancel, ids, key, {}, &s);
  if (!st) return st;
  if (groups) {
    groups->clear();
    // Group lengths are read back from the sorted list, so rank must give the same answer as
    // during the sort. Ranks 7, 7, 2 give lengths 2 and 1.
    uint32_t run = 0, prev = 0;
    for (size_t i = 0; i < n; ++i) {
      if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      const uint32_t r = rank(ids[i]);
      if (i > 0 && r != prev) {
        groups->push_back(run);
        run = 0;
      }
      prev = r;
      ++run;
    }
    // No change of rank closes the last run; with n at least 2 it is never empty.
    groups->push_back(run);
  }
  return cancel.check();
}

// ranks[i] belongs to ids[i] as passed in. The counting path overwrites ranks with the effective
// ranks, still in input order, so the caller must not expect them to follow the sorted ids.
Status Snapshot::SortByRankValues(const base::Cancel& cancel, std::span<ID> ids, std::span<uint32_t> ranks,
                                  uint32_t maxRank, bool descRank, const index::Sort& s,
                                  std::vector<uint32_t>* groups) const {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (ranks.size() != ids.size()) fatal("SortByRankValues: one rank per entry");
  const size_t n = ids.size();
  if (n < 2) {
    smallGroups(n, groups);
    return {};
  }
  if (!countingFits(uint64_t(maxRank) + 1, n)) {
    std::unordered_map<ID, uint32_t> byID;
    byID.reserve(n);
    // Positions change while sorting, so the other path needs the rank by ID. The map is complete
    // before the sort starts and is only read from then on.
    for (size_t i = 0; i < n; ++i) byID[ids[i]] = ranks[i];
    return SortByRankGroups(
        cancel, ids, [&byID](ID id) { return byID.find(id)->second; }, maxRank, descRank, s, groups);
  }
  uint32_t* r = ranks.data();
  return sortRanked(*this, cancel, ids, [r](size_t i) { return r[i]; }, maxRank, descRank, r, s, groups);
}

}  // namespace ostrel::index
