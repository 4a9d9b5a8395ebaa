// The quick mode: candidates by size and name, grouped through a seeded hash
// and a 64-way partition so that the grouping runs without locks.

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "base/cpu.h"
#include "base/unicode.h"
#include "index/duplicates/duplicates.h"
#include "index/path.h"
#include "index/sort/sort.h"

namespace ostrel::index {

namespace {

// Finds files that share a size and a case-folded name in three steps: a walk collects eligible
// IDs, each becomes a 32-bit key hashed from name and size, and equal keys are linked through a
// hash table. The hash only narrows the search; sizes and names are compared before two files
// join. Below 65536 candidates one thread does this. From there on, workers count their keys per
// bucket, scatter them into one partitioned array and group each bucket by itself, so no two write
// the same element. The candidate list is reused as the table's link storage once the keys hold
// the IDs.
constexpr uint16_t notCandidate = FlagReparse | FlagHardLink | FlagIncomplete | FlagUnresolved;
constexpr size_t buckets = 64;
constexpr size_t entriesPerKeyWorker = 32768;
constexpr size_t parallelKeysMin = 65536;

// The rune at s[i], lower-cased; a byte that is not valid UTF-8 comes back
// as itself above the Unicode range, so that two such bytes stay apart.
inline char32_t foldedRune(std::string_view s, size_t& i) noexcept {
  const size_t at = i;
  char32_t r = base::decodeRune(s, i);
  // A real U+FFFD takes three bytes, so a replacement after a single byte of progress marks an
  // invalid byte. Byte 0xFF comes back as 0x1100FF, which no rune can equal.
  if (r == base::kReplacement && i == at + 1) return 0x110000 + static_cast<unsigned char>(s[at]);
  return base::lowerRune(r);
}

// The key text of a name with a byte of 0x80 or above, consistent with
// sameDuplicateName: lower-cased runes, invalid bytes kept raw.
void appendFoldedRaw(std::string& dst, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r = foldedRune(s, i);
    if (r >= 0x110000) {
      dst.push_back(char(r - 0x110000));
    } else {
      base::appendRune(dst, r);
    }
  }
}

uint64_t freshSeed() {
  std::random_device rd;
  for (;;) {
    uint64_t seed = (uint64_t(rd()) << 32) ^ rd();
    if (seed != 0) return seed;
  }
}

}  // namespace

bool sameDuplicateName(std::string_view a, std::string_view b) noexcept {
  if (a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0)) return true;
  bool ascii = true;
  for (char c : a) ascii &= static_cast<unsigned char>(c) < 0x80;
  for (char c : b) ascii &= static_cast<unsigned char>(c) < 0x80;
  // Lower-casing ASCII keeps the length, so unequal lengths settle it here. In the rune loop below
  // they do not, because two cases of one letter may take different numbers of bytes.
  if (ascii) return a.size() == b.size() && compareFold(a, b) == 0;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (foldedRune(a, i) != foldedRune(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

Result<std::vector<ID>> unsortedDuplicateCandidates(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                                    uint64_t minSize) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (scope == NoID || scope >= s.Nodes.size()) return std::unexpected(ErrInvalidScope());
  const Node* nodes = s.Nodes.data();
  // Bounded by the node count, so that a damaged parent chain cannot loop.
  size_t steps = 0;
  // A link or unresolved folder above the scope gives an empty list, not an error. The scope's own
  // flags are left to the walk.
  for (ID p = nodes[scope].Parent; p != NoID && p < s.Nodes.size() && steps <= s.Nodes.size(); ++steps) {
    if (nodes[p].Flags & (FlagReparse | FlagUnresolved)) return std::vector<ID>{};
    p = nodes[p].Parent;
  }
  std::vector<ID> ids;
  ids.reserve(std::min<uint64_t>(nodes[scope].Files, s.Nodes.size()));
  Status st = s.walk(cancel, scope, [&](ID id) -> Result<bool> {
    const Node& n = nodes[id];
    if (n.IsDir()) return (n.Flags & (FlagReparse | FlagUnresolved)) == 0;
    if (n.Size >= minSize && (n.Flags & notCandidate) == 0) ids.push_back(id);
    return true;
  });
  if (!st) return std::unexpected(std::move(st.error()));
  return ids;
}

Result<std::vector<ID>> duplicateCandidates(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                            uint64_t minSize) {
  auto ids = unsortedDuplicateCandidates(s, cancel, scope, minSize);
  if (!ids) return ids;
  // findDuplicatesWith relies on this order, because it finds shared sizes as runs of neighbours.
  Status st = s.SortContext(cancel, *ids, index::Sort{std::string(ColumnSize), false, false});
  if (!st) return std::unexpected(std::move(st.error()));
  return ids;
}

void sortDuplicateGroups(std::vector<DuplicateGroup>& groups) {
  std::sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    if (a.Size != b.Size) return a.Size > b.Size;
    const ID fa = a.IDs.empty() ? NoID : a.IDs[0];
    const ID fb = b.IDs.empty() ? NoID : b.IDs[0];
    return fa < fb;
  });
}

Result<std::vector<DuplicateGroup>> groupDuplicateKeys(const Snapshot& s, const base::Cancel& cancel,
                                                       std::span<const duplicateKey> keys, unsigned shift,
                                                       std::span<ID> links) {
  const size_t n = keys.size();
  if (n < 2) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    return std::vector<DuplicateGroup>{};
  }
  // With more slots than keys a probe always reaches an empty one; 100 keys give 150, rounded up
  // to 256 slots.
  const size_t table = std::bit_ceil(std::max<size_t>(16, n + n / 2));
  const size_t mask = table - 1;
  std::vector<uint32_t> slots(table, 0);
  // Zero ends a chain, and callers hand in storage that still holds IDs.
  std::fill(links.begin(), links.begin() + ptrdiff_t(n), 0);
  std::vector<size_t> groupSlots;
  const Node* nodes = s.Nodes.data();
  for (size_t i = 0; i < n; ++i) {
    if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    const duplicateKey& k = keys[i];
    // Keys of one bucket agree in their low six bits, so leaving those in would crowd them onto
    // every 64th slot. A shift of 32 or more would be undefined for a 32-bit hash.
    size_t slot = shift >= 32 ? 0 : size_t(k.hash >> shift) & mask;
    for (;; slot = (slot + 1) & mask) {
      const uint32_t held = slots[slot];
      if (held == 0) {
        slots[slot] = uint32_t(i + 1);
        break;
      }
      const size_t j = held - 1;
      const duplicateKey& o = keys[j];
      if (o.hash != k.hash || nodes[o.id].Size != nodes[k.id].Size ||
          !sameDuplicateName(s.NameView(o.id), s.NameView(k.id))) {
        continue;
      }
      // A slot holds the newest member's index plus one, and each link the member before it. If
      // keys 0, 3 and 7 match, links[3] becomes 1, links[7] becomes 4 and the slot ends at 8. Only
      // key 0 has no link, so the slot is listed once, when the second member arrives.
      if (links[j] == 0) {
        groupSlots.push_back(slot);
      }
      links[i] = ID(j + 1);
      slots[slot] = uint32_t(i + 1);
      break;
    }
  }
  std::vector<DuplicateGroup> groups;
  if (groupSlots.empty()) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    return groups;
  }
  groups.reserve(groupSlots.size());
  size_t written = 0;
  for (size_t slot : groupSlots) {
    DuplicateGroup g;
    for (size_t k = slots[slot]; k != 0; k = links[k - 1]) {
      if ((++written & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      g.IDs.push_back(keys[k - 1].id);
    }
    // The chain runs from newest to oldest, and the keys need not come in ID order.
    std::sort(g.IDs.begin(), g.IDs.end());
    g.Size = nodes[g.IDs[0]].Size;
    groups.push_back(std::move(g));
  }
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  return groups;
}

Result<DuplicateResult> DuplicateCandidatesOver(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                                uint64_t minSize) {
  auto cands = unsortedDuplicateCandidates(s, cancel, scope, minSize);
  if (!cands) return std::unexpected(std::move(cands.error()));
  std::vector<ID>& ids = *cands;
  const size_t n = ids.size();
  if (n < 2) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    return DuplicateResult{};
  }
  // 65536 files give 2 workers and 100000 give 3, unless there are fewer processors.
  int workers = n >= parallelKeysMin ? int(n / entriesPerKeyWorker) : 1;
  workers = std::max(1, std::min(workers, base::processors()));
  const uint64_t seed = freshSeed();
  const Node* nodes = s.Nodes.data();

  std::vector<duplicateKey> keys(n);
  std::vector<uint32_t> counts(buckets * size_t(workers), 0);
  runSortWorkers(n, workers, [&](int w, size_t lo, size_t hi) {
    std::string folded;
    uint32_t* c = counts.data() + buckets * size_t(w);
    for (size_t i = lo; i < hi; ++i) {
      if ((i & 4095) == 0 && cancel.cancelled()) return;
      const ID id = ids[i];
      std::string_view name = s.NameView(id);
      folded.clear();
      if (!AppendFoldedASCII(folded, name)) {
        folded.clear();
        appendFoldedRaw(folded, name);
      }
      uint64_t h = XXH3_64bits_withSeed(folded.data(), folded.size(), seed) ^
                   (nodes[id].Size * 0x9E3779B97F4A7C15ULL);
      // Only the low 32 bits are kept, so the high half is folded in first.
      h ^= h >> 32;
      keys[i] = duplicateKey{uint32_t(h), id};
      ++c[h & (buckets - 1)];
    }
  });
  if (cancel.cancelled()) return std::unexpected(cancel.err());

  if (workers == 1) {
    // ids is overwritten as links from here on; the keys carry the IDs.
    auto groups = groupDuplicateKeys(s, cancel, keys, 0, ids);
    if (!groups) return std::unexpected(std::move(groups.error()));
    sortDuplicateGroups(*groups);
    return DuplicateResult{std::move(*groups), {}, 0, 0};
  }

  // Stable partition by bucket: bucket by bucket, worker by worker.
  std::vector<size_t> starts(buckets + 1, 0);
  {
    // Turns counts into start offsets. If two workers counted 3 and 2 keys for bucket 0, then 4
    // and 1 for bucket 1, their offsets become 0, 3, 5 and 9, and the buckets start at 0 and 5.
    uint32_t sum = 0;
    for (size_t b = 0; b < buckets; ++b) {
      starts[b] = sum;
      for (int w = 0; w < workers; ++w) {
        uint32_t& c = counts[buckets * size_t(w) + b];
        const uint32_t t = c;
        c = sum;
        sum += t;
      }
    }
    starts[buckets] = sum;
  }
  std::vector<duplicateKey> parted(n);
  // This split must give each worker the range it counted, since its offsets leave room for
  // exactly those keys.
  runSortWorkers(n, workers, [&](int w, size_t lo, size_t hi) {
    uint32_t* c = counts.data() + buckets * size_t(w);
    for (size_t i = lo; i < hi; ++i) {
      if ((i & 4095) == 0 && cancel.cancelled()) return;
      parted[c[keys[i].hash & (buckets - 1)]++] = keys[i];
    }
  });
  if (cancel.cancelled()) return std::unexpected(cancel.err());

  std::vector<std::vector<DuplicateGroup>> perBucket(buckets);
  runSortWorkers(buckets, std::min<int>(workers, int(buckets)), [&](int, size_t lo, size_t hi) {
    for (size_t b = lo; b < hi; ++b) {
      if (cancel.cancelled()) return;
      const size_t from = starts[b], to = starts[b + 1];
      // The shift of 6 belongs to the 64 buckets; the two must change together.
      auto g = groupDuplicateKeys(s, cancel, std::span<const duplicateKey>(parted).subspan(from, to - from), 6,
                                  std::span<ID>(ids).subspan(from, to - from));
      if (g) perBucket[b] = std::move(*g);
    }
  });
  if (cancel.cancelled()) return std::unexpected(cancel.err());

  DuplicateResult r;
  for (auto& list : perBucket) {
    for (auto& g : list) r.Groups.push_back(std::move(g));
  }
  // Which bucket a group falls in depends on the random seed, so only this sort gives a repeatable
  // order.
  sortDuplicateGroups(r.Groups);
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  return r;
}

}  // namespace ostrel::index
