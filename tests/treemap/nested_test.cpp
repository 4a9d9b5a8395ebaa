/*
 * Checks the nested layout, which turns a forest of branches into one pre-order list of cells,
 * folders holding their children inside a frame below a header. Small hand-built forests pin down
 * sizes, headers and insets exactly. For larger ones a recursive walk goes through forest and
 * cells in step, with one shared position, and works out again the rectangle each folder leaves
 * for its children. Forests come from the leaf and folder builders or from Hierarchy run on random
 * snapshots, and a last test repeats both steps on several threads.
 */
#include "treemap/layout.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "geometry.h"
#include "trees.h"

namespace ostrel::treemap {
namespace {

using namespace testing;

// Shared by the Hierarchy calls here, including those running at the same time on different
// threads.
const base::Cancel never;

Branch leaf(index::ID id, uint64_t bytes) { return Branch{Item{id, bytes, false}, {}}; }
Branch folder(index::ID id, std::vector<Branch> children) {
  // The total has to be taken before the children are moved into the new branch, since the
  // moved-from list can no longer be summed.
  uint64_t bytes = 0;
  for (const Branch& c : children) bytes += c.Bytes;
  return Branch{Item{id, bytes, false}, std::move(children)};
}

// Walks the forest in pre-order beside the cells: each cell is its branch's,
// at its nesting depth, and each level fills the rectangle it was given.
void expectNested(const std::vector<Branch>& bs, const std::vector<Cell>& cells, size_t& at, int depth,
                  const Rect& area) {
  // An area without positive sides gets no cells, so the walk returns without advancing the
  // position. The negated comparisons also catch NaN.
  if (!(area.W > 0) || !(area.H > 0)) return;
  std::vector<Rect> rects;
  std::vector<uint64_t> bytes;
  for (const Branch& b : bs) {
    // A fatal assertion leaves only this call; the callers above carry on from wherever the
    // position stopped, so one mismatch can cause further failures.
    ASSERT_LT(at, cells.size());
    // The position is shared through the recursion: once a folder's children are walked, it stands
    // at the folder's next sibling.
    const Cell& c = cells[at++];
    ASSERT_EQ(c.ID, b.ID);
    ASSERT_EQ(c.Bytes, b.Bytes);
    ASSERT_EQ(c.Other, b.Other);
    ASSERT_EQ(c.Depth, depth);
    rects.push_back(c.Rect);
    bytes.push_back(b.Bytes);
    const bool roomy = c.Rect.W >= leastGroupSize && c.Rect.H >= leastGroupSize;
    ASSERT_EQ(c.Group, !b.Children.empty() && roomy) << "cell " << at - 1;
    if (!c.Group) {
      EXPECT_EQ(c.Header, 0);
      continue;
    }
    // The header comes off the top and the inset off the left, right and bottom. A 100 by 100
    // folder at the origin with a 16 high header and an inset of 2 leaves 96 by 82 at (2, 16).
    const Rect inner{c.Rect.X + sideInset, c.Rect.Y + c.Header, c.Rect.W - 2 * sideInset,
                     c.Rect.H - c.Header - sideInset};
    expectInside(inner, c.Rect);
    expectNested(b.Children, cells, at, depth + 1, inner);
  }
  // The trace is set up after the recursion, so failures in deeper levels don't carry the traces
  // of the levels above them.
  SCOPED_TRACE(fmt::format("level at depth {} in {} {} {}x{}", depth, area.X, area.Y, area.W, area.H));
  expectLevel(rects, bytes, area);
}

void expectNested(const std::vector<Branch>& forest, const std::vector<Cell>& cells, const Rect& area) {
  size_t at = 0;
  expectNested(forest, cells, at, 0, area);
  // Cells left over after the walk belong to no branch. There may be fewer cells than branches,
  // because a folder too small to be a group hides its whole subtree.
  EXPECT_EQ(at, cells.size());
  EXPECT_LE(cells.size(), countBranches(forest));
}

TEST(NestedLayout, GroupsAndHeaders) {
  struct Case {
    float w, h;
    bool group;
    float header;
  };
  // These sizes sit on both sides of each limit: 18 is the smallest side that still makes a group,
  // and the wide header needs a width above 60 and a height of at least 40.
  const Case cases[] = {
      {100, 100, true, wideHeader}, {18, 18, true, thinHeader},  {17, 100, false, 0}, {100, 17, false, 0},
      {60, 400, true, thinHeader},  {61, 40, true, wideHeader},  {61, 39, true, thinHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    // A single folder fills the rectangle; its single child fills the folder's inside.
    const std::vector<Branch> forest = {folder(1, {leaf(2, 5)})};
    const std::vector<Cell> cells = NestedLayout(forest, 5, 7, c.w, c.h);
    ASSERT_EQ(cells.size(), c.group ? 2u : 1u);
    EXPECT_EQ(cells[0], (Cell{Tile{1, {5, 7, c.w, c.h}, 5, false}, 0, c.group, c.header}));
    if (c.group) {
      const Rect inside{7, 7 + c.header, c.w - 4, c.h - c.header - 2};
      EXPECT_EQ(cells[1], (Cell{Tile{2, inside, 5, false}, 1, false, 0}));
    }
  }
}

TEST(NestedLayout, ChildrenInsideTheFrame) {
  const std::vector<Branch> forest = {folder(1, {leaf(2, 3), leaf(3, 1)})};
  const std::vector<Cell> cells = NestedLayout(forest, 0, 0, 100, 100);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_TRUE(cells[0].Group);
  EXPECT_EQ(cells[0].Header, wideHeader);
  // 96 x 82 from (2, 16): a column of three quarters, then the rest.
  EXPECT_EQ(cells[1].Rect, (Rect{2, 16, 72, 82}));
  EXPECT_EQ(cells[2].Rect, (Rect{74, 16, 24, 82}));
}

TEST(NestedLayout, NothingInAnEmptyRectangle) {
  // The weights are positive, so the first two calls come back empty because of the area alone.
  const std::vector<Branch> forest = {folder(1, {leaf(2, 3)}), leaf(3, 1)};
  EXPECT_TRUE(NestedLayout(forest, 0, 0, 0, 100).empty());
  EXPECT_TRUE(NestedLayout(forest, 0, 0, 100, 0).empty());
  EXPECT_TRUE(NestedLayout({}, 0, 0, 100, 100).empty());
  EXPECT_TRUE(NestedLayout({leaf(1, 0)}, 0, 0, 100, 100).empty());
}

TEST(NestedLayout, HierarchiesOfRandomTrees) {
  const Rect areas[] = {{0, 0, 1920, 1080}, {0, 0, 3840, 2160}, {10, 20, 300, 200}, {0, 0, 57, 33}};
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    // A sizeValues of 0 draws file sizes from the wide 40-bit range, and crowded piles entries
    // onto a few parents, giving very long levels.
    const Snapshot s = randomTree(seed, {30000, 6, 0, true});
    for (int budget : {50, 6000}) {
      const std::vector<Branch> forest = Hierarchy(s, never, 0, false, budget);
      for (const Rect& area : areas) {
        SCOPED_TRACE(fmt::format("seed {} budget {} area {}x{}", seed, budget, area.W, area.H));
        expectNested(forest, NestedLayout(forest, area.X, area.Y, area.W, area.H), area);
      }
    }
  }
}

TEST(NestedLayout, DeeperThanTheLevelBuffers) {
  // Each level: a folder and a lighter file beside it, 24 levels down. The
  // shallow levels' tiles must survive the deeper levels being laid out.
  Branch chain = leaf(1000, 1);
  // Built from the inside out: the deepest folder is made first and gets ID 24, the outermost ID
  // 1.
  for (index::ID level = 24; level > 0; --level) {
    // An eighth plus one never outweighs the chain, so the folder stays first in its level; at the
    // bottom the two tie at 1.
    const uint64_t file = chain.Bytes / 8 + 1;
    chain = folder(level, {std::move(chain), leaf(100 + level, file)});
  }
  const std::vector<Branch> forest = {std::move(chain)};
  const Rect area{0, 0, 4000, 4000};
  const std::vector<Cell> cells = NestedLayout(forest, area.X, area.Y, area.W, area.H);
  expectNested(forest, cells, area);
  // Equality means that no folder became too small to open, even 24 frames deep. The count is 24
  // folders, 24 files and the innermost leaf.
  EXPECT_EQ(cells.size(), countBranches(forest));
  // Pre-order: the folders all the way down, then the files on the way back up.
  ASSERT_EQ(cells.size(), 49u);
  // Cells 0 to 23 are the folders, so cell 24 is the innermost leaf. The last cell is the file
  // beside folder 2, with ID 100 + 1.
  EXPECT_EQ(cells[24].Depth, 24);
  EXPECT_EQ(cells[24].ID, 1000u);
  EXPECT_EQ(cells.back().Depth, 1);
  EXPECT_EQ(cells.back().ID, 101u);
}

TEST(NestedLayout, ConcurrentCallsOnOneSnapshot) {
  const Snapshot s = randomTree(5, {30000, 6, 0, true});
  const std::vector<Branch> forest = Hierarchy(s, never, 0, true, 6000);
  const std::vector<Cell> want = NestedLayout(forest, 0, 0, 1920, 1080);
  std::vector<std::vector<Cell>> got(4);
  {
    // The threads join when this scope ends, so the results are complete before they are compared.
    // The result list has its full size beforehand, which keeps each thread's reference valid.
    std::vector<std::jthread> threads;
    for (auto& g : got) {
      threads.emplace_back([&] { g = NestedLayout(Hierarchy(s, never, 0, true, 6000), 0, 0, 1920, 1080); });
    }
  }
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace ostrel::treemap
