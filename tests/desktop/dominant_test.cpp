#include <gtest/gtest.h>

#include <random>

#include "base/cpu.h"
#include "desktop/dominant.h"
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
std::shared_ptr<index::Snapshot> randomTree(uint32_t seed) {
  std::mt19937 rng(seed);
  const char* const exts[] = {".a", ".A", ".b", ".c", ".Cc", "", ".d.e", "."};
  auto s = std::make_shared<index::Snapshot>(index::New("/r"));
  std::vector<index::ID> dirs = {0};
  while (s->Nodes.size() < 30000) {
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

}  // namespace
}  // namespace ostrel::desktop
