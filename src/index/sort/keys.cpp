// The word-key radix sort: 128-bit caller keys, 8-bit digits, equal keys by
// ID or in the reference order of a tie Sort.

#include <algorithm>
#include <cstring>

#include "index/sort/sort.h"
#include "index/sort/internal.h"

namespace ostrel::index {

using namespace sortdetail;

namespace {

// Keys sort ascending; tie->Desc turns only the order inside runs of equal keys. Both key
// functions are called once per entry and may run on several workers at once, so they must allow
// concurrent calls.
Status sortWordKeysFrom(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, const SortKeyFunc& key,
                        const SortKeyFunc& second, const index::Sort* tie) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  const size_t n = ids.size();
  if (n < 2) return {};
  WordLease words(getWordKeys(n));
  const int w = sortWorkers(n);
  ID* in = ids.data();
  wordKey* wk = words.data();

  forRanges(n, w, [&](int, size_t lo, size_t hi) {
    for (size_t b = lo; b < hi; b += 4096) {
      if (cancel.cancelled()) return;
      const size_t e = std::min(hi, b + 4096);
      // Without second, one half of each key is 0 throughout, so it never varies and gets no pass.
      if (second) {
        for (size_t i = b; i < e; ++i) wk[i] = {key(in[i]), second(in[i])};
      } else {
        for (size_t i = b; i < e; ++i) wk[i] = {key(in[i]), 0};
      }
    }
  });
  // A cancelled worker leaves part of wk unwritten, so this check must come before anything reads
  // the keys.
  if (cancel.cancelled()) return std::unexpected(cancel.err());

  // A byte that is 0 in a mask is the same in every entry and needs no pass. Keys 0x0105 and
  // 0x0205 give the mask 0x0300, so only the digit at shift 8 is sorted.
  uint64_t varyLo = 0, varyHi = 0;
  uint32_t varyID = 0;
  bool ordered = true;
  for (size_t i = 1; i < n; ++i) {
    varyLo |= wk[i].lo ^ wk[0].lo;
    varyHi |= wk[i].hi ^ wk[0].hi;
    varyID |= in[i] ^ in[0];
    ordered = ordered && in[i] >= in[i - 1];
  }

  struct Digit {
    uint8_t what;  // 0 ID, 1 lo, 2 hi
    uint8_t shift;
  };
  Digit digits[20];
  int count = 0;
  // Stable passes keep the input order of equal keys, so IDs that already ascend need no pass of
  // their own. The ID digits go first because the last digit sorted weighs most. With a tie Sort,
  // the tie pass sets this order instead.
  if (!tie && !ordered) {
    for (int s = 0; s < 32; s += 8)
      if (((varyID >> s) & 0xFF) != 0) digits[count++] = {0, uint8_t(s)};
  }
  for (int s = 0; s < 64; s += 8)
    if (((varyLo >> s) & 0xFF) != 0) digits[count++] = {1, uint8_t(s)};
  for (int s = 0; s < 64; s += 8)
    if (((varyHi >> s) & 0xFF) != 0) digits[count++] = {2, uint8_t(s)};

  // The leases live until the tie pass is done: the sorted keys may be in spare.
  U32Lease counts(GetUint32s(count > 0 ? size_t(256) * size_t(w) : 0));
  IDLease scratch(getIDs(count > 0 ? n : 0));
  WordLease spare(getWordKeys(count > 0 ? n : 0));
  const wordKey* sorted = wk;
  if (count > 0) {
    ID* srcI = in;
    ID* dstI = scratch.data();
    wordKey* srcK = wk;
    wordKey* dstK = spare.data();
    for (int d = 0; d < count; ++d) {
      if (cancel.cancelled()) return std::unexpected(cancel.err());
      const int shift = digits[d].shift;
      const uint8_t what = digits[d].what;
      auto digit = [&](size_t i) -> uint32_t {
        if (what == 0) return (srcI[i] >> shift) & 0xFF;
        return uint32_t((what == 1 ? srcK[i].lo : srcK[i].hi) >> shift) & 0xFF;
      };
      // Nothing reads the keys after the last pass unless a tie pass follows, so they are not
      // moved.
      if (d == count - 1 && !tie) {
        countingPass<256>(n, w, counts.data(), digit, [&](size_t i, uint32_t p) { dstI[p] = srcI[i]; });
      } else {
        countingPass<256>(n, w, counts.data(), digit, [&](size_t i, uint32_t p) {
          dstI[p] = srcI[i];
          dstK[p] = srcK[i];
        });
      }
      std::swap(srcI, dstI);
      std::swap(srcK, dstK);
    }
    if (srcI != in) {
      forRanges(n, w, [&](int, size_t lo, size_t hi) {
        if (hi > lo) std::memcpy(in + lo, srcI + lo, (hi - lo) * sizeof(ID));
      });
    }
    sorted = srcK;
  }
  if (!tie) return cancel.check();

  auto same = [sorted](size_t a, size_t b) { return sorted[a].hi == sorted[b].hi && sorted[a].lo == sorted[b].lo; };
  std::vector<size_t> bounds(size_t(w) + 1);
  bounds[0] = 0;
  bounds[size_t(w)] = n;
  // Moves each bound to the end of the run it falls in, so that no run is split between two
  // workers. With n = 10, w = 2 and entries 3 to 7 equal, the bound goes from 5 to 8. A long run
  // can leave later workers an empty range.
  for (int j = 1; j < w; ++j) {
    size_t b = std::max(rangeStart(n, w, j), bounds[size_t(j) - 1]);
    while (b > 0 && b < n && same(b, b - 1)) {
      if ((b & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      ++b;
    }
    bounds[size_t(j)] = b;
  }
  const Kind k = kindOf(*tie);
  const bool desc = tie->Desc;
  forWorkers(w, [&](int j) {
    const size_t hi = bounds[size_t(j) + 1];
    size_t pos = bounds[size_t(j)], checked = pos;
    while (pos < hi) {
      if (pos - checked >= 4096) {
        if (cancel.cancelled()) return;
        checked = pos;
      }
      size_t end = pos + 1;
      while (end < hi && same(pos, end)) ++end;
      const size_t len = end - pos;
      // std::sort cannot be cancelled, so it gets only runs shorter than 4096. The status dropped
      // here loses no cancel: the check after the join reports it.
      if (len >= 4096) {
        (void)sortCompare(snap, cancel, std::span<ID>(in + pos, len), *tie);
      } else if (len >= 2) {
        std::sort(in + pos, in + end, [&](ID a, ID b) { return compareRef(snap, k, desc, a, b) < 0; });
      }
      pos = end;
    }
  });
  return cancel.check();
}

}  // namespace

Status Snapshot::SortByKeys(const base::Cancel& cancel, std::span<ID> ids, const SortKeyFunc& key,
                            const SortKeyFunc& second, const index::Sort* tie) const {
  return sortWordKeysFrom(*this, cancel, ids, key, second, tie);
}

}  // namespace ostrel::index
