#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/cpu.h"
#include "desktop/dominant.h"
#include "index/analysis/numbered.h"
#include "index/graft.h"
#include "sized.h"
#include "treemap/hierarchy.h"

namespace ostrel::desktop {
namespace {

using testsupport::sizedScan;
using testsupport::sizedTree;

TEST(DominantExtensions, LargeFoldersAreSplitAndOtherCountsOnlyWhatItHolds) {
  std::vector<std::pair<std::string, uint64_t>> entries{{"many/", 0}};
  // 6000 entries: more than one unit of work.
  for (int i = 0; i < 3000; ++i) entries.push_back({"many/a" + std::to_string(i) + ".A", 1});
  for (int i = 0; i < 3000; ++i) entries.push_back({"many/b" + std::to_string(i) + ".b", 1000});
  entries.push_back({"x.big", 10000000});
  entries.push_back({"y.big", 5000000});
  for (int i = 0; i < 10; ++i) entries.push_back({"s" + std::to_string(i) + ".sm", 10});
  const sizedTree t = sizedScan(entries);
  // A budget of 3: the two large files keep tiles, the rest is the root's Other.
  std::vector<treemap::Branch> forest = treemap::HierarchyFiltered(*t.snap, {}, 0, false, 3, true);
  ASSERT_EQ(forest.size(), 3u);
  ASSERT_TRUE(forest[2].Other);
  dominantMap d = dominantExtensions({}, *t.snap, forest, false);
  // The .big files have tiles of their own, so they are not the Other's.
  EXPECT_EQ(d.at({0, true}), ".b");
  EXPECT_EQ(d.size(), 1u);

  forest = treemap::HierarchyFiltered(*t.snap, {}, t["many"], false, 1, true);
  d = dominantExtensions({}, *t.snap, forest, false);
  EXPECT_EQ(d.at({t["many"], true}), ".b");

  base::CancelSource cancel;
  cancel.cancel();
  EXPECT_TRUE(dominantExtensions(cancel.handle(), *t.snap, forest, false).empty());
}

TEST(DominantExtensions, ExtensionsAreCountedInLowerCase) {
  const sizedTree t = sizedScan({{"d/", 0}, {"d/A.JPG", 10}, {"d/b.jpg", 10}, {"d/c.png", 15}, {"e.txt", 1}});
  const std::vector<treemap::Branch> forest = treemap::HierarchyFiltered(*t.snap, {}, 0, false, 2, true);
  const dominantMap d = dominantExtensions({}, *t.snap, forest, false);
  EXPECT_EQ(d.at({t["d"], false}), ".jpg");
}

// However many workers share the units, each tile gets the same extension.
TEST(DominantExtensionsParallel, SameResultForAnyNumberOfWorkers) {
  std::mt19937 rng(7);
  const char* const exts[] = {".a", ".b", ".c", ".D", ""};
  std::vector<std::pair<std::string, uint64_t>> entries;
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    entries.push_back({dir, 0});
    for (int i = 0; i < 600; ++i) {
      entries.push_back({dir + "f" + std::to_string(i) + exts[rng() % std::size(exts)], 1 + rng() % 5000});
    }
  }
  const sizedTree t = sizedScan(entries);
  // A small budget leaves most folders unexpanded, with Other tiles.
  const std::vector<treemap::Branch> forest = treemap::HierarchyFiltered(*t.snap, {}, 0, false, 30, true);
  base::setProcessorsForTesting(1);
  const dominantMap one = dominantExtensions({}, *t.snap, forest, false);
  base::setProcessorsForTesting(16);
  const dominantMap many = dominantExtensions({}, *t.snap, forest, false);
  base::setProcessorsForTesting(0);
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, many);
}

// Deep random folders of a few thousand entries, names of mixed-case and
// missing extensions, sizes with many ties.
std::shared_ptr<index::Snapshot> randomTree(uint32_t seed, size_t count = 30000) {
  std::mt19937 rng(seed);
  const char* const exts[] = {".a", ".A", ".b", ".c", ".Cc", "", ".d.e", "."};
  auto s = std::make_shared<index::Snapshot>(index::New("/r"));
  std::vector<index::ID> dirs = {0};
  while (s->Nodes.size() < count) {
    const index::ID parent = dirs[rng() % dirs.size()];
    if (rng() % 8 == 0) {
      dirs.push_back(*s->Add(parent, "d", 0, 0, 0, index::FlagDir));
    } else {
      const uint64_t size = rng() % 4 == 0 ? 0 : (rng() % 50) * 100;
      (void)s->Add(parent, "f" + std::string(exts[rng() % std::size(exts)]), size, size * 2, 0, 0);
    }
  }
  s->Finalize();
  return s;
}

// The interleaved walk gives every tile what the node-by-node walk gives it,
// also where entries were removed.
TEST(DominantExtensionsParallel, InterleavedWalkMatchesPlainWalk) {
  for (const bool removed : {false, true}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::shared_ptr<index::Snapshot> s = randomTree(seed);
      if (removed) {
        std::mt19937 rng(seed);
        std::vector<index::ID> gone;
        for (int i = 0; i < 200; ++i) gone.push_back(index::ID(1 + rng() % (s->Nodes.size() - 1)));
        s->Remove(gone);
      }
      for (const int budget : {20, 400, 6000}) {
        for (const bool allocated : {false, true}) {
          const auto forest = treemap::HierarchyFiltered(*s, {}, 0, allocated, budget, true);
          for (const int procs : {1, 16}) {
            base::setProcessorsForTesting(procs);
            const dominantMap fast = dominantExtensions({}, *s, forest, allocated);
            const dominantMap plain = dominantExtensions({}, *s, forest, allocated, true);
            base::setProcessorsForTesting(0);
            EXPECT_FALSE(fast.empty());
            EXPECT_EQ(fast, plain) << "removed " << removed << ", seed " << seed << ", budget " << budget
                                   << ", allocated " << allocated << ", processors " << procs;
          }
        }
      }
    }
  }
}

// A child list holding an entry that names another folder as its parent: the
// walk climbs to that folder and goes on with its next siblings, as it always has.
TEST(DominantExtensionsParallel, MisplacedEntryIsWalkedAsBefore) {
  const sizedTree t = sizedScan({{"z/", 0}, {"z/a.z", 1000}, {"y/", 0}, {"y/a.b", 10}, {"y/f.c", 100},
                                 {"x/", 0}, {"x/a.a", 10}});
  index::Node* n = t.snap->Nodes.data();
  // f.c moves to the end of x's list and keeps y as its parent.
  const index::ID f = t["y/f.c"];
  ASSERT_EQ(n[t["y"]].FirstChild, f);
  n[t["y"]].FirstChild = n[f].NextSibling;
  n[f].NextSibling = index::NoID;
  n[t["x/a.a"]].NextSibling = f;
  // z and y keep tiles; x is in the root's Other, whose walk wanders on into z.
  const auto forest = treemap::HierarchyFiltered(*t.snap, {}, 0, false, 3, true);
  const dominantMap plain = dominantExtensions({}, *t.snap, forest, false, true);
  EXPECT_EQ(plain.at({0, true}), ".z");
  EXPECT_EQ(dominantExtensions({}, *t.snap, forest, false), plain);
}

// Read in array order with each file's extension number, every tile gets what
// the node-by-node walk gives it: also where entries were removed, a folder
// was refreshed, the tree is large enough for several slices, or the lists do
// not follow the parents (which the numbers tell, so the walk is taken).
TEST(DominantExtensionsParallel, NumberedReadMatchesPlainWalk) {
  struct shape {
    const char* what;
    uint32_t seed;
    size_t count;
    std::function<void(std::shared_ptr<index::Snapshot>&)> edit;
    bool follows;
  };
  auto removeSome = [](std::shared_ptr<index::Snapshot>& s) {
    std::mt19937 rng(5);
    std::vector<index::ID> gone;
    for (int i = 0; i < 300; ++i) gone.push_back(index::ID(1 + rng() % (s->Nodes.size() - 1)));
    s->Remove(gone);
  };
  const std::vector<shape> shapes = {
      {"as built", 1, 30000, [](auto&) {}, true},
      {"removed entries", 2, 30000, removeSome, true},
      {"a refreshed folder",
       3, 30000,
       [](std::shared_ptr<index::Snapshot>& s) {
         index::ID folder = s->Nodes[0].FirstChild;
         while (folder != index::NoID && !s->Nodes[folder].IsDir()) folder = s->Nodes[folder].NextSibling;
         ASSERT_NE(folder, index::NoID);
         std::shared_ptr<index::Snapshot> fresh = randomTree(9, 3000);
         auto g = index::Graft(*s, folder, fresh.get());
         ASSERT_TRUE(g) << g.error().message();
         s = std::make_shared<index::Snapshot>(std::move(*g));
       },
       true},
      {"several slices", 4, 150000, removeSome, true},
      {"an entry moved to another folder's list",
       5, 30000,
       [](std::shared_ptr<index::Snapshot>& s) {
         index::Node* n = s->Nodes.data();
         index::ID f = 1;
         while (n[f].IsDir() || n[n[f].Parent].FirstChild != f || n[f].Parent == 0) ++f;
         n[n[f].Parent].FirstChild = n[f].NextSibling;
         n[f].NextSibling = n[0].FirstChild;
         n[0].FirstChild = f;
       },
       false},
  };
  for (const shape& sh : shapes) {
    std::shared_ptr<index::Snapshot> s = randomTree(sh.seed, sh.count);
    sh.edit(s);
    for (const int procs : {1, 16}) {
      base::setProcessorsForTesting(procs);
      const index::NumberedTypes numbered = *index::SummarizeNumbered(*s, {});
      EXPECT_EQ(numbered.ListsFollowParents, sh.follows) << sh.what;
      for (const int budget : {20, 400, 6000}) {
        for (const bool allocated : {false, true}) {
          const auto forest = treemap::HierarchyFiltered(*s, {}, 0, allocated, budget, true);
          const dominantMap read = dominantExtensions({}, *s, forest, allocated, false, &numbered);
          const dominantMap plain = dominantExtensions({}, *s, forest, allocated, true);
          EXPECT_FALSE(read.empty());
          EXPECT_EQ(read, plain) << sh.what << ", budget " << budget << ", allocated " << allocated
                                 << ", processors " << procs;
        }
      }
      base::setProcessorsForTesting(0);
    }
  }
}

// Numbers read from another snapshot, or from this one before a rename, are
// not used: the tile shows the extension the snapshot holds now.
TEST(DominantExtensions, NumbersOfAnotherStateAreNotUsed) {
  const sizedTree t = sizedScan({{"d/", 0}, {"d/a.mov", 100}, {"d/b.txt", 10}, {"d/c.txt", 20}, {"e.log", 1}});
  const auto forest = treemap::HierarchyFiltered(*t.snap, {}, 0, false, 2, true);
  const index::NumberedTypes before = *index::SummarizeNumbered(*t.snap, {});
  EXPECT_EQ(dominantExtensions({}, *t.snap, forest, false, false, &before).at({t["d"], false}), ".mov");

  index::Snapshot copy = t.snap->Clone();
  ASSERT_TRUE(copy.Rename(t["d/a.mov"], "a.txt"));
  EXPECT_EQ(dominantExtensions({}, copy, forest, false, false, &before).at({t["d"], false}), ".txt");
  ASSERT_TRUE(t.snap->Rename(t["d/a.mov"], "a.txt"));
  EXPECT_EQ(dominantExtensions({}, *t.snap, forest, false, false, &before).at({t["d"], false}), ".txt");
}

}  // namespace
}  // namespace ostrel::desktop
