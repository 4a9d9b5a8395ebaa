/*
 * Reads the node array in parallel slices, twice. The first pass totals files by extension into
 * rows private to the slice, writes each file's slice-local row number to Of, collects folders and
 * sums the child links. The rows are then merged and sorted, and the second pass turns local
 * numbers into final positions. The link sums of all slices together decide ListsFollowParents.
 */
#include "index/analysis/numbered.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/parallel.h"
#include "index/analysis/summary.h"

namespace ostrel::index {

namespace {

// Two sums of well-mixed (record, parent) pairs: two collections of pairs
// that differ give the same sums only by a chance of about one in 2^128.
struct pairSums {
  uint64_t a = 0, b = 0;

  static uint64_t mix(uint64_t x, uint64_t m1, uint64_t m2) {
    x ^= x >> 31;
    x *= m1;
    x ^= x >> 29;
    x *= m2;
    x ^= x >> 32;
    return x;
  }
  // Sums wrap modulo 2^64 and do not depend on order, so slices can be added up in any sequence. A
  // repeated pair counts twice, where XOR would cancel it out.
  void add(ID record, ID parent) {
    const uint64_t x = uint64_t(record) << 32 | parent;
    a += mix(x, 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull);
    b += mix(x ^ 0x9e3779b97f4a7c15ull, 0xff51afd7ed558ccdull, 0xc4ceb9fe1a85ec53ull);
  }
  void add(const pairSums& o) {
    a += o.a;
    b += o.b;
  }
  bool operator==(const pairSums&) const = default;
};

// One worker's slice of the array.
struct part {
  size_t from = 0, to = 0;
  std::vector<FileType> recs;
  // Both maps give an index into recs rather than a pointer, because recs reallocates as it grows.
  // The keys of byRaw are views into the snapshot's names, which must stay put while the slice is
  // read.
  std::unordered_map<std::string, uint32_t> byKey;
  std::unordered_map<std::string_view, uint32_t> byRaw;
  std::vector<ID> folders;
  pairSums links, linked;
  bool bad = false;
  std::optional<Error> err;

  // Spellings of up to seven bytes, packed with their length, probed in a
  // small open table before the map.
  static constexpr size_t shortSlots = 4096;
  std::vector<uint64_t> shortKeys = std::vector<uint64_t>(shortSlots, 0);
  std::vector<uint32_t> shortIds = std::vector<uint32_t>(shortSlots, 0);
  size_t shortUsed = 0;

  uint32_t slot(std::string_view raw) {
    if (raw.size() > 7) return slowSlot(raw);
    // The length byte has its top bit set, so no key is 0 and 0 can mark a free slot. ".txt" gives
    // 0x84 in the top byte and its four characters in the lowest four.
    uint64_t key = uint64_t(0x80 | raw.size()) << 56;
    for (size_t k = 0; k < raw.size(); ++k) key |= uint64_t(uint8_t(raw[k])) << (8 * k);
    size_t h = size_t((key * 0x9E3779B97F4A7C15ull) >> 52);
    for (;; h = (h + 1) & (shortSlots - 1)) {
      if (shortKeys[h] == key) return shortIds[h];
      if (shortKeys[h] == 0) break;
    }
    const uint32_t id = slowSlot(raw);
    // Filling stops at 2048 entries, half the table, so that probing always meets a free slot and
    // ends. Later spellings still get their number from slowSlot, uncached here.
    if (shortUsed < shortSlots / 2) {
      shortKeys[h] = key;
      shortIds[h] = id;
      ++shortUsed;
    }
    return id;
  }

  uint32_t slowSlot(std::string_view raw) {
    if (auto hit = byRaw.find(raw); hit != byRaw.end()) return hit->second;
    std::string key = extensionKey(raw);
    auto [it, fresh] = byKey.try_emplace(key, uint32_t(recs.size()));
    if (fresh) {
      recs.emplace_back();
      recs.back().Extension = std::move(key);
    }
    byRaw.emplace(raw, it->second);
    return it->second;
  }

};

void readSlice(const Snapshot& s, const base::Cancel& cancel, part& p, uint16_t* of) {
  const Node* nodes = s.Nodes.data();
  const size_t count = s.Nodes.size();
  for (size_t i = p.from; i < p.to; ++i) {
    if (((i - p.from) & 4095) == 0 && cancel.cancelled()) {
      p.err = cancel.err();
      return;
    }
    const Node& n = nodes[i];
    if (!n.IsDir()) {
      const uint32_t slot = p.slot(fastExt(s.NameView(ID(i))));
      FileType& rec = p.recs[slot];
      rec.Bytes += n.Size;
      rec.Allocated += n.Allocated;
      rec.Count += 1;
      // The number is local to this slice until the second pass. A row numbered 65535 or above
      // leaves the file at NoNumber, which that pass skips.
      of[i] = slot < NoNumber ? uint16_t(slot) : NoNumber;
    } else {
      of[i] = NoNumber;
    }
    if (n.IsDir() || n.FirstChild != NoID) p.folders.push_back(ID(i));
    // Every link, with the parent its target must name, against every record
    // that must be linked once, with the parent it names.
    if (n.FirstChild != NoID) {
      if (n.FirstChild >= count) p.bad = true;
      p.links.add(n.FirstChild, ID(i));
    }
    // A removed record adds nothing to linked, so a list of live records that leads to it has a
    // link without a match and the sums differ.
    if ((n.Flags & FlagRemoved) != 0) {
      if (i == 0) p.bad = true;
      continue;
    }
    if (n.NextSibling != NoID) {
      if (n.NextSibling >= count || i == 0) p.bad = true;
      // Siblings must share a parent. Folder 0 with the list 2, 1 gives the links (2,0) and (1,0),
      // and records 1 and 2 add the same two pairs to linked.
      p.links.add(n.NextSibling, n.Parent);
    }
    if (i == 0) {
      if (n.Parent != NoID) p.bad = true;
    } else if (n.Parent < count) {
      p.linked.add(ID(i), n.Parent);
    }
  }
}

}  // namespace

Result<NumberedTypes> SummarizeNumbered(const Snapshot& s, const base::Cancel& cancel) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  NumberedTypes out;
  out.For = &s;
  out.Nodes = s.Nodes.size();
  out.NameBytes = s.Names.size();
  out.NameData = s.Names.data();
  const size_t n = s.Nodes.size();
  const size_t parts = wholeArrayParts(n);

  std::vector<part> ps(parts);
  for (size_t i = 0; i < parts; ++i) {
    // Neighbouring slices share a bound, so no record is skipped or read twice: 200000 records in
    // 3 parts split at 66666 and 133333.
    ps[i].from = n * i / parts;
    ps[i].to = n * (i + 1) / parts;
  }
  out.Of.resize(n);
  base::forkJoin(parts, [&](size_t i) { readSlice(s, cancel, ps[i], out.Of.data()); });
  for (const part& p : ps) {
    if (p.err) return std::unexpected(*p.err);
  }

  // Each record that names a parent is linked once, with that parent, and no
  // other record is linked at all.
  bool follows = n > 0;
  pairSums links, linked;
  for (const part& p : ps) {
    follows = follows && !p.bad;
    links.add(p.links);
    linked.add(p.linked);
  }
  out.ListsFollowParents = follows && links == linked;

  std::unordered_map<std::string, FileType> merged;
  for (const part& p : ps) {
    for (const FileType& rec : p.recs) mergeTypeRow(merged, rec);
  }
  out.Types = orderedTypeRows(std::move(merged));
  std::unordered_map<std::string_view, uint16_t> position;
  for (size_t k = 0; k < out.Types.size(); ++k) {
    // The keys are views into out.Types, which must not change until the second pass is done. Rows
    // past position 65534 map to NoNumber.
    position.emplace(out.Types[k].Extension, k < NoNumber ? uint16_t(k) : NoNumber);
  }
  base::forkJoin(parts, [&](size_t i) {
    part& p = ps[i];
    std::vector<uint16_t> to(p.recs.size());
    for (size_t k = 0; k < p.recs.size(); ++k) to[k] = position.at(p.recs[k].Extension);
    uint16_t* of = out.Of.data();
    for (size_t r = p.from; r < p.to; ++r) {
      if (of[r] != NoNumber) of[r] = to[of[r]];
    }
  });
  size_t folders = 0;
  for (const part& p : ps) folders += p.folders.size();
  out.Folders.reserve(folders);
  for (const part& p : ps) out.Folders.insert(out.Folders.end(), p.folders.begin(), p.folders.end());
  if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace ostrel::index
