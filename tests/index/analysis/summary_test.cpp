/*
 * Checks Summarize, which adds up files by extension over the whole node array, with no regard to
 * whether a node is still linked into the tree. Exact rows are checked on a small tree, then
 * snapshots without files, then equal results on one and eight processors and against
 * SummarizeScope at the root, and last a cancelled call.
 */
#include "index/analysis/summary.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "ops_tree.h"
#include "random_tree.h"

namespace ostrel::index {
namespace {

// Each extension has a single row, so this order is unambiguous.
std::vector<FileType> byExtension(std::vector<FileType> v) {
  std::sort(v.begin(), v.end(), [](const FileType& a, const FileType& b) { return a.Extension < b.Extension; });
  return v;
}

TEST(SummarizeSnapshot, RowsKeysAndOrder) {
  testing::Tree t = testing::makeTree({
      {"a.TXT", 10},
      {"d/"},
      {"d/b.txt", 20},
      {"README", 5},
      {"archive.tar.gz", 7},
      {".gitignore", 1},
      {"notes.", 2},
      {"same1.xx", 4},
      {"same2.yy", 4},
      {"gone.bin", 99},
  });
  t.s.Remove(std::vector<ID>{t["gone.bin"]});  // detached records still count
  auto got = Summarize(t.s, {});
  ASSERT_TRUE(got) << got.error().message();
  // .bin leads with the 99 bytes of the removed file, which SummarizeScope would leave out. .txt
  // joins 10 and 20 across folders and letter case, and .xx precedes .yy because equal sizes go by
  // name.
  const std::vector<FileType> want = {
      {".bin", 99, 99, 1}, {".txt", 30, 30, 2}, {".gz", 7, 7, 1},     {"(no extension)", 5, 5, 1},
      {".xx", 4, 4, 1},    {".yy", 4, 4, 1},    {".", 2, 2, 1},       {".gitignore", 1, 1, 1},
  };
  EXPECT_EQ(*got, want);
}

TEST(SummarizeSnapshot, EmptyAndRootOnly) {
  Snapshot empty;
  auto a = Summarize(empty, {});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->empty());
  Snapshot root = New("/r");
  auto b = Summarize(root, {});
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->empty());
}

TEST(SummarizeSnapshot, ParallelEqualsScopeTotalsAtRoot) {
  // Around the two-slice threshold and well above it.
  for (size_t count : {131070u, 131071u, 300000u}) {
    // The root adds one node, so 131070 entries give 131071 nodes and 131071 give 131072, which is
    // twice 65536.
    Snapshot s = testing::buildEntries(testing::randomEntries(count, count));
    std::vector<FileType> serial, parallel;
    {
      base::ProcessorsForTesting one(1);
      serial = *Summarize(s, {});
    }
    {
      base::ProcessorsForTesting many(8);
      parallel = *Summarize(s, {});
    }
    EXPECT_EQ(serial, parallel) << count;
    auto scope = SummarizeScope(s, {}, 0, true);
    ASSERT_TRUE(scope);
    // SummarizeScope ranks by allocated size here and may order the rows differently, so both
    // sides are sorted by extension first. The totals can agree because nothing was removed from
    // this tree.
    EXPECT_EQ(byExtension(parallel), byExtension(*scope)) << count;
  }
}

TEST(SummarizeSnapshot, CancelledGivesErrorOnly) {
  Snapshot s = testing::buildEntries(testing::randomEntries(7, 200000));
  base::CancelSource src;
  src.cancel();
  base::ProcessorsForTesting many(8);
  auto got = Summarize(s, src.handle());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::Cancelled()));
}

}  // namespace
}  // namespace ostrel::index
