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

}  // namespace
}  // namespace ostrel::desktop
