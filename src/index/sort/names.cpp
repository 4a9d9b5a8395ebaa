// The name radix sort: a radix sort on 8-byte slices of the lower-case names,
// one slice at a time, recursing into runs of equal slices.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "index/sort/sort.h"
#include "index/sort/internal.h"

namespace ostrel::index {

using namespace sortdetail;

namespace {

// One level of the name sort.
struct Level {
  // keys[i] is the slice of ids[i], and spare takes the scattered keys of a pass. A sub-level gets
  // the part of both at its run's own positions, so workers on different runs never share a slot.
  uint64_t* keys;
  uint64_t* spare;
  uint32_t* counts;  // 2048 per worker
  // Count of leading lower-case bytes already known to be equal in all names of this level.
  size_t offset;
  int workers;
};

struct Span {
  size_t start, end;
};

Status sortNameChunks(const Snapshot& snap, const base::Cancel& cancel, ID* ids, ID* scratch, size_t n, Level lv,
                      const index::Sort& s) {
  // Complementing the keys reverses the name order alone; IDs are not part of the key and stay
  // ascending among equal names.
  const uint64_t flip = s.Desc ? ~uint64_t(0) : 0;
  const Node* nodes = snap.Nodes.data();
  const char* names = snap.Names.data();
  uint64_t vary = 0;
  bool ended = true;
  for (;;) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    // Caps the recursion: at most eight slices, at offsets 0 to 56, are sorted by radix.
    if (lv.offset >= 64) return sortNameTie(snap, cancel, std::span<ID>(ids, n), int(lv.offset), s);

    struct Part {
      uint64_t diff = 0;
      uint64_t first = 0;
      bool ended = true;
      bool used = false;
    };
    std::vector<Part> parts(size_t(lv.workers));
    forRanges(n, lv.workers, [&](int v, size_t lo, size_t hi) {
      if (lo == hi) return;
      std::string buf;
      Part p;
      p.used = true;
      uint64_t diff = 0;
      bool allEnded = true;
      for (size_t i = lo; i < hi; ++i) {
        if ((i & 4095) == 0 && cancel.cancelled()) return;
        // The list walks the nodes and names at random: fetch ahead.
        if (i + 16 < hi) __builtin_prefetch(nodes + ids[i + 16]);
        if (names && i + 8 < hi) __builtin_prefetch(names + nodes[ids[i + 8]].NameOffset);
        bool longer;
        const uint64_t key = nameKeyAt(snap.NameView(ids[i]), lv.offset, buf, longer) ^ flip;
        lv.keys[i] = key;
        if (i == lo) p.first = key;
        diff |= key ^ p.first;
        allEnded = allEnded && !longer;
      }
      p.diff = diff;
      p.ended = allEnded;
      parts[size_t(v)] = p;
    });
    if (cancel.cancelled()) return std::unexpected(cancel.err());

    vary = 0;
    ended = true;
    for (const Part& p : parts) {
      if (!p.used) continue;
      // The XOR with keys[0] catches differences between ranges. If worker 0 sees only slice A and
      // worker 1 only slice B, both diffs are 0, yet A ^ B is not. Unused parts are skipped
      // because their first is no real key.
      vary |= p.diff | (p.first ^ lv.keys[0]);
      ended = ended && p.ended;
    }
    if (vary != 0) break;
    if (ended) {
      // Every name ends within this key and all keys are equal: one name
      // repeated, in ID order whatever the direction.
      std::sort(ids, ids + n);
      return cancel.check();
    }
    // All names share this slice and at least one goes on, so the next slice is read without
    // moving any entry.
    lv.offset += 8;
  }

  ID* srcI = ids;
  ID* dstI = scratch;
  uint64_t* srcK = lv.keys;
  uint64_t* dstK = lv.spare;
  for (int shift = 0; shift < 64; shift += 11) {
    if (((vary >> shift) & 0x7FF) == 0) continue;
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    countingPass<2048>(
        n, lv.workers, lv.counts, [&](size_t i) { return uint32_t(srcK[i] >> shift) & 0x7FF; },
        [&](size_t i, uint32_t p) {
          dstI[p] = srcI[i];
          dstK[p] = srcK[i];
        });
    std::swap(srcI, dstI);
    std::swap(srcK, dstK);
  }
  // The run sorts below work on ids in place and use scratch as free space, so the IDs must be
  // back first. The keys may stay in either buffer.
  if (srcI != ids) {
    forRanges(n, lv.workers, [&](int, size_t lo, size_t hi) {
      if (hi > lo) std::memcpy(ids + lo, srcI + lo, (hi - lo) * sizeof(ID));
    });
  }
  uint64_t* keys = srcK;
  uint64_t* spare = dstK;

  std::vector<Span> spans;
  spans.reserve(n / 4096 + 1);
  for (size_t k = 0; k < n;) {
    // A span takes at least 4096 entries where that many are left, then grows to the end of its
    // last run, so one worker gets the whole run. If entries 4000 to 4999 are equal, the first
    // span is [0, 5000) and the next starts at 5000.
    size_t j = std::min(k + 4096, n);
    while (j < n && keys[j] == keys[j - 1]) ++j;
    spans.push_back({k, j});
    k = j;
  }

  std::atomic<size_t> next{0};
  const size_t deeper = lv.offset + 8;
  // A key whose last byte is past the end of the name (0, complemented when
  // descending) covers the whole name: its run is one name repeated.
  const uint64_t endByte = s.Desc ? 0xFF : 0;
  forWorkers(lv.workers, [&](int v) {
    for (;;) {
      // Relaxed order is enough: the counter only hands out indexes, and spans is complete before
      // the workers start.
      const size_t si = next.fetch_add(1, std::memory_order_relaxed);
      if (si >= spans.size()) return;
      if (cancel.cancelled()) return;
      for (size_t j = spans[si].start; j < spans[si].end;) {
        size_t i = j + 1;
        while (i < spans[si].end && keys[i] == keys[j]) ++i;
        const size_t len = i - j;
        if (len >= 2 && (keys[j] & 0xFF) == endByte) {
          std::sort(ids + j, ids + i);
        } else if (len >= 2048 && !ended) {
          // This level has finished with its counts, so worker v's block can be reused, and one
          // block is all a single-worker sub-level needs. The sub-level overwrites keys[j..i),
          // which this loop does not read again.
          Level sub{keys + j, spare + j, lv.counts + size_t(2048) * size_t(v), deeper, 1};
          (void)sortNameChunks(snap, cancel, ids + j, scratch + j, len, sub, s);
        } else if (len >= 2) {
          (void)sortNameTie(snap, cancel, std::span<ID>(ids + j, len), int(deeper), s);
        }
        j = i;
      }
    }
  });
  return cancel.check();
}

}  // namespace

namespace sortdetail {

Status sortNames(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s) {
  const size_t n = ids.size();
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (n < 2) return {};
  const int w = sortWorkers(n);
  IDLease scratch(getIDs(n));
  U64Lease keys(getUint64s(n));
  U64Lease spare(getUint64s(n));
  U32Lease counts(GetUint32s(size_t(2048) * size_t(w)));
  Level lv{keys.data(), spare.data(), counts.data(), 0, w};
  return sortNameChunks(snap, cancel, ids.data(), scratch.data(), n, lv, s);
}

Status sortNameTie(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, int offset,
                   const index::Sort& s) {
  const size_t off = size_t(std::max(offset, 0));
  if (ids.size() >= 12) {
    // The keyed sort checks the names while it reads them for their keys.
    switch (keyedNames(snap, cancel, ids, s.Desc, off, true)) {
      case KeyedResult::Sorted: return cancel.check();
      case KeyedResult::Cancelled: return std::unexpected(cancel.err());
      case KeyedResult::NotPlain: return sortCompare(snap, cancel, ids, s);
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string_view name = snap.NameView(ids[i]);
    // Cutting at off is right only where lower-casing keeps the byte length, as it does for ASCII;
    // otherwise the names are compared whole. The size test also keeps substr below from throwing.
    if (name.size() < off || !asciiPrefix(name, off)) return sortCompare(snap, cancel, ids, s);
  }
  const bool desc = s.Desc;
  auto suffix = [&](ID id) { return snap.NameView(id).substr(off); };
  introSort(
      ids.data(), ids.data() + ids.size(),
      [&](ID a, ID b) {
        int c = compareFold(suffix(a), suffix(b));
        // The ID tie ascends in both directions and fixes the order of equal names, which
        // introSort, not being stable, would not.
        if (c != 0) return desc ? c > 0 : c < 0;
        return a < b;
      },
      &cancel);
  return cancel.check();
}

}  // namespace sortdetail

}  // namespace ostrel::index
