/*
 * Checks the parts beneath the index's list sorts: splitting work among workers, pooled scratch
 * lists, the radix sort by 64-bit key and the comparison sort. The larger numeric tests compare
 * with std::sort by key and then ID, the order required whether or not key and ID share one word.
 * Processor counts are overridden within a scope, so the number of workers doesn't hang on the
 * machine running the tests. After a cancellation midway the list may be in any order, but it must
 * still hold the same elements.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "index/sort/sort.h"
#include "index/sort/internal.h"

namespace ostrel::index {
namespace {

// The count is n / 65536 rounded down, at least 1 and at most the number of processors. 200,000
// entries give 3 even on 64 processors, while 10,000,000 would give 152 and are cut to 1, 8 or 64.
TEST(SortWorkers, OnePer65536EntriesUpToTheProcessors) {
  struct Case {
    size_t n;
    int procs, want;
  } cases[] = {{0, 15, 1},       {131071, 15, 1}, {131072, 15, 2},       {200000, 64, 3},
               {10'000'000, 8, 8}, {10'000'000, 1, 1}, {10'000'000, 64, 64}};
  for (const auto& c : cases) {
    base::ProcessorsForTesting p(c.procs);
    EXPECT_EQ(sortWorkers(c.n), c.want) << c.n << " on " << c.procs;
  }
}

TEST(SortWorkers, ParallelRangesCoverTheListOnce) {
  struct Case {
    size_t n;
    int w;
  } cases[] = {{10, 3}, {2, 5}, {0, 4}, {1'000'003, 7}};
  for (const auto& c : cases) {
    std::mutex mu;
    // No range can be {1, 0}, as its start lies past its end, so a worker that is never called
    // shows up. Workers with nothing to do must be called too: 2 entries among 5 workers give 0-0,
    // 0-0, 0-1, 1-1 and 1-2.
    std::vector<std::pair<size_t, size_t>> seen(size_t(c.w), {1, 0});
    // Atomic, so overlapping ranges are counted as 2 instead of racing on a plain int.
    std::vector<std::atomic<int>> hits(c.n);
    runSortWorkers(c.n, c.w, [&](int v, size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) hits[i].fetch_add(1);
      std::lock_guard lock(mu);
      seen[size_t(v)] = {lo, hi};
    });
    for (int v = 0; v < c.w; ++v) {
      EXPECT_EQ(seen[size_t(v)].first, c.n * size_t(v) / size_t(c.w));
      EXPECT_EQ(seen[size_t(v)].second, c.n * size_t(v + 1) / size_t(c.w));
    }
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i].load(), 1);
  }
}

TEST(SortPools, Uint32ListsAreZeroWhenHandedOut) {
  for (size_t n : {16, 1000, 5000}) {
    Uint32List dirty = GetUint32s(n);
    // Non-zero words go back to the pool, so a recycled list handed out without clearing is
    // noticed.
    std::fill(dirty.begin(), dirty.end(), 0xDEADBEEF);
    PutUint32s(std::move(dirty));
    // The first request has the returned list's length and the others are shorter, so a larger
    // used list could serve them. Each list is filled with 7 before it goes back, which keeps the
    // pool dirty for the next round.
    for (size_t m : {n, n / 2, size_t(3)}) {
      Uint32List l = GetUint32s(m);
      ASSERT_EQ(l.size(), m);
      EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](uint32_t x) { return x == 0; })) << n << " then " << m;
      std::fill(l.begin(), l.end(), 7u);
      PutUint32s(std::move(l));
    }
  }
  EXPECT_EQ(getIDs(123).size(), 123u);
  EXPECT_EQ(getWordKeys(0).size(), 0u);
}

// Sorts ids by the given keys with sortNumeric and checks the reference order
// (key ascending, then ID).
void expectNumeric(std::vector<ID> ids, const std::vector<uint64_t>& keyOfID) {
  // Copied first because sortNumeric works in place. Keys are looked up by ID, so each ID must be
  // below keyOfID.size().
  std::vector<ID> want = ids;
  std::sort(want.begin(), want.end(), [&](ID a, ID b) {
    return keyOfID[a] != keyOfID[b] ? keyOfID[a] < keyOfID[b] : a < b;
  });
  ASSERT_TRUE(sortNumeric({}, ids, [&](ID id) { return keyOfID[id]; }));
  EXPECT_EQ(ids, want);
}

TEST(SortNumeric, PackedAndUnpackedPaths) {
  std::mt19937_64 rng(11);
  // The largest ID, 5999, takes 13 bits. Keys below 1000 take 10 bits, so both fit in one 64-bit
  // word; keys varying up to bit 61 would need 62 + 13 bits.
  const size_t n = 6000;
  std::vector<ID> shuffled(n);
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<ID> ordered(n);
  std::iota(ordered.begin(), ordered.end(), 0);
  struct Case {
    const char* what;
    std::function<uint64_t(size_t)> key;
  } cases[] = {
      {"all keys equal: packed with an empty key mask", [](size_t) { return uint64_t(42); }},
      {"small keys: packed", [&](size_t) { return rng() % 1000; }},
      {"1.0 and 0 as doubles: bit 61 varies, unpacked",
       [&](size_t) { return rng() % 2 ? uint64_t(0x3FF0000000000000) : uint64_t(0); }},
      {"complemented: same bits vary", [&](size_t) { return rng() % 2 ? ~uint64_t(0x3FF0000000000000) : ~uint64_t(0); }},
      {"full 64-bit keys: unpacked", [&](size_t) { return rng(); }},
      {"top bit only", [&](size_t) { return (rng() % 2) << 63; }},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> keys(n);
    // Each key is drawn once and stored, because the random cases return a new value on each call,
    // and the sort and its reference must see the same keys.
    for (size_t i = 0; i < n; ++i) keys[i] = c.key(i);
    SCOPED_TRACE(c.what);
    expectNumeric(shuffled, keys);
    expectNumeric(ordered, keys);  // unpacked: no ID passes, stability keeps the order
  }
}

// Only ID 0, so no bits are left for the ID and the key mask covers all 64
// bits; the mask must not be built as 1 << 64 (caught by the sanitizers).
TEST(SortNumeric, TopBitKeyWithoutIDBits) {
  std::vector<ID> ids(5, 0);
  // The key follows the order of calls, not the ID, so equal IDs get different keys. The modulo
  // keeps the index in range however often the callback runs.
  uint64_t next = 0;
  const uint64_t keys[] = {uint64_t(1) << 63, 5, (uint64_t(1) << 63) | 7, 0, 3};
  ASSERT_TRUE(sortNumeric({}, ids, [&](ID) { return keys[next++ % 5]; }));
  EXPECT_EQ(ids, std::vector<ID>(5, 0));
}

TEST(SortNumeric, PackedWords) {
  // key part << 4 | ID
  std::vector<uint64_t> packed = {(9u << 4) | 3, (2u << 4) | 5, (9u << 4) | 1, (0u << 4) | 7};
  uint64_t varying = 0;
  // Collects the bits in which the words differ. The words are 0x93, 0x25, 0x91 and 0x07, which
  // gives 0xB6: bits 0, 3 and 6 are the same in all four.
  for (uint64_t w : packed) varying |= w ^ packed[0];
  // Starts as four zeros, so the IDs can only come from the low 4 bits of the sorted words 0x07,
  // 0x25, 0x91 and 0x93.
  std::vector<ID> ids(4);
  ASSERT_TRUE(sortPackedNumeric({}, ids, packed, 4, varying));
  EXPECT_EQ(ids, (std::vector<ID>{7, 5, 1, 3}));
}

TEST(SortNumeric, ParallelWorkersAgree) {
  const size_t n = 300000;
  std::mt19937_64 rng(12);
  std::vector<uint64_t> keys(n);
  // About a third of the keys are spread over 64 bits and the rest lie below 500, so one list has
  // both wide keys and many ties.
  for (auto& k : keys) k = rng() % 3 == 0 ? rng() : rng() % 500;
  std::vector<ID> in(n);
  std::iota(in.begin(), in.end(), 0);
  std::shuffle(in.begin(), in.end(), rng);
  std::vector<ID> want = in;
  std::sort(want.begin(), want.end(), [&](ID a, ID b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
  // For 300,000 entries sortWorkers gives 1, 3 and 4 here: with eight processors the list length
  // is the limit.
  for (int procs : {1, 3, 8}) {
    base::ProcessorsForTesting p(procs);
    std::vector<ID> got = in;
    ASSERT_TRUE(sortNumeric({}, got, [&](ID id) { return keys[id]; }));
    EXPECT_EQ(got, want) << procs;
    got = in;
    ASSERT_TRUE(sortNumeric({}, got, [&](ID id) { return keys[id] % 1000; }));
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [&](ID a, ID b) {
      return keys[a] % 1000 != keys[b] % 1000 ? keys[a] % 1000 < keys[b] % 1000 : a < b;
    })) << procs;
  }
}

TEST(SortNumeric, CancelBeforeAndDuring) {
  std::vector<ID> in(20000);
  std::iota(in.begin(), in.end(), 0);
  std::shuffle(in.begin(), in.end(), std::mt19937(1));
  {
    base::CancelSource src;
    src.cancel(base::Error("before"));
    std::vector<ID> ids = in;
    Status st = sortNumeric(src.handle(), ids, [](ID id) { return uint64_t(id) * 7919 % 1000; });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "before");
    EXPECT_EQ(ids, in);
  }
  {
    base::CancelSource src;
    size_t calls = 0;
    std::vector<ID> ids = in;
    Status st = sortNumeric(src.handle(), ids, [&](ID id) {
      if (++calls == 5000) src.cancel(base::Error("during"));
      return uint64_t(id) * 7919 % 1000;
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "during");
    EXPECT_LE(calls, 8192u);  // the key pass stops at the next 4096 boundary
    // Once the key pass has begun, the order is open; sorting shows that each ID is still there
    // exactly once.
    std::sort(ids.begin(), ids.end());
    std::vector<ID> all(in.size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(ids, all);
  }
}

// --- the comparison sort behind every cancellable sort ---

TEST(SortIntro, SortsEveryPattern) {
  std::mt19937 rng(21);
  for (size_t n : {0, 1, 2, 3, 16, 17, 129, 5000}) {
    std::vector<std::vector<int>> inputs(6, std::vector<int>(n));
    // The patterns are random, rising, falling, all equal, rising then falling, and only three
    // distinct values.
    for (size_t i = 0; i < n; ++i) {
      inputs[0][i] = int(rng());
      inputs[1][i] = int(i);
      inputs[2][i] = int(n - i);
      inputs[3][i] = 4;
      inputs[4][i] = int(std::min(i, n - i));
      inputs[5][i] = int(rng() % 3);
    }
    for (auto& v : inputs) {
      std::vector<int> want = v;
      std::sort(want.begin(), want.end());
      EXPECT_TRUE(sortdetail::introSort(v.data(), v.data() + v.size(), std::less<int>()));
      EXPECT_EQ(v, want) << n;
    }
  }
}

// Loops stay in bounds and end even when the comparator is not an order at
// all; the elements are only ever moved, never lost.
TEST(SortIntro, InconsistentComparatorStaysInBounds) {
  std::mt19937 rng(22);
  std::vector<int> v(20000);
  std::iota(v.begin(), v.end(), 0);
  uint64_t comparisons = 0;
  sortdetail::introSort(v.data(), v.data() + v.size(), [&](int, int) {
    ++comparisons;
    return rng() % 2 == 0;
  });
  std::vector<int> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> all(20000);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);
  // 64 comparisons per element is over four times log2(20000), about 14.3, yet far below the 200
  // million or so of a quadratic sort.
  EXPECT_LT(comparisons, 20000u * 64);
}

TEST(SortIntro, StopsSoonAfterCancellation) {
  std::mt19937 rng(23);
  std::vector<uint32_t> v(200000);
  for (auto& x : v) x = uint32_t(rng());
  std::multiset<uint32_t> before(v.begin(), v.end());
  base::CancelSource src;
  const base::Cancel handle = src.handle();
  uint64_t comparisons = 0, firedAt = 0;
  bool done = sortdetail::introSort(
      v.data(), v.data() + v.size(),
      [&](uint32_t a, uint32_t b) {
        // Cancelling from inside the comparator fixes the moment exactly, so the comparisons made
        // afterwards can be counted.
        if (++comparisons == 10000) {
          src.cancel();
          firedAt = comparisons;
        }
        return a < b;
      },
      &handle);
  EXPECT_FALSE(done);
  // Guards the next check: if the cancellation had never fired, firedAt would be 0 and the
  // difference would mean nothing.
  EXPECT_GT(firedAt, 0u);
  EXPECT_LE(comparisons - firedAt, 4096u);
  EXPECT_EQ(std::multiset<uint32_t>(v.begin(), v.end()), before);
}

}  // namespace
}  // namespace ostrel::index
