/*
 * Builds small or random trees, turns them into snapshots, and checks what the treemap's item
 * selection and level-by-level expansion return for them. Results are judged in two ways: small
 * trees against hand-written expected branches, larger ones through two checkers. checkShape looks
 * at the returned forest alone, so it also works on damaged snapshots, while checkAgainstSort
 * recomputes each folder's items from the snapshot and needs sound links. Tests that edit nodes or
 * the engine name do so after finish, on the snapshot it returns.
 */
#include "treemap/hierarchy.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "trees.h"

namespace ostrel::treemap {
namespace {

using namespace testing;

const base::Cancel never;

Item item(ID id, uint64_t bytes, bool other = false) { return Item{id, bytes, other}; }
// An empty Children list stands for a file, an aggregate or a folder that was not expanded; the
// result does not tell these apart by shape.
Branch leaf(ID id, uint64_t bytes, bool other = false) { return Branch{item(id, bytes, other), {}}; }

// Keeps only the Item part of each Branch and drops Children, so one level can be compared without
// what lies below it.
std::vector<Item> itemsOf(const std::vector<Branch>& bs) {
  std::vector<Item> out;
  for (const Branch& b : bs) out.push_back(b);
  return out;
}

// The shape every hierarchy has, sound snapshot or not.
void checkShape(const std::vector<Branch>& bs, int depth, size_t& total) {
  // The empty check comes before the depth check, so unexpanded entries on the last level pass:
  // their Children are visited at maxLevels + 1 but hold nothing.
  if (bs.empty()) return;
  ASSERT_LE(depth, maxLevels);
  EXPECT_LE(bs.size(), size_t(maxFolderItems));
  total += bs.size();
  int others = 0;
  for (size_t k = 0; k < bs.size(); ++k) {
    const Branch& b = bs[k];
    EXPECT_GT(b.Bytes, 0u);
    if (k > 0) {
      const Branch& a = bs[k - 1];
      // Equal weight with an equal ID is allowed here, because a looping sibling list can present
      // the same child twice.
      EXPECT_TRUE(a.Bytes > b.Bytes || (a.Bytes == b.Bytes && a.ID <= b.ID)) << "out of order at " << k;
    }
    if (b.Other) {
      // An aggregate sums several children of one folder, so it has nothing of its own to open,
      // and a folder needs at most one.
      ++others;
      EXPECT_TRUE(b.Children.empty());
    }
    checkShape(b.Children, depth + 1, total);
  }
  EXPECT_LE(others, 1);
}

// Starts the recursion at level 1 and checks the total over all levels. The recursive overload
// returns void because the fatal ASSERT macros need that, so the count travels by reference.
// Budgets below 2 are held to 2, the smallest a level with an item and an aggregate can use.
size_t checkShape(const std::vector<Branch>& forest, int budget) {
  size_t total = 0;
  checkShape(forest, 1, total);
  EXPECT_LE(total, size_t(std::max(budget, 2)));
  EXPECT_EQ(total, countBranches(forest));
  return total;
}

uint64_t weight(const Snapshot& s, ID id, bool allocated) {
  return allocated ? s.Nodes[id].Allocated : s.Nodes[id].Size;
}

// The items of one folder as a full sort gives them: the children of positive
// weight, heaviest first and ties by ID; the first kept, the rest summed.
std::vector<Item> sortedChildren(const Snapshot& s, ID folder, bool allocated) {
  std::vector<Item> all;
  for (ID c : s.Children(folder)) {
    if (weight(s, c, allocated) > 0) all.push_back(item(c, weight(s, c, allocated)));
  }
  // IDs are unique within a sound folder, so this order is total and the unstable std::sort still
  // gives one possible result.
  std::sort(all.begin(), all.end(),
            [](const Item& a, const Item& b) { return a.Bytes > b.Bytes || (a.Bytes == b.Bytes && a.ID < b.ID); });
  return all;
}

// Every folder's items against a full sort of its children, and breadth-first
// use of the budget: once a folder with something to show is left unexpanded,
// no folder after it, on its level or below, is expanded.
void checkAgainstSort(const Snapshot& s, const std::vector<Branch>& forest, bool allocated) {
  // Each entry pairs a folder's ID with the branches returned for it. The pointers reach into
  // forest, which stays unchanged for the whole walk.
  std::vector<std::pair<ID, const std::vector<Branch>*>> level = {{0, &forest}};
  std::optional<int> starved;
  for (int depth = 1; !level.empty(); ++depth) {
    std::vector<std::pair<ID, const std::vector<Branch>*>> next;
    for (auto [folder, bs] : level) {
      const std::vector<Item> all = sortedChildren(s, folder, allocated);
      if (bs->empty()) {
        // A folder whose children all weigh nothing is rightly empty and does not count as left
        // out. Only the first left-out folder is recorded, since every later expansion is measured
        // against it.
        if (!all.empty() && !starved) starved = depth;
        continue;
      }
      // The streamed text is evaluated only when the check fails, so starved is dereferenced only
      // when it holds a level.
      EXPECT_FALSE(starved) << "folder " << folder << " expanded at level " << depth << " after one at level "
                            << *starved << " was left out";
      const bool other = std::any_of(bs->begin(), bs->end(), [](const Branch& b) { return b.Other; });
      // The number kept is read from the result, so the comparison holds whatever share of the
      // budget this folder received. What must match is which children were kept and what the
      // others add up to.
      const size_t kept = bs->size() - (other ? 1 : 0);
      ASSERT_LE(kept, all.size());
      std::vector<Item> want(all.begin(), all.begin() + kept);
      uint64_t rest = 0;
      for (size_t k = kept; k < all.size(); ++k) {
        // Compares before adding, so the sum stops at the largest uint64_t instead of wrapping
        // round to a small number.
        rest = rest > std::numeric_limits<uint64_t>::max() - all[k].Bytes ? std::numeric_limits<uint64_t>::max()
                                                                          : rest + all[k].Bytes;
      }
      EXPECT_EQ(other, rest > 0) << "folder " << folder;
      // The aggregate carries the ID of the folder it belongs to. It is then sorted in with the
      // kept items, as it may outweigh them.
      if (rest > 0) want.push_back(item(folder, rest, true));
      std::sort(want.begin(), want.end(), [](const Item& a, const Item& b) {
        return a.Bytes > b.Bytes || (a.Bytes == b.Bytes && a.ID < b.ID);
      });
      EXPECT_EQ(itemsOf(*bs), want) << "folder " << folder;
      for (const Branch& b : *bs) {
        if (!b.Children.empty()) {
          EXPECT_FALSE(b.Other);
          EXPECT_TRUE(s.Nodes[b.ID].IsDir());
        }
        // Aggregates must be skipped: their ID names the folder itself, which is a directory, so
        // it would be queued a second time with no children and wrongly count as left out. Pushing
        // in result order keeps the next level in the order the budget is handed out.
        if (!b.Other && s.Nodes[b.ID].IsDir()) next.push_back({b.ID, &b.Children});
      }
    }
    if (depth == maxLevels) {
      for (auto [folder, bs] : next) EXPECT_TRUE(bs->empty()) << "expanded past the last level: " << folder;
      break;
    }
    level = std::move(next);
  }
}

// Translates IDs but leaves the order alone, which is right only while no two weights in a folder
// tie. An aggregate's ID is translated too, as it is its folder's.
std::vector<Branch> mapped(const std::vector<Branch>& bs, const std::vector<ID>& map) {
  std::vector<Branch> out;
  for (const Branch& b : bs) out.push_back(Branch{item(map[b.ID], b.Bytes, b.Other), mapped(b.Children, map)});
  return out;
}

TEST(Hierarchy, RandomTreesHoldEveryInvariant) {
  struct Case {
    RandomShape shape;
    int budget;
    bool allocated;
  };
  // Budgets range from 2, where only the first level fits, to 6000, which exceeds the entry count
  // of the 300 and 5000 entry trees.
  const Case cases[] = {
      {{2000, 6, 50, false}, 2, false},     {{2000, 6, 50, false}, 10, true},
      {{2000, 6, 50, false}, 100, false},   {{5000, 4, 8, true}, 6000, false},
      {{5000, 40, 1000, true}, 300, true},  {{20000, 3, 0, false}, 6000, true},
      {{20000, 8, 20, true}, 6000, false},  {{300, 2, 5, false}, 6000, false},
  };
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(fmt::format("entries {} budget {} seed {}", c.shape.entries, c.budget, seed));
      const Snapshot s = randomTree(seed, c.shape);
      const std::vector<Branch> forest = Hierarchy(s, never, 0, c.allocated, c.budget);
      checkShape(forest, c.budget);
      checkAgainstSort(s, forest, c.allocated);
    }
  }
}

TEST(Hierarchy, RenumberedAndShuffledTreesGiveTheSameItems) {
  // Weights all differ, so the same entries must be chosen whatever their IDs.
  const Snapshot s = randomTree(7, {20000, 5, 0, true});
  const std::vector<Branch> want = Hierarchy(s, never, 0, false, 6000);
  // Guards against a trivial pass: comparing a handful of branches would say little about the
  // choice.
  ASSERT_GT(countBranches(want), 1000u);
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    // The identity map keeps every ID and changes only the child order, so the results compare
    // directly. With a permutation the expected forest has to go through the same map, and as both
    // calls start at folder 0, the map must keep 0 in place.
    const Snapshot shuffled = renumbered(s, identity(s.Nodes.size()), seed);
    EXPECT_EQ(Hierarchy(shuffled, never, 0, false, 6000), want) << "children shuffled, seed " << seed;
    const std::vector<ID> map = permutation(s.Nodes.size(), seed);
    EXPECT_EQ(Hierarchy(renumbered(s, map, seed), never, 0, false, 6000), mapped(want, map))
        << "renumbered, seed " << seed;
  }
}

TEST(Hierarchy, EqualWeightsAreChosenByIDWhateverTheChildOrder) {
  // Few distinct sizes: ties everywhere, at every cut.
  const Snapshot s = randomTree(3, {8000, 5, 3, true});
  const std::vector<Branch> want = Hierarchy(s, never, 0, true, 500);
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    EXPECT_EQ(Hierarchy(renumbered(s, identity(s.Nodes.size()), seed), never, 0, true, 500), want)
        << "seed " << seed;
  }
}

// The limit counts the aggregate. Once the children of positive weight number at least limit,
// limit - 1 of them stay and the rest are summed. Sizes 5, 9, 7 with limit 3 keep 9 and 7 and turn
// the lone 5 into an aggregate, while 5 and 9 alone both stay.
TEST(Items, CutAndTies) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;  // children in list order, IDs 1, 2, ...
    int limit;
    std::vector<Item> want;
  };
  const Case cases[] = {
      {"exactly limit children", {5, 9, 7}, 3, {item(2, 9), item(3, 7), item(0, 5, true)}},
      {"fewer than limit", {5, 9}, 3, {item(2, 9), item(1, 5)}},
      {"all weigh nothing", {0, 0, 0}, 3, {}},
      {"weightless children count nowhere", {0, 4, 0, 3, 0}, 2, {item(2, 4), item(0, 3, true)}},
      // A heap by weight alone would keep child 2 here: child 3 evicts child 1 from its top.
      {"a tie at the cut keeps the lower ID", {5, 5, 7}, 3, {item(3, 7), item(0, 5, true), item(1, 5)}},
      {"equal weights sort by ID", {4, 4, 4}, 5, {item(1, 4), item(2, 4), item(3, 4)}},
      {"an aggregate stands by its weight", {9, 1, 1, 1, 1, 1, 1}, 2, {item(1, 9), item(0, 6, true)}},
      {"an aggregate tied with an item follows the ID order", {3, 1, 2}, 2, {item(0, 3, true), item(1, 3)}},
      {"limit below 2 acts as 2", {2, 4, 1}, -4, {item(2, 4), item(0, 3, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool inAddOrder : {true, false}) {
      Tree t;
      for (uint64_t size : c.sizes) t.file(0, "f", size);
      EXPECT_EQ(items(t.finish(inAddOrder), never, 0, false, c.limit, true), c.want) << "in add order " << inAddOrder;
    }
  }
}

TEST(Items, AggregateSumSaturates) {
  Tree t;
  // With limit 2 one file is kept and two are summed: 2^63 + 2^63 is 2^64, one more than fits, so
  // the aggregate is expected at the maximum. It then outweighs the kept file and comes first.
  for (int k = 0; k < 3; ++k) t.file(0, "f", uint64_t(1) << 63);
  Snapshot& s = t.finish();
  EXPECT_EQ(items(s, never, 0, false, 2, true),
            (std::vector<Item>{item(0, std::numeric_limits<uint64_t>::max(), true), item(1, uint64_t(1) << 63)}));
}

// The two measures rank the files in opposite order, so using the wrong one would show in the
// order as well as in the numbers.
TEST(Items, AllocatedBytesWeigh) {
  Tree t;
  t.file(0, "sparse", 1'000'000, 4096);
  t.file(0, "plain", 10'000, 12'288);
  const Snapshot& s = t.finish();
  EXPECT_EQ(items(s, never, 0, false, 10, true), (std::vector<Item>{item(1, 1'000'000), item(2, 10'000)}));
  EXPECT_EQ(items(s, never, 0, true, 10, true), (std::vector<Item>{item(2, 12'288), item(1, 4096)}));
}

TEST(Items, FoundCancelledGivesNothing) {
  Tree t;
  for (int k = 0; k < 5000; ++k) t.file(0, "f", 1 + k % 7);
  const Snapshot& s = t.finish();
  base::CancelSource src;
  src.cancel();
  EXPECT_TRUE(items(s, src.handle(), 0, false, 96, true).empty());
  // The same folder without cancellation fills its limit, 95 files and one aggregate, so the empty
  // result above comes from the cancelled handle.
  EXPECT_EQ(items(s, never, 0, false, 96, true).size(), 96u);
}

TEST(Hierarchy, SystemEntriesAtAMasterFileTableRoot) {
  Tree t;
  t.file(0, "$MFT", 100);
  const ID docs = t.dir(0, "docs");
  t.file(docs, "$keep", 30);
  t.file(docs, "y", 20);
  t.file(0, "z", 5);
  t.file(0, "$Bitmap", 3);
  Snapshot& s = t.finish();
  // IDs follow the order of adding, with 0 for the root: $MFT is 1, docs 2, and so on to $Bitmap
  // at 6.
  const ID mft = 1, keep = 3, y = 4, z = 5, bitmap = 6;
  const Branch docsOpen{item(docs, 50), {leaf(keep, 30), leaf(y, 20)}};
  const std::vector<Branch> all = {leaf(mft, 100), docsOpen, leaf(z, 5), leaf(bitmap, 3)};
  struct Case {
    const char* engine;
    bool show;
    int budget;
    std::vector<Branch> want;
  };
  const Case cases[] = {
      {"MFT", false, 100, {docsOpen, leaf(z, 5)}},
      {"MFT", true, 100, all},
      {"walk", false, 100, all},
      // What is hidden is not in the aggregate either.
      {"NTFS MFT reader", false, 2, {leaf(docs, 50), leaf(0, 5, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} show {} budget {}", c.engine, c.show, c.budget));
    s.Engine = c.engine;
    // In the budget 2 case docs and z already reach the limit, so z becomes an aggregate of 5; the
    // 100 of $MFT and the 3 of $Bitmap appear in neither entry. Both places are then spent, so
    // docs stays closed.
    EXPECT_EQ(HierarchyFiltered(s, never, 0, false, c.budget, c.show), c.want);
  }
  // Below the root such names are ordinary.
  s.Engine = "MFT";
  EXPECT_EQ(HierarchyFiltered(s, never, docs, false, 100, false), docsOpen.Children);
}

TEST(Hierarchy, SmallBudgetsActAsTwo) {
  Tree t;
  const ID a = t.dir(0, "a");
  t.file(a, "a1", 50);
  t.file(a, "a2", 40);
  t.file(0, "b", 30);
  t.file(0, "c", 20);
  const Snapshot& s = t.finish();
  // Folder a weighs 50 + 40 = 90, and b and c merge into 30 + 20 = 50. That uses both places, so a
  // is not expanded.
  const std::vector<Branch> want = {leaf(a, 90), leaf(0, 50, true)};
  for (int budget : {-3, 0, 1, 2}) EXPECT_EQ(Hierarchy(s, never, 0, false, budget), want) << budget;
}

TEST(Hierarchy, BudgetIsSharedAmongTheFoldersOfALevel) {
  Tree t;
  const ID a = t.dir(0, "A"), b = t.dir(0, "B"), c = t.dir(0, "C");
  std::map<uint64_t, ID> file;
  for (uint64_t k = 0; k < 10; ++k) file[20 + k] = t.file(a, "f", 20 + k);
  for (uint64_t k = 0; k < 10; ++k) file[10 + k] = t.file(b, "f", 10 + k);
  for (uint64_t k = 0; k < 10; ++k) file[1 + k] = t.file(c, "f", 1 + k);
  const Snapshot& s = t.finish();
  // The root's three folders leave 7 of the 10 places. Each folder gets an equal part of what
  // remains, rounded down: 7 / 3 = 2 for A, 5 / 2 = 2 for B, and the last 3 for C. A thus keeps 29
  // and sums the other 245 - 29 = 216, while C keeps 10 and 9 and sums 36.
  const std::vector<Branch> want = {
      Branch{item(a, 245), {leaf(a, 216, true), leaf(file[29], 29)}},
      Branch{item(b, 145), {leaf(b, 126, true), leaf(file[19], 19)}},
      Branch{item(c, 55), {leaf(c, 36, true), leaf(file[10], 10), leaf(file[9], 9)}},
  };
  const std::vector<Branch> got = Hierarchy(s, never, 0, false, 10);
  EXPECT_EQ(got, want);
  EXPECT_EQ(countBranches(got), 10u);
}

TEST(Hierarchy, NothingBelowTheEighthLevel) {
  Tree t;
  ID parent = 0;
  // Twelve nested folders, each beside a file of weight 1, go deeper than the hierarchy may. The
  // budget of 6000 is far larger than the tree, so only the level limit can end it.
  for (int level = 0; level < 12; ++level) {
    t.file(parent, "f", 1);
    parent = t.dir(parent, "d");
  }
  t.file(parent, "deepest", 1);
  const Snapshot& s = t.finish();
  const std::vector<Branch> forest = Hierarchy(s, never, 0, false, 6000);
  int depth = 0;
  for (const std::vector<Branch>* level = &forest; !level->empty(); ++depth) {
    ASSERT_EQ(level->size(), 2u);
    level = &level->front().Children;  // the folder outweighs the file beside it
  }
  EXPECT_EQ(depth, maxLevels);
  checkShape(forest, 6000);
}

TEST(Hierarchy, FilesAggregatesAndEmptyFoldersStayLeaves) {
  Tree t;
  const ID empty = t.dir(0, "empty");
  const ID zero = t.dir(0, "zero");
  t.file(zero, "z", 0);
  const ID a = t.dir(0, "a");
  const ID x = t.file(a, "x", 7);
  const ID f = t.file(0, "f", 3);
  Snapshot& s = t.finish();
  s.Nodes[empty].Size = 1;  // a folder whose children do not add up still shows, with nothing inside
  s.Nodes[zero].Size = 1;
  // The folders named empty and zero tie at weight 1, so they follow f in ID order.
  const std::vector<Branch> want = {Branch{item(a, 7), {leaf(x, 7)}}, leaf(f, 3),
                                    leaf(empty, 1), leaf(zero, 1)};
  EXPECT_EQ(Hierarchy(s, never, 0, false, 6000), want);
}

TEST(Hierarchy, CancelledOnEntryOrBadRoot) {
  const Snapshot s = randomTree(1, {500, 5, 50, false});
  base::CancelSource src;
  src.cancel();
  EXPECT_TRUE(Hierarchy(s, src.handle(), 0, false, 6000).empty());
  EXPECT_TRUE(Hierarchy(s, never, NoID, false, 6000).empty());
  // Valid IDs end at size - 1, so this is the first one past the array.
  EXPECT_TRUE(Hierarchy(s, never, ID(s.Nodes.size()), false, 6000).empty());
}

TEST(Hierarchy, CorruptLinksEndWithinTheBudget) {
  struct Case {
    const char* name;
    void (*corrupt)(Snapshot&);
  };
  // Root children in list order: folder 1 (holding 2, 3 and folder 4 with 5), file 6, file 7.
  const Case cases[] = {
      {"sibling list loops", [](Snapshot& s) { s.Nodes[7].NextSibling = 1; }},
      {"a child is its own sibling", [](Snapshot& s) { s.Nodes[6].NextSibling = 6; }},
      {"a folder holds the root", [](Snapshot& s) { s.Nodes[4].FirstChild = 0; }},
      {"a folder holds itself", [](Snapshot& s) { s.Nodes[1].FirstChild = 1; }},
      {"a sibling past the array", [](Snapshot& s) { s.Nodes[2].NextSibling = 1'000'000; }},
      {"a first child past the array", [](Snapshot& s) { s.Nodes[0].FirstChild = 0xFFFFFFF0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new tree, because the corruption is written into the snapshot's own nodes.
    // It is applied after finish, so only the links are damaged.
    Tree t;
    const ID d = t.dir(0, "d");
    t.file(d, "a", 5);
    t.file(d, "b", 6);
    const ID e = t.dir(d, "e");
    t.file(e, "c", 7);
    t.file(0, "g", 8);
    t.file(0, "h", 9);
    Snapshot& s = t.finish();
    c.corrupt(s);
    // Only the shape is checked: with looping or stray links there is no well-defined child list
    // to sort and compare against. Budget 2 stops on the first level, while the larger ones let
    // the walk follow bad links further down.
    for (int budget : {2, 10, 6000}) checkShape(Hierarchy(s, never, 0, false, budget), budget);
  }
}

}  // namespace
}  // namespace ostrel::treemap
