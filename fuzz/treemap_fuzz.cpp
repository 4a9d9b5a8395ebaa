// libFuzzer target over the treemap: the input builds a tree (sizes from
// nothing to the largest weight, names that a drive root hides, and, when
// asked, child links pointing anywhere), takes its hierarchy and lays it out in
// a rectangle of any size; then lays out raw weights the same way. Every
// coordinate must be finite and inside the rectangle, and the hierarchy must
// keep its bounds whatever the links say.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "index/snapshot.h"
#include "treemap/hierarchy.h"
#include "treemap/layout.h"

namespace {

using namespace ostrel;
using index::ID;
using index::NoID;

struct Input {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  // Once the input runs out this yields zeros, so every later choice stays defined however short
  // the input is.
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Most significant byte first: 01 02 gives 258.
  uint64_t bytes(int k) {
    uint64_t v = 0;
    for (int i = 0; i < k; ++i) v = v << 8 | byte();
    return v;
  }
  // Takes any bit pattern, so NaN and infinities reach the layout too.
  float real() { return std::bit_cast<float>(uint32_t(bytes(4))); }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const treemap::Rect areas[] = {
    {0, 0, 0, 0},         {0, 0, 1, 100000},   {0, 0, 100000, 1},  {0, 0, 1920, 1080}, {0, 0, 3840, 2160},
    {0, 0, 18, 18},       {5, 5, 61, 40},      {0, 0, 1e30f, 1e30f}, {-1e30f, 1e30f, 3e38f, 1},
    {0, 0, 1e-30f, 1e-30f}, {1e6f, 1e6f, 0.5f, 7},
};

const uint64_t sizes[] = {0, 1, 2, 7, 4096, 1'000'000'000'000, uint64_t(1) << 63, std::numeric_limits<uint64_t>::max()};

bool usable(const treemap::Rect& a) {
  // NaN fails the first two comparisons; the sums reject a finite origin and extent whose far edge
  // overflows.
  return a.W > 0 && a.H > 0 && std::isfinite(a.X) && std::isfinite(a.Y) && std::isfinite(a.X + a.W) &&
         std::isfinite(a.Y + a.H);
}

void checkInside(const treemap::Rect& r, const treemap::Rect& a) {
  const double scale = std::max({std::fabs(double(a.X)) + a.W, std::fabs(double(a.Y)) + a.H, 1e-30});
  // Near edges are compared exactly, far edges with room for float rounding that grows with the
  // coordinates: for 1920 x 1080 at the origin, 4 * 1920 * 1.19e-7, about 0.0009.
  const double slack = 4 * scale * std::numeric_limits<float>::epsilon();
  check(std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.W) && std::isfinite(r.H));
  check(r.W >= 0 && r.H >= 0 && r.X >= a.X && r.Y >= a.Y);
  check(double(r.X) + r.W <= double(a.X) + a.W + slack && double(r.Y) + r.H <= double(a.Y) + a.H + slack);
}

void checkShape(const std::vector<treemap::Branch>& bs, int depth, size_t& total) {
  // Returning before the depth check lets items at level maxLevels pass, as their child lists are
  // empty.
  if (bs.empty()) return;
  check(depth <= treemap::maxLevels && bs.size() <= size_t(treemap::maxFolderItems));
  total += bs.size();
  int others = 0;
  for (size_t k = 0; k < bs.size(); ++k) {
    check(bs[k].Bytes > 0);
    // Siblings run from largest to smallest, ties by ascending ID.
    if (k > 0) check(bs[k - 1].Bytes > bs[k].Bytes || (bs[k - 1].Bytes == bs[k].Bytes && bs[k - 1].ID <= bs[k].ID));
    if (bs[k].Other) ++others;
    checkShape(bs[k].Children, depth + 1, total);
  }
  check(others <= 1);
}

treemap::Rect area(Input& in) {
  const uint8_t pick = in.byte();
  if (pick < 200) return areas[pick % std::size(areas)];
  return {in.real(), in.real(), in.real(), in.real()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t flags = in.byte();
  // Ranges from -10 to 6989, so zero and negative budgets are tried as well.
  const int budget = int(in.bytes(2) % 7000) - 10;
  const treemap::Rect rect = area(in);

  index::Snapshot s = index::New("/r");
  if (flags & 4) s.Engine = "MFT";
  std::vector<ID> dirs = {0};
  const size_t entries = std::min<size_t>(in.byte() * 16 + in.byte(), 4000);
  for (size_t k = 0; k < entries && !in.empty(); ++k) {
    // The bits of this byte overlap in use. 0x4B, for example, picks sizes[3], which is 7, halves
    // the allocated size to 3, names the entry "$Sys" and leaves it a file, since a folder needs
    // both bits of 0x30.
    const uint8_t kind = in.byte();
    const ID parent = dirs[in.byte() % dirs.size()];
    const uint64_t bytes = kind & 0x80 ? in.bytes(8) : sizes[kind % std::size(sizes)];
    const uint64_t allocated = kind & 0x40 ? bytes / 2 : bytes;
    const bool dir = (kind & 0x30) == 0x30;
    const ID id = *s.Add(parent, kind & 8 ? "$Sys" : "n", dir ? 0 : bytes, dir ? 0 : allocated, 0,
                         dir ? index::FlagDir : 0);
    if (dir) dirs.push_back(id);
  }
  // Sums the folders from the last node back to node 1, so a folder's total is complete before it
  // is added to its own parent; this relies on parents preceding their children. Sums may wrap:
  // two files of 2^63 bytes give their folder 0.
  for (size_t i = s.Nodes.size(); i-- > 1;) {
    index::Node& p = s.Nodes[s.Nodes[i].Parent];
    p.Size += s.Nodes[i].Size;
    p.Allocated += s.Nodes[i].Allocated;
  }
  if (flags & 8) {
    // Links that loop, skip levels or point past the array.
    while (in.n >= 5) {
      const ID at = ID(in.byte() % s.Nodes.size());
      // With 3 nodes the short form gives 0 to 4, where 3 and 4 lie just past the array; the long
      // form gives any 32-bit value. Parent links stay intact.
      const ID to = in.byte() < 240 ? ID(in.byte() % (s.Nodes.size() + 2)) : ID(in.bytes(4));
      (in.byte() & 1 ? s.Nodes[at].FirstChild : s.Nodes[at].NextSibling) = to;
    }
  }

  const ostrel::base::Cancel never;
  const std::vector<treemap::Branch> forest =
      treemap::HierarchyFiltered(s, never, 0, flags & 1, budget, flags & 2);
  size_t total = 0;
  checkShape(forest, 1, total);
  // A budget below 2 still allows two items.
  check(total <= size_t(std::max(budget, 2)) && total == treemap::countBranches(forest));

  const std::vector<treemap::Cell> cells = treemap::NestedLayout(forest, rect.X, rect.Y, rect.W, rect.H);
  check(cells.size() <= total);
  check(usable(rect) || cells.empty());
  for (const treemap::Cell& c : cells) {
    checkInside(c.Rect, rect);
    // Cell depths count from 0, while checkShape counts levels from 1.
    check(c.Depth >= 0 && c.Depth < treemap::maxLevels);
  }

  // Raw weights in any order, weightless ones included.
  std::vector<treemap::Item> raw;
  for (ID id = 1; id < s.Nodes.size() && raw.size() < 300; ++id) raw.push_back(treemap::Item{id, s.Nodes[id].Size, false});
  const std::vector<treemap::Tile> tiles = treemap::Layout(raw, rect.X, rect.Y, rect.W, rect.H);
  // The layout is all or nothing: no tiles, or one for each item, weightless ones included.
  check(tiles.empty() || tiles.size() == raw.size());
  for (const treemap::Tile& t : tiles) checkInside(t.Rect, rect);
  return 0;
}
