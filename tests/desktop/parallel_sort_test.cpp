/*
 * Checks the sorting of entry lists into groups by folder or extension, the parallel sort itself
 * and the gathering of duplicates. sortEntriesGrouped reorders the IDs in place and can also
 * report the length of each group in list order; reverseEntryGroups then turns the groups around
 * without sorting again. Expected orders come from small hand-made trees or, for random trees,
 * from a slow direct sort in the test. Cancelled runs have to report failure and leave the shared
 * pool of number lists clean.
 */
#include "desktop/parallel_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/unicode.h"
#include "index/sort/sort.h"
#include "snapshots.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::buildTree;

// Starts at 1 to leave out the root, and returns the files in ascending ID order.
std::vector<ID> filesOf(const index::Snapshot& s) {
  std::vector<ID> out;
  for (ID id = 1; id < s.Nodes.size(); ++id) {
    if (!s.Nodes[id].IsDir()) out.push_back(id);
  }
  return out;
}

std::vector<std::string> names(const index::Snapshot& s, const std::vector<ID>& ids) {
  std::vector<std::string> out;
  for (ID id : ids) out.emplace_back(s.NameView(id));
  return out;
}

TEST(RawExtOf, TheLastDotAsSpelled) {
  // A folder has no extension even with a dot in its name. A leading dot counts, so ".bashrc" is
  // all extension, and "end." has just the dot.
  auto t = buildTree("/r", {"d.x/", "a.TXT", ".bashrc", "a.b.c", "end.", "plain"});
  struct {
    const char* path;
    std::string_view ext;
  } cases[] = {{"d.x", ""}, {"a.TXT", ".TXT"}, {".bashrc", ".bashrc"}, {"a.b.c", ".c"}, {"end.", "."}, {"plain", ""}};
  for (const auto& c : cases) EXPECT_EQ(rawExtOf(t.snap, t[c.path]), c.ext) << c.path;
}

TEST(SortEntriesGrouped, OneEntryIsOneGroupAndNoneIsNoGroup) {
  auto t = buildTree("/r", {"a.txt"});
  for (std::string_view col : {"Folder", "Extension"}) {
    std::vector<ID> one{t["a.txt"]};
    // The two stale values show that the sort replaces the list it is given. Appending would leave
    // {9, 9, 1}.
    std::vector<uint32_t> groups{9, 9};
    ASSERT_TRUE(sortEntriesGrouped({}, t.snap, one, col, false, false, &groups));
    EXPECT_EQ(groups, std::vector<uint32_t>{1}) << col;
    std::vector<ID> none;
    ASSERT_TRUE(sortEntriesGrouped({}, t.snap, none, col, false, false, &groups));
    EXPECT_TRUE(groups.empty()) << col;
  }
}

TEST(SortEntriesGrouped, ExtensionsGroupWithoutCaseLargestFirstInside) {
  auto t = buildTree("/r", {"dir/", "b.LOG", "aa.log", "x", "c.txt", "dddd.log"});
  // ".LOG" and ".log" form one group of three, while x and the folder share the group without an
  // extension, which comes first. That gives the lengths 2, 3, 1.
  std::vector<ID> ids{t["b.LOG"], t["aa.log"], t["x"], t["c.txt"], t["dddd.log"], t["dir"]};
  std::vector<uint32_t> groups;
  ASSERT_TRUE(sortEntriesGrouped({}, t.snap, ids, "Extension", false, false, &groups));
  // Sizes grow with the path length: dddd.log > aa.log > b.LOG.
  EXPECT_EQ(names(t.snap, ids), (std::vector<std::string>{"x", "dir", "dddd.log", "aa.log", "b.LOG", "c.txt"}));
  EXPECT_EQ(groups, (std::vector<uint32_t>{2, 3, 1}));
  // Only whole groups change places, so the lengths become 1, 3, 2 and "dddd.log" still leads its
  // group. The IDs are reordered in place, and the new lengths are returned.
  auto rev = reverseEntryGroups({}, ids, groups);
  ASSERT_TRUE(rev);
  EXPECT_EQ(names(t.snap, ids), (std::vector<std::string>{"c.txt", "dddd.log", "aa.log", "b.LOG", "x", "dir"}));
  EXPECT_EQ(*rev, (std::vector<uint32_t>{1, 3, 2}));
  // Begins from the unsorted order again, so the result owes nothing to the earlier sort.
  std::vector<ID> desc{t["b.LOG"], t["aa.log"], t["x"], t["c.txt"], t["dddd.log"], t["dir"]};
  ASSERT_TRUE(sortEntriesGrouped({}, t.snap, desc, "Extension", true, false, &groups));
  EXPECT_EQ(desc, ids) << "a descending sort equals the reversed groups";
}

TEST(SortEntriesGrouped, FolderGroupsReverseWithNamesStillAscending) {
  // Files are grouped by the path of their parent: "/r" holds top, "/r/a" holds p and q, "/r/b"
  // holds y and z. In descending order the folders turn around, but y still precedes z.
  auto t = buildTree("/r", {"b/", "a/", "b/z", "b/y", "a/q", "a/p", "top"});
  std::vector<ID> ids = filesOf(t.snap);
  std::vector<uint32_t> groups;
  ASSERT_TRUE(sortEntriesGrouped({}, t.snap, ids, "Folder", false, false, &groups));
  EXPECT_EQ(names(t.snap, ids), (std::vector<std::string>{"top", "p", "q", "y", "z"}));
  EXPECT_EQ(groups, (std::vector<uint32_t>{1, 2, 2}));
  ASSERT_TRUE(sortEntriesGrouped({}, t.snap, ids, "Folder", true, false, &groups));
  EXPECT_EQ(names(t.snap, ids), (std::vector<std::string>{"y", "z", "p", "q", "top"}));
}

TEST(SortEntriesGrouped, CaseOnlyFolderNamesFollowThePathStyle) {
  // The number is that of the distinct folders. "Docs" and "docs" are two below a POSIX root and
  // one below a drive, where paths ignore letter case.
  struct {
    const char* root;
    size_t groups;
  } cases[] = {{"/r", 2}, {"C:\\r", 1}};
  for (const auto& c : cases) {
    auto t = buildTree(c.root, {"Docs/", "docs/", "Docs/a", "docs/b", "Docs/c"});
    std::vector<ID> ids = filesOf(t.snap);
    std::vector<uint32_t> groups;
    ASSERT_TRUE(sortEntriesGrouped({}, t.snap, ids, "Folder", false, false, &groups));
    EXPECT_EQ(groups.size(), c.groups) << c.root;
  }
}

TEST(SortEntriesGrouped, ShareOfScanSortsAsTheMetric) {
  std::mt19937 rng(5);
  index::Snapshot s = testsupport::randomTree(rng, "/r", 3000);
  std::vector<ID> a = filesOf(s), b = a;
  // A share divides each size by the same total, so it cannot change the order. Both lists start
  // out equal, and ties must fall the same way too.
  ASSERT_TRUE(sortEntriesGrouped({}, s, a, "% of Scan", true, true));
  ASSERT_TRUE(s.SortContext({}, b, index::Sort{"", true, true}));
  EXPECT_EQ(a, b);
}

// The grouping by rank equals grouping each entry by its parent's path
// directly, on random trees whose folder names differ only in case.
TEST(SortEntriesGrouped, FolderRanksEqualADirectGroupingOnRandomTrees) {
  const std::vector<std::string> pool{"Data", "data", "DATA", "Ünï", "ünï", "x.log", "X.LOG", "b"};
  for (const char* root : {"/r", "C:\\r"}) {
    // Odd seeds build small trees and even ones large trees. Seeds 3 and 6 sort in descending
    // order, so that direction is tried at both sizes.
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed);
      const size_t n = seed % 2 ? 400 : 90000;  // the large ones run the parallel paths
      index::Snapshot s = testsupport::randomTree(rng, root, n, pool);
      std::vector<ID> ids;
      // The root is included on purpose: it has no parent and has to form a group of its own.
      for (ID id = 0; id < s.Nodes.size(); ++id) ids.push_back(id);
      // In ID order the list might already be partly grouped, which would hide an error in the
      // sort.
      std::shuffle(ids.begin(), ids.end(), rng);
      std::vector<uint32_t> groups;
      const bool desc = seed % 3 == 0;
      ASSERT_TRUE(sortEntriesGrouped({}, s, ids, "Folder", desc, false, &groups));
      const bool fold = std::string_view(root).starts_with("C:");
      auto key = [&](ID id) {
        const ID p = s.Nodes[id].Parent;
        if (p == index::NoID) return std::string();
        // The root has no parent and comes first; every folder path is longer than "".
        const std::string path = s.Path(p);
        return "/" + (fold ? base::toLower(path) : path);
      };
      std::vector<ID> want = ids;
      std::stable_sort(want.begin(), want.end(), [&](ID x, ID y) {
        const std::string kx = key(x), ky = key(y);
        // Only the folder key is turned around for a descending sort. Names inside a folder are
        // compared in ascending order either way.
        if (kx != ky) return desc ? kx > ky : kx < ky;
        return s.Compare(x, y, index::Sort{"Name", false, false}) < 0;
      });
      // The orders must match before the group lengths mean anything, so a difference ends the
      // test here.
      ASSERT_EQ(ids, want) << root << " seed " << seed;
      std::vector<uint32_t> wantGroups;
      for (size_t i = 0; i < want.size(); ++i) {
        // A new group starts at zero and the increment after it counts its first entry, so keys A,
        // A, B give the lengths 2 and 1.
        if (i == 0 || key(want[i]) != key(want[i - 1])) wantGroups.push_back(0);
        ++wantGroups.back();
      }
      EXPECT_EQ(groups, wantGroups) << root << " seed " << seed;
    }
  }
}

TEST(SortEntriesGrouped, CancelledReturnsItsErrorAndGivesThePoolBack) {
  std::mt19937 rng(9);
  index::Snapshot s = testsupport::randomTree(rng, "/r", 70000);
  base::CancelSource src;
  // Cancelled before the first sort begins, so each column has to notice it by itself.
  src.cancel();
  for (std::string_view col : {"Folder", "Extension", "Size"}) {
    std::vector<ID> ids = filesOf(s);
    EXPECT_FALSE(sortEntriesGrouped(src.handle(), s, ids, col, false, false)) << col;
  }
  std::vector<ID> ids = filesOf(s);
  auto r = extensionRanks(src.handle(), s, ids);
  EXPECT_FALSE(r);
  // A zero-filled list from the pool afterwards: nothing was given back dirty.
  index::Uint32List marks = index::GetUint32s(s.Nodes.size());
  EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](uint32_t v) { return v == 0; }));
  index::PutUint32s(std::move(marks));
}

TEST(ParallelSort, SortsLargeListsAndStopsWhenCancelled) {
  std::mt19937 rng(3);
  std::vector<uint32_t> v(200000);
  // With 1000 possible values for 200000 places, most values repeat many times, so the sort has to
  // cope with long runs of equal items.
  for (auto& x : v) x = rng() % 1000;
  // The comparison gives a negative, zero or positive number, not the true or false that std::sort
  // takes.
  auto cmp = [](uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; };
  ASSERT_TRUE(parallelSort<uint32_t>({}, v, cmp));
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  base::CancelSource src;
  src.cancel();
  // Only the failure is checked. The order of v after a cancelled sort is left open.
  EXPECT_FALSE(parallelSort<uint32_t>(src.handle(), v, cmp));
}

TEST(GroupDuplicates, MembersTogetherInOrderOfTheirFirst) {
  // Maps an ID to its group number: group 2 holds 1 and 3, group 1 holds 2 and 4, group 3 holds 5.
  // Groups are listed by the first member met, not by number: in the last row 5 comes first, then
  // 4 pulls 2 forward, then 1 stands alone, giving the lengths 1, 2, 1.
  const std::unordered_map<ID, int32_t> group{{1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 3}};
  struct {
    std::vector<ID> in, order;
    std::vector<uint32_t> lens;
  } cases[] = {
      {{}, {}, {}},
      {{1, 3, 2, 4, 5}, {1, 3, 2, 4, 5}, {2, 2, 1}},
      {{1, 2, 3, 5, 4}, {1, 3, 2, 4, 5}, {2, 2, 1}},
      {{5, 4, 1, 2}, {5, 4, 2, 1}, {1, 2, 1}},
  };
  for (const auto& c : cases) {
    duplicateClusters got = groupDuplicates(c.in, group);
    EXPECT_EQ(got.order, c.order);
    EXPECT_EQ(got.lens, c.lens);
  }
}

}  // namespace
}  // namespace ostrel::desktop
