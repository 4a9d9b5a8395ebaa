/*
 * Checks the flat layout that turns a list of weighted items into tiles filling one rectangle.
 * Fixed cases compare each tile with hand-worked rectangles, random and extreme inputs are held to
 * general rules through the helpers from geometry.h, and the row-ratio function is tested by
 * itself. Layout returns a new list, while LayoutAppend adds to one the caller already holds, so
 * both are run on input that yields no tiles. Tiles are matched to items by index, which makes
 * output order part of what is tested.
 */
#include "treemap/layout.h"

#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "geometry.h"

namespace ostrel::treemap {
namespace {

using namespace testing;

// IDs count up from 1 in list order and nothing is sorted here, so a test decides the order Layout
// sees, including zeros between heavier items.
std::vector<Item> weights(std::initializer_list<uint64_t> bytes) {
  std::vector<Item> out;
  index::ID id = 1;
  for (uint64_t b : bytes) out.push_back(Item{id++, b, false});
  return out;
}

TEST(Layout, Examples) {
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::vector<Item> items;
    Rect area;
    std::vector<Rect> want;
  };
  // In the third case the weights sum to 24 on a 6 by 4 area, so one unit of weight is one unit of
  // area. The two sixes form a column 12/4 = 3 wide. The 3 by 4 left over is tall, so 4 and 3
  // share a strip 7/3 high. The last 3 by 5/3 is wide again, and 2, 2 and 1 each take a
  // full-height column, because pairing the twos would worsen the ratio from about 1.4 to 2.9.
  const Case cases[] = {
      {"one item fills the rectangle", weights({42}), {10, 20, 300, 200}, {{10, 20, 300, 200}}},
      {"a second item that would worsen the row starts its own",
       weights({3, 1}),
       {0, 0, 400, 100},
       {{0, 0, 300, 100}, {300, 0, 100, 100}}},
      {"columns while wide, strips while tall",
       weights({6, 6, 4, 3, 2, 2, 1}),
       {0, 0, 6, 4},
       {{0, 0, 3, 2},
        {0, 2, 3, 2},
        {3, 0, 12.0f / 7, 7.0f / 3},
        {3 + 12.0f / 7, 0, 9.0f / 7, 7.0f / 3},
        {3, 7.0f / 3, 1.2f, 5.0f / 3},
        {4.2f, 7.0f / 3, 1.2f, 5.0f / 3},
        {5.4f, 7.0f / 3, 0.6f, 5.0f / 3}}},
      {"an equal ratio joins the row", weights({1, 1}), {0, 0, 10, 10}, {{0, 0, 10, 5}, {0, 5, 10, 5}}},
      {"a byte beside a terabyte", weights({1'000'000'000'000, 1}), {0, 0, 1920, 1080},
       {{0, 0, 1920, 1080}, {1920, 0, 0, 0}}},
      {"a byte beside the largest weight in a thin strip", weights({max, 1}), {0, 0, 1, 100000},
       {{0, 0, 1, 100000}, {0, 100000, 0, 0}}},
      {"weightless items after the others", weights({3, 1, 0, 0}), {0, 0, 400, 100},
       {{0, 0, 300, 100}, {300, 0, 100, 100}, {400, 0, 0, 0}, {400, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Tile> got = Layout(c.items, c.area.X, c.area.Y, c.area.W, c.area.H);
    // Fatal, because the loop below indexes the expected rectangles by tile number.
    ASSERT_EQ(got.size(), c.want.size());
    // Float rounding grows with the coordinates, so the tolerance follows the longer side: about
    // 0.008 for 1920 by 1080, and 0.4 for a strip 100000 long.
    const float tol = 4e-6f * std::max(c.area.W, c.area.H);
    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE(fmt::format("tile {}", k));
      EXPECT_EQ(got[k].ID, c.items[k].ID);
      EXPECT_EQ(got[k].Bytes, c.items[k].Bytes);
      EXPECT_NEAR(got[k].Rect.X, c.want[k].X, tol);
      EXPECT_NEAR(got[k].Rect.Y, c.want[k].Y, tol);
      EXPECT_NEAR(got[k].Rect.W, c.want[k].W, tol);
      EXPECT_NEAR(got[k].Rect.H, c.want[k].H, tol);
    }
  }
}

TEST(Layout, NothingToLayOut) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<Item> items;
    Rect area;
  };
  // In the last case both the origin and the width are finite, but their sum, 6e38, exceeds the
  // largest float, about 3.4e38.
  const Case cases[] = {
      {"no width", weights({1, 2}), {0, 0, 0, 100}},
      {"no height", weights({1, 2}), {0, 0, 100, 0}},
      {"negative width", weights({1, 2}), {0, 0, -5, 100}},
      {"no weight", weights({0, 0}), {0, 0, 100, 100}},
      {"no items", {}, {0, 0, 100, 100}},
      {"width not a number", weights({1}), {0, 0, nan, 100}},
      {"infinite height", weights({1}), {0, 0, 100, inf}},
      {"origin not a number", weights({1}), {nan, 0, 100, 100}},
      {"far edge beyond the float range", weights({1}), {3e38f, 0, 3e38f, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Layout(c.items, c.area.X, c.area.Y, c.area.W, c.area.H).empty());
    // The list starts with one tile, so the size check shows that a call with nothing to lay out
    // neither adds to it nor clears it.
    std::vector<Tile> kept = {Tile{7, {1, 2, 3, 4}, 9, false}};
    LayoutAppend(c.items, kept, c.area.X, c.area.Y, c.area.W, c.area.H);
    EXPECT_EQ(kept.size(), 1u);
  }
}

TEST(Layout, AppendsAfterWhatIsThere) {
  std::vector<Tile> tiles = {Tile{7, {1, 2, 3, 4}, 9, true}};
  // Weight 3 of 4 takes 300 of the 400 units of width. These values are exact in float, so whole
  // tiles can be compared for equality.
  LayoutAppend(weights({3, 1}), tiles, 0, 0, 400, 100);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0], (Tile{7, {1, 2, 3, 4}, 9, true}));
  EXPECT_EQ(tiles[1], (Tile{1, {0, 0, 300, 100}, 3, false}));
  EXPECT_EQ(tiles[2], (Tile{2, {300, 0, 100, 100}, 1, false}));
}

TEST(Layout, RandomLevelsFillTheirRectangle) {
  // A fixed seed gives the same inputs on each run, so a failing round in the trace can be
  // reproduced.
  std::mt19937_64 rng(11);
  const Rect areas[] = {{0, 0, 1920, 1080}, {13.5f, 7.25f, 333, 4096}, {0, 0, 1, 1},
                        {-500, -20, 3840, 2160}, {1e6f, 1e6f, 2e5f, 90}, {0, 0, 100000, 1}};
  for (const Rect& area : areas) {
    for (int round = 0; round < 40; ++round) {
      const size_t n = 1 + rng() % 96;
      std::vector<Item> items;
      // Adding 1 keeps each weight above zero; weightless items are covered by other tests.
      for (size_t k = 0; k < n; ++k) items.push_back(Item{index::ID(k), 1 + rng() % 1'000'000, false});
      // Heaviest first, the order in which rows are built up.
      std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Bytes > b.Bytes; });
      SCOPED_TRACE(fmt::format("area {}x{} items {} round {}", area.W, area.H, n, round));
      const std::vector<Tile> tiles = Layout(items, area.X, area.Y, area.W, area.H);
      std::vector<Rect> rects;
      std::vector<uint64_t> bytes;
      for (size_t k = 0; k < tiles.size(); ++k) {
        rects.push_back(tiles[k].Rect);
        // Weights come from the input rather than the tiles, so the level is checked against what
        // was asked for.
        bytes.push_back(items[k].Bytes);
      }
      expectLevel(rects, bytes, area);
    }
  }
}

TEST(Layout, ExtremeWeightsStayFiniteAndInside) {
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  // The first list sums to exactly 2^65, which would wrap to 0 in 64-bit arithmetic; the third
  // would wrap to the maximum value.
  const std::vector<Item> lists[] = {weights({max, max, 1, 1}), weights({1ull << 63, 1, 1, 1, 1}),
                                     weights({max, 0, max, 0, 1}), weights({5, 0, 3, 0, 0, 2})};
  // These sides strain float arithmetic: 1e-30 squared underflows to 0, 3e38 squared overflows,
  // and 1e30 + 1e-3 rounds back to 1e30, leaving the far edge on the near one.
  const Rect areas[] = {{0, 0, 1920, 1080}, {0, 0, 1e-30f, 1e-30f}, {0, 0, 1e-30f, 1}, {0, 0, 3e38f, 3e38f},
                        {0, 0, 1, 100000}, {1e30f, -1e30f, 1e-3f, 1e-3f}};
  for (const std::vector<Item>& items : lists) {
    for (const Rect& area : areas) {
      SCOPED_TRACE(fmt::format("area {} {} {}x{} first {}", area.X, area.Y, area.W, area.H, items[0].Bytes));
      const std::vector<Tile> tiles = Layout(items, area.X, area.Y, area.W, area.H);
      ASSERT_EQ(tiles.size(), items.size());
      for (const Tile& t : tiles) expectInside(t.Rect, area);
    }
  }
}

TEST(Layout, WorstRatio) {
  struct Case {
    double first, last, s, l, want;
  };
  // The cases give the heaviest and lightest weight of a row, its total and the side it lies
  // along. In the second, total 3 along side 1 is 3 thick, the weight 1 is 1/3 long, and 3 / (1/3)
  // = 9, worse than the 4.5 of the weight 2. Where no ratio can be formed, the result is 1e100.
  const Case cases[] = {
      {4, 4, 4, 2, 1},          // a square
      {2, 1, 3, 1, 9},          // the row is 3 thick, its smaller tile 1/3 long
      {1, 1, 0, 2, 1e100},      // nothing laid
      {1, 1, 1, 0, 1e100},      // no side
      {1, 0, 1, 2, 1e100},      // a weightless newcomer
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(aspect(c.first, c.last, c.s, c.l), c.want);
}

}  // namespace
}  // namespace ostrel::treemap
