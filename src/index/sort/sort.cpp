// The reference order and the serial sorts; long lists go to the radix sorts.

#include "index/sort/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/unicode.h"
#include "index/path.h"
#include "index/sort/internal.h"

namespace ostrel::index {

namespace sortdetail {

Kind kindOf(const index::Sort& s) noexcept {
  // Compare calls this for every pair: dispatch on the length first.
  const std::string_view c = s.Column;
  switch (c.size()) {
    case 4:
      if (c == ColumnName) return Kind::Name;
      if (c == ColumnSize) return Kind::Size;
      break;
    case 5:
      if (c == ColumnFiles) return Kind::Files;
      break;
    case 7:
      if (c == ColumnFolders) return Kind::Dirs;
      break;
    case 8:
      if (c == ColumnModified) return Kind::Modified;
      break;
    case 9:
      if (c == ColumnAllocated) return Kind::Allocated;
      break;
    case 11:
      if (c == ColumnShare) return s.Allocated ? Kind::ShareAllocated : Kind::Share;
      break;
  }
  return s.Allocated ? Kind::Allocated : Kind::Size;
}

namespace {
template <class T>
int cmp3(T a, T b) noexcept {
  // Compares instead of subtracting, as a difference of unsigned 64-bit keys would wrap and lose
  // its sign.
  return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

// Orders by the column key alone and gives 0 for equal keys; the tie-break by ID is not made here.
// Negating the result for desc leaves 0 as it is, so ties stay ties in both directions.
int compareKeys(const Snapshot& snap, Kind k, bool desc, ID a, ID b) noexcept {
  const Node* nodes = snap.Nodes.data();
  int c;
  switch (k) {
    case Kind::Name: c = compareFold(snap.NameView(a), snap.NameView(b)); break;
    case Kind::Share: c = cmp3(shareOf(nodes, a, false), shareOf(nodes, b, false)); break;
    case Kind::ShareAllocated: c = cmp3(shareOf(nodes, a, true), shareOf(nodes, b, true)); break;
    default:
      // The kind becomes a compile-time constant here, so that keyOf is instantiated for one
      // column.
      c = withNumericKind(k, [&](auto K) { return cmp3(keyOf<decltype(K)::value>(nodes, a), keyOf<decltype(K)::value>(nodes, b)); });
  }
  return desc ? -c : c;
}

// Tells whether the first n bytes are all below 0x80; n must not exceed s.size(). With n = 11,
// eight bytes are tested as one word by their top bits and the last three singly. The copy into w
// avoids an unaligned read.
bool asciiPrefix(std::string_view s, size_t n) noexcept {
  const char* p = s.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

// Packs the 8 lower-case bytes from offset into a word, first byte highest and zeros past the end,
// so that comparing words compares text. "Ab" at offset 0 gives 0x6162000000000000 with longer
// false. buf is scratch that the caller can reuse from name to name.
uint64_t nameKeyAt(std::string_view name, size_t offset, std::string& buf, bool& longer) {
  const size_t need = offset + 8;
  std::string_view form = name;
  if (!asciiPrefix(name, std::min(name.size(), need))) {
    // Only the part of the lower-case form up to one byte past the key is
    // needed: enough for the key and to tell whether the form goes on.
    buf.clear();
    for (size_t i = 0; i < name.size() && buf.size() <= need;)
      base::appendRune(buf, base::lowerRune(base::decodeRune(name, i)));
    form = buf;
  }
  // The lower-cased form may have been cut off, but only once it was longer than need, so this
  // test holds for both forms.
  longer = form.size() > need;
  if (form.size() >= need) {
    bool ascii;
    uint64_t w = foldedWord(form.data() + offset, ascii);
    if (ascii) return w;
  }
  uint64_t w = 0;
  for (size_t i = offset; i < need; ++i) {
    w <<= 8;
    if (i < form.size()) {
      auto c = static_cast<unsigned char>(form[i]);
      // Only ASCII capitals are left to fold: a name with other characters in this range has
      // already been lower-cased into buf.
      w |= (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    }
  }
  return w;
}

}  // namespace sortdetail

using namespace sortdetail;

int Snapshot::Compare(ID a, ID b, const index::Sort& s) const noexcept {
  return compareRef(*this, kindOf(s), s.Desc, a, b);
}

namespace sortdetail {

// Sorts by 8-byte keys taken at off and looks at the texts only on ties. Nothing before off is
// compared, so the names must agree there. ids is written only at the end and is unchanged when
// the result is NotPlain or Cancelled.
KeyedResult keyedNames(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, bool desc, size_t off,
                       bool check) {
  const size_t n = ids.size();
  if (n < 2) return KeyedResult::Sorted;
  KeyedLease list(getKeyedIDs(n));
  keyedID* e = list.data();
  std::string buf;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view name = snap.NameView(ids[i]);
    if (check) {
      if ((i & 4095) == 0 && cancel.cancelled()) return KeyedResult::Cancelled;
      if (name.size() < off || !asciiPrefix(name, off)) return KeyedResult::NotPlain;
    }
    bool longer;
    const uint64_t key = nameKeyAt(name, off, buf, longer);
    e[i] = {key, ids[i], longer};
  }
  auto suffix = [&](ID id) {
    std::string_view name = snap.NameView(id);
    // substr throws when its start lies past the end, hence the cap for names shorter than off.
    return name.substr(std::min(off, name.size()));
  };
  std::sort(e, e + n, [&](const keyedID& a, const keyedID& b) {
    if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
    // Equal keys: a name that ends inside its key is equal to another that
    // does, and a proper prefix of one that goes on; only two names that both
    // go on need their texts compared. Runs of one repeated name are common.
    int c;
    if (!a.more || !b.more) {
      // "abcdefgh" and "abcdefghi" share a key; more is 0 and 1, so c is -1 and the shorter name
      // comes first.
      c = int(a.more) - int(b.more);
    } else {
      c = compareFold(suffix(a.id), suffix(b.id));
    }
    if (c != 0) return desc ? c > 0 : c < 0;
    // Not turned round by desc. It also makes the order total, so the result does not depend on
    // how std::sort treats equal elements.
    return a.id < b.id;
  });
  for (size_t i = 0; i < n; ++i) ids[i] = e[i].id;
  return KeyedResult::Sorted;
}

Status sortCompare(const Snapshot& snap, const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s) {
  const Kind k = kindOf(s);
  const bool desc = s.Desc;
  // The kind is looked up once, outside the comparison, instead of for every pair.
  introSort(ids.data(), ids.data() + ids.size(),
            [&snap, k, desc](ID a, ID b) { return compareRef(snap, k, desc, a, b) < 0; }, &cancel);
  return cancel.check();
}

}  // namespace sortdetail

void Snapshot::Sort(std::span<ID> ids, const index::Sort& s) const {
  const size_t n = ids.size();
  if (n < 2) return;
  const Kind k = kindOf(s);
  // With check false neither NotPlain nor Cancelled can come back, so the result may be ignored
  // and an empty handle is enough.
  if (k == Kind::Name && n >= 12) {
    (void)keyedNames(*this, {}, ids, s.Desc, 0, false);
    return;
  }
  if (k == Kind::Name || k == Kind::Share || k == Kind::ShareAllocated) {
    std::sort(ids.begin(), ids.end(), [&](ID a, ID b) { return compareRef(*this, k, s.Desc, a, b) < 0; });
    return;
  }
  const Node* nodes = Nodes.data();
  withNumericKind(k, [&](auto K) { sortIDsByKey(ids, s.Desc, [nodes](ID id) { return keyOf<decltype(K)::value>(nodes, id); }); });
}

Status Snapshot::SortContext(const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s) const {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (ids.size() < sortParallelMin) {
    Sort(ids, s);
    return {};
  }
  const Kind k = kindOf(s);
  if (k == Kind::Name) return sortNames(*this, cancel, ids, s);
  const Node* nodes = Nodes.data();
  // Inverting every bit of an unsigned key reverses the order yet keeps equal keys equal, so ties
  // can still go by ascending ID.
  const uint64_t flip = s.Desc ? ~uint64_t(0) : 0;
  return withNumericKind(k, [&](auto K) {
    return sortNumericWith(cancel, ids, [nodes](ID id) { return keyOf<decltype(K)::value>(nodes, id); }, flip,
                           NodePrefetch<decltype(K)::value>{nodes});
  });
}

namespace {

// Reverses every run of entries that eq calls equal, on the ranges of the
// worker split moved forward so that no run is cut.
template <class Eq>
Status reverseRuns(const base::Cancel& cancel, std::span<ID> ids, Eq&& eq) {
  const size_t n = ids.size();
  ID* a = ids.data();
  const int r = sortWorkers(n);
  std::vector<size_t> bounds(size_t(r) + 1);
  bounds[0] = 0;
  bounds[size_t(r)] = n;
  for (int j = 1; j < r; ++j) {
    // A long run can push the previous bound past this range's start. With 200,000 entries, three
    // workers and a run from 60,000 to 149,999, both inner bounds become 150,000 and the middle
    // worker gets nothing.
    size_t b = std::max(rangeStart(n, r, j), bounds[size_t(j) - 1]);
    while (b > 0 && b < n && eq(a[b - 1], a[b])) {
      if ((b & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      ++b;
    }
    bounds[size_t(j)] = b;
  }
  forWorkers(r, [&](int j) {
    const size_t hi = bounds[size_t(j) + 1];
    // checked is where the handle was last looked at. pos jumps by whole runs and could step over
    // every multiple of 4096, so the distance is measured; end moves by one and can use the mask.
    size_t pos = bounds[size_t(j)], checked = pos;
    while (pos < hi) {
      if (pos - checked >= 4096) {
        if (cancel.cancelled()) return;
        checked = pos;
      }
      size_t end = pos + 1;
      while (end < hi && eq(a[pos], a[end])) {
        if ((end & 4095) == 0 && cancel.cancelled()) return;
        ++end;
      }
      std::reverse(a + pos, a + end);
      pos = end;
    }
  });
  return cancel.check();
}

}  // namespace

// Expects ids already sorted by the same column in the opposite direction, and does not look at
// s.Desc. Reversing the list also reverses the IDs within equal keys, so each such run is then
// turned back: keys 5, 5, 9 with IDs 1, 4, 2 become 2, 4, 1 and then 2, 1, 4. A cancelled call can
// leave some runs not yet turned back.
Status Snapshot::ReverseSortContext(const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s) const {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  const size_t n = ids.size();
  {
    ID* a = ids.data();
    const size_t half = n / 2;
    // Each index below half is paired with its mirror above, so no two workers touch the same
    // entry. With 5 entries, 0 and 4 then 1 and 3 change places and 2 stays.
    forRanges(half, sortWorkers(n), [&](int, size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) std::swap(a[i], a[n - 1 - i]);
    });
  }
  if (n < 2) return cancel.check();
  const Kind k = kindOf(s);
  if (k == Kind::Name) {
    return reverseRuns(cancel, ids, [this](ID x, ID y) { return compareFold(NameView(x), NameView(y)) == 0; });
  }
  const Node* nodes = Nodes.data();
  return withNumericKind(k, [&](auto K) {
    return reverseRuns(cancel, ids, [nodes](ID x, ID y) { return keyOf<decltype(K)::value>(nodes, x) == keyOf<decltype(K)::value>(nodes, y); });
  });
}

}  // namespace ostrel::index
