/*
 * Turns item weights into tile rectangles, and a Branch forest into cells ready to draw.
 * LayoutAppend scales bytes to area, then cuts one row after another off the free rectangle, with
 * aspect deciding where a row ends. The nester runs it once per level, copying the branches into
 * flat items first, and steps into every cell large enough to frame its children. Tiles and
 * branches are paired by index, so LayoutAppend has to keep the items' order and give even
 * weightless items a tile.
 */
#include "treemap/layout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel::treemap {

namespace {

constexpr size_t leastRoom = 128;

void zeroTiles(std::span<const Item> items, std::vector<Tile>& out, float x, float y) {
  for (const Item& it : items) out.push_back(Tile{it.ID, Rect{x, y, 0, 0}, it.Bytes, it.Other});
}

}  // namespace

// The row is s / l thick and a tile of area a is a * l / s long, so only the largest and smallest
// tile can be the worst. With first and last 6, s 12 and l 4, tiles are 3 by 2 and the result is
// 1.5.
double aspect(double first, double last, double s, double l) noexcept {
  if (!(s > 0) || !(l > 0) || !(last > 0)) return 1e100;
  const double l2 = l * l;
  const double s2 = s * s;
  return std::max(l2 * first / s2, s2 / (l2 * last));
}

void LayoutAppend(std::span<const Item> items, std::vector<Tile>& out, float x, float y, float w, float h) {
  if (items.empty() || !(w > 0) || !(h > 0)) return;
  // The free rectangle only ever loses its left or top part, so its far edges
  // are those of the whole: every row ends on them exactly, whatever the
  // rounding of the rows before it.
  const float right = x + w;
  const float bottom = y + h;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(right) || !std::isfinite(bottom)) return;
  double sum = 0;
  for (const Item& it : items) sum += double(it.Bytes);
  if (!(sum > 0)) return;
  const double scale = double(w) * double(h) / sum;
  auto area = [&](size_t k) { return double(items[k].Bytes) * scale; };

  float fx = x;
  float fy = y;
  const size_t n = items.size();
  size_t i = 0;
  while (i < n) {
    const float fw = right - fx;
    const float fh = bottom - fy;
    // Rounding can use up the free rectangle early; the items left still get tiles, which keeps
    // the indexes aligned.
    if (!(fw > 0) || !(fh > 0)) {
      zeroTiles(items.subspan(i), out, fx, fy);
      return;
    }
    const double l = std::min(fw, fh);
    const double first = area(i);
    double s = first;
    double worst = aspect(first, first, s, l);
    size_t j = i + 1;
    for (; j < n; ++j) {
      const double grown = s + area(j);
      const double ratio = aspect(first, area(j), grown, l);
      // Weights 12, 6, 6 in 6 by 4: the first alone gives 1.33, with the second 3.38, so the row
      // ends after one tile, a column 3 wide. An equal ratio still joins.
      if (!(ratio <= worst)) break;
      s = grown;
      worst = ratio;
    }
    const bool column = fw >= fh;
    float t = float(s / (column ? fh : fw));
    t = std::min(t, column ? fw : fh);
    if (!(t > 0) || !std::isfinite(worst)) {
      // Too light to have an extent at this scale.
      zeroTiles(items.subspan(i, j - i), out, fx, fy);
      i = j;
      continue;
    }
    float run = column ? fy : fx;
    const float end = column ? bottom : right;
    for (size_t k = i; k < j; ++k) {
      // The last tile takes what is left of the side, so rounding leaves no gap at the far edge.
      float len = k + 1 == j ? end - run : float(area(k) / t);
      len = std::min(len, end - run);
      if (!(len >= 0)) len = 0;
      const Rect r = column ? Rect{fx, run, t, len} : Rect{run, fy, len, t};
      out.push_back(Tile{items[k].ID, r, items[k].Bytes, items[k].Other});
      run = std::min(run + len, end);
    }
    if (column) {
      fx = std::min(fx + t, right);
    } else {
      fy = std::min(fy + t, bottom);
    }
    i = j;
  }
}

std::vector<Tile> Layout(std::span<const Item> items, float x, float y, float w, float h) {
  std::vector<Tile> out;
  out.reserve(items.size());
  LayoutAppend(items, out, x, y, w, h);
  return out;
}

namespace {

// One call's working arrays, reused by every level so that a layout of
// thousands of cells allocates almost nothing beyond its result.
struct nester {
  std::vector<Cell> cells;
  std::vector<Item> scratch;
  std::array<std::vector<Tile>, depthBuffers> buffers;

  void step(const std::vector<Branch>& branches, int depth, float x, float y, float w, float h) {
    // One array serves all levels: LayoutAppend has finished reading it before any recursion
    // refills it.
    scratch.clear();
    for (const Branch& b : branches) scratch.push_back(static_cast<const Item&>(b));
    // A deeper level never touches a shallower level's tiles, so these stay
    // valid while the children are laid out.
    std::vector<Tile> own;
    std::vector<Tile>* tiles = &own;
    if (depth < depthBuffers) {
      tiles = &buffers[size_t(depth)];
      tiles->clear();
      if (tiles->capacity() < branches.size()) {
        *tiles = std::vector<Tile>();
        tiles->reserve(std::max(branches.size(), leastRoom));
      }
    } else {
      own.reserve(branches.size());
    }
    LayoutAppend(scratch, *tiles, x, y, w, h);
    for (size_t k = 0; k < tiles->size(); ++k) {
      const Tile& t = (*tiles)[k];
      const Branch& b = branches[k];
      const Rect& r = t.Rect;
      const bool group = !b.Children.empty() && r.W >= leastGroupSize && r.H >= leastGroupSize;
      float header = 0;
      if (group) header = r.W > wideHeaderOver && r.H >= wideHeaderFrom ? wideHeader : thinHeader;
      cells.push_back(Cell{t, depth, group, header});
      if (group) {
        // A 100 by 50 group has a header of 16, leaving its children 96 by 32.
        step(b.Children, depth + 1, r.X + sideInset, r.Y + header, std::max(r.W - 2 * sideInset, 0.0f),
             std::max(r.H - header - sideInset, 0.0f));
      }
    }
  }
};

}  // namespace

std::vector<Cell> NestedLayout(const std::vector<Branch>& branches, float x, float y, float w, float h) {
  nester n;
  n.cells.reserve(countBranches(branches));
  n.scratch.reserve(leastRoom);
  n.step(branches, 0, x, y, w, h);
  // A member is not moved implicitly on return; without the move the cells would be copied.
  return std::move(n.cells);
}

}  // namespace ostrel::treemap
