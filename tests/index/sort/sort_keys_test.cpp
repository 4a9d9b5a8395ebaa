/*
 * Checks the sorts by caller-supplied keys and by ranks against plain reference sorts. byKeys and
 * rankReference compare entries directly with std::sort, and the tests demand the identical order,
 * and for ranks the identical group sizes, from SortByKeys, SortByRankGroups and SortByRankValues.
 * The inputs have many equal names, sizes and keys, so the rules for ties decide much of the
 * order. List lengths, rank limits and processor counts are chosen to reach the different paths of
 * the sorts.
 */
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "index/sort/sort.h"

namespace ostrel::index {
namespace {

// Takes the name first and the parent later, unlike Snapshot::Add, so that most calls can leave
// parent and flags out. The one size serves for both Size and Allocated.
ID add(Snapshot& s, std::string_view name, uint64_t size = 0, ID parent = 0, uint16_t flags = 0) {
  auto id = s.Add(parent, name, size, size, 0, flags);
  EXPECT_TRUE(id.has_value());
  return *id;
}

// Entries with names from a small set (many equal up to letter case) and sizes with ties.
Snapshot namedSnapshot(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Snapshot s = New("/r");
  const char* names[] = {"a", "A", "b", "report.PDF", "Report.pdf", "z", "\xc3\xa9t\xc3\xa9", "x1", "x10", "x2"};
  // Starts at 1 because the root already counts as one of the n nodes; a snapshot of n has the IDs
  // 0 to n - 1.
  for (size_t i = 1; i < n; ++i) add(s, names[rng() % 10], rng() % 5);
  return s;
}

// The reference for SortByKeys: (key, second) ascending, then the tie's
// order or ascending ID.
std::vector<ID> byKeys(const Snapshot& s, std::vector<ID> ids, const SortKeyFunc& key, const SortKeyFunc& second,
                       const Sort* tie) {
  // std::sort is not stable, so the reference is exact only because its last step separates
  // entries that are otherwise equal, by Compare or by ID.
  std::sort(ids.begin(), ids.end(), [&](ID a, ID b) {
    if (key(a) != key(b)) return key(a) < key(b);
    // A missing second key counts as 0 for both entries, which passes the decision on to the tie.
    uint64_t sa = second ? second(a) : 0, sb = second ? second(b) : 0;
    if (sa != sb) return sa < sb;
    return tie ? s.Compare(a, b, *tie) < 0 : a < b;
  });
  return ids;
}

TEST(SortByKeys, DuplicateGroupsByName) {
  Snapshot s = New("/r");
  ID b = add(s, "b"), a = add(s, "a"), A = add(s, "A"), c = add(s, "c");
  // A and b share group 2, and b has the lower ID. The name order must put A first, so a sort that
  // fell back on IDs would be caught.
  std::map<ID, uint64_t> group = {{b, 2}, {a, 1}, {A, 2}, {c, 0}};
  const Sort byName{"Name", false, false};
  std::vector<ID> ids = {b, a, A, c};
  ASSERT_TRUE(s.SortByKeys({}, ids, [&](ID id) { return group[id]; }, {}, &byName));
  EXPECT_EQ(ids, (std::vector<ID>{c, a, A, b}));
}

TEST(SortByKeys, KeysSecondKeysAndTies) {
  Snapshot s = namedSnapshot(6000, 1);
  std::vector<ID> in(s.Nodes.size());
  std::iota(in.begin(), in.end(), 0);
  // The shuffled input shows that with no tie the result is in ID order and not merely in the
  // order given.
  std::shuffle(in.begin(), in.end(), std::mt19937(2));
  const Sort byName{"Name", false, false}, bySizeDesc{"Size", true, false};
  // Keys of id % 5 times 0x0101010101010101 repeat their value in all eight bytes, so no byte of
  // the key can be passed over as constant. Where a second key is given it differs for each ID, so
  // those orders are settled before any tie, and bySizeDesc beside it must have no effect.
  struct Case {
    const char* what;
    SortKeyFunc key, second;
    const Sort* tie;
  } cases[] = {
      {"all equal, no tie: ID order", [](ID) { return uint64_t(9); }, {}, nullptr},
      {"all equal, name tie: one run of 6000", [](ID) { return uint64_t(9); }, {}, &byName},
      {"second key orders equal first keys", [](ID id) { return uint64_t(id % 3); },
       [](ID id) { return uint64_t(~id) * 2654435761u; }, nullptr},
      {"first key wins over the second", [](ID id) { return uint64_t(id % 7) << 40; },
       [](ID id) { return uint64_t(1000000 - id); }, &bySizeDesc},
      {"wide keys with a tie", [](ID id) { return uint64_t(id % 5) * 0x0101010101010101ULL; }, {}, &bySizeDesc},
  };
  for (const auto& c : cases) {
    // Runs each case on shuffled input and on input in ID order; the second would show a shortcut
    // for ordered input that gives another result.
    for (bool idOrdered : {false, true}) {
      std::vector<ID> ids = in;
      if (idOrdered) std::sort(ids.begin(), ids.end());
      std::vector<ID> want = byKeys(s, ids, c.key, c.second, c.tie);
      ASSERT_TRUE(s.SortByKeys({}, ids, c.key, c.second, c.tie));
      EXPECT_EQ(ids, want) << c.what << (idOrdered ? " (input in ID order)" : "");
    }
  }
}

TEST(SortByKeys, ParallelWorkersAgree) {
  Snapshot s = namedSnapshot(200000, 3);
  std::vector<ID> in(s.Nodes.size());
  std::iota(in.begin(), in.end(), 0);
  std::shuffle(in.begin(), in.end(), std::mt19937(4));
  const Sort byName{"Name", true, false};
  const SortKeyFunc key = [](ID id) { return uint64_t(id % 97) << 20; };
  for (const Sort* tie : {static_cast<const Sort*>(nullptr), &byName}) {
    // Worked out once, outside the loop over processor counts, so that one and eight workers are
    // held to the same list. Each of the 97 keys has about 2,000 entries, which leaves long runs
    // for the tie to order.
    const std::vector<ID> want = byKeys(s, in, key, {}, tie);
    for (int procs : {1, 8}) {
      base::ProcessorsForTesting p(procs);
      std::vector<ID> got = in;
      ASSERT_TRUE(s.SortByKeys({}, got, key, {}, tie));
      EXPECT_EQ(got, want) << procs << (tie ? " with tie" : "");
    }
  }
}

// A handle cancelled beforehand must leave the list alone. One cancelled from inside the key
// function must stop the pass with the caller's own error.
TEST(SortByKeys, Cancelled) {
  Snapshot s = namedSnapshot(6000, 5);
  std::vector<ID> in(s.Nodes.size());
  std::iota(in.begin(), in.end(), 0);
  const Sort byName{"Name", false, false};
  base::CancelSource before;
  before.cancel(base::Error("before"));
  std::vector<ID> ids = in;
  Status st = s.SortByKeys(before.handle(), ids, [](ID) { return uint64_t(1); }, {}, &byName);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "before");
  EXPECT_EQ(ids, in);

  base::CancelSource during;
  size_t calls = 0;
  st = s.SortByKeys(during.handle(), ids, [&](ID id) {
    // The cancel comes at entry 100 of 6000. A pass that looked at the handle only at its end
    // would make 6000 calls and exceed the bound below.
    if (++calls == 100) during.cancel(base::Error("during"));
    return uint64_t(id % 4);
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "during");
  EXPECT_LE(calls, 4096u);  // the key pass stops at its next block
}

// --- rank sorts ---

struct RankResult {
  // groups holds the length of each run of equal rank in ids, in output order; a rank without
  // entries has no run and no zero.
  std::vector<ID> ids;
  std::vector<uint32_t> groups;
};

// The reference: effective rank ascending, then the column order.
RankResult rankReference(const Snapshot& s, std::vector<ID> ids, const std::vector<uint32_t>& rankOf, bool descRank,
                         const Sort& so) {
  std::sort(ids.begin(), ids.end(), [&](ID a, ID b) {
    // Ranks are looked up by ID here, whereas SortByRankValues takes them by position in the list.
    // Only the ranks are reversed by descRank; the column order inside a group keeps its own
    // direction.
    if (rankOf[a] != rankOf[b]) return descRank ? rankOf[a] > rankOf[b] : rankOf[a] < rankOf[b];
    return s.Compare(a, b, so) < 0;
  });
  RankResult r{ids, {}};
  for (size_t i = 0; i < ids.size(); ++i) {
    // Opens a new count wherever the rank changes: ranks 0, 2, 2, 5, 5, 5 give 1, 2, 3.
    if (i == 0 || rankOf[ids[i]] != rankOf[ids[i - 1]]) r.groups.push_back(0);
    ++r.groups.back();
  }
  return r;
}

TEST(SortRanks, SmallLists) {
  Snapshot s = namedSnapshot(5, 6);
  // Starts with stale values, so the empty list shows that groups is replaced and not appended to.
  std::vector<uint32_t> groups = {9, 9};
  std::vector<ID> none;
  ASSERT_TRUE(s.SortByRankGroups({}, none, [](ID) { return 0u; }, 3, false, Sort{}, &groups));
  EXPECT_TRUE(groups.empty());
  std::vector<ID> one = {2};
  std::vector<uint32_t> ranks = {1};
  ASSERT_TRUE(s.SortByRankValues({}, one, ranks, 3, true, Sort{}, &groups));
  EXPECT_EQ(groups, (std::vector<uint32_t>{1}));
}

TEST(SortRanks, GroupsInRankOrder) {
  Snapshot s = namedSnapshot(7, 7);
  const std::vector<uint32_t> rankOf = {0, 2, 0, 2, 5, 5, 5};  // by ID; IDs 1..6 hold 2, 0, 2, 5, 5, 5
  for (bool desc : {false, true}) {
    std::vector<ID> ids = {1, 2, 3, 4, 5, 6};
    std::vector<uint32_t> groups;
    const Sort so{"Name", false, false};
    ASSERT_TRUE(s.SortByRankGroups({}, ids, [&](ID id) { return rankOf[id]; }, 5, desc, so, &groups));
    // Rank 0 has one entry, rank 2 two and rank 5 three. Ranks 1, 3 and 4 have none and leave no
    // gap in the sizes. Descending reverses the groups, while names inside them still ascend.
    EXPECT_EQ(groups, desc ? (std::vector<uint32_t>{3, 2, 1}) : (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(ids, rankReference(s, {1, 2, 3, 4, 5, 6}, rankOf, desc, so).ids);
  }
}

// The counting path takes maxRank + 1 up to the larger of 4096 and 2n; it
// leaves the effective ranks in the caller's list, the word-key path does not.
TEST(SortRanks, ThresholdBetweenCountingAndWordKeys) {
  // For 100 entries the limit is 4096, as 2n is only 200, so a maxRank of 4095 counts and 4096
  // does not. For 3000 entries it is 6000, so the change lies between 5999 and 6000.
  struct Case {
    size_t n;
    uint32_t maxRank;
    bool counting;
  } cases[] = {{100, 4095, true}, {100, 4096, false}, {3000, 5999, true}, {3000, 6000, false}};
  for (const auto& c : cases) {
    Snapshot s = namedSnapshot(c.n + 1, uint32_t(c.n));
    std::mt19937 rng(uint32_t(c.maxRank));
    std::vector<uint32_t> rankOf(s.Nodes.size());
    // One in 40 gets maxRank itself, so that the highest slot is likely to be used even in the
    // short lists.
    for (auto& r : rankOf) r = rng() % 40 == 0 ? c.maxRank : uint32_t(rng() % (c.maxRank + 1));
    std::vector<ID> in(c.n);
    std::iota(in.begin(), in.end(), 1);
    std::shuffle(in.begin(), in.end(), rng);
    const Sort so{"", true, false};
    const RankResult want = rankReference(s, in, rankOf, true, so);

    std::vector<ID> ids = in;
    std::vector<uint32_t> ranks(c.n), groups;
    for (size_t i = 0; i < c.n; ++i) ranks[i] = rankOf[in[i]];
    ASSERT_TRUE(s.SortByRankValues({}, ids, ranks, c.maxRank, true, so, &groups));
    EXPECT_EQ(ids, want.ids) << c.n << " " << c.maxRank;
    EXPECT_EQ(groups, want.groups) << c.n << " " << c.maxRank;
    std::vector<uint32_t> original(c.n), effective(c.n);
    for (size_t i = 0; i < c.n; ++i) {
      original[i] = rankOf[in[i]];
      // Descending order turns rank r into maxRank - r, so the highest rank becomes 0. The
      // expected list follows the input order, because ranks is not rearranged along with ids.
      // This is how the test can tell which path was taken.
      effective[i] = c.maxRank - rankOf[in[i]];
    }
    EXPECT_EQ(ranks, c.counting ? effective : original) << c.n << " " << c.maxRank;

    ids = in;
    ASSERT_TRUE(s.SortByRankGroups({}, ids, [&](ID id) { return rankOf[id]; }, c.maxRank, true, so, &groups));
    EXPECT_EQ(ids, want.ids);
    EXPECT_EQ(groups, want.groups);
  }
}

// Grouping by folder: each folder's entries together, folders in rank order
// (reversed when descending), names ascending inside in both directions.
TEST(SortRanks, FolderAndExtensionGrouping) {
  Snapshot s = New("/r");
  std::mt19937 rng(8);
  std::vector<ID> dirs;
  // The folders are added straight after the root and so get the IDs 1 to 30. The ranks below are
  // these IDs, with 30 as maxRank; adding anything earlier would shift them.
  for (int d = 0; d < 30; ++d) dirs.push_back(add(s, "d" + std::to_string(d), 0, 0, FlagDir));
  std::vector<ID> files;
  for (int i = 0; i < 9000; ++i)
    files.push_back(add(s, (rng() % 2 ? "F" : "f") + std::to_string(rng() % 300), rng() % 50, dirs[rng() % 30]));
  std::vector<uint32_t> folderRank(s.Nodes.size(), 0);
  for (ID f : files) folderRank[f] = s.Nodes[f].Parent;  // the folders' IDs are 1..30, in path order
  for (bool desc : {false, true}) {
    const Sort byName{"Name", false, false};
    std::vector<ID> ids = files;
    std::vector<uint32_t> groups;
    ASSERT_TRUE(s.SortByRankGroups({}, ids, [&](ID id) { return folderRank[id]; }, 30, desc, byName, &groups));
    RankResult want = rankReference(s, files, folderRank, desc, byName);
    EXPECT_EQ(ids, want.ids);
    EXPECT_EQ(groups, want.groups);

    const Sort bySize{"", true, false};
    std::vector<uint32_t> ranks(files.size());
    for (size_t i = 0; i < files.size(); ++i) ranks[i] = uint32_t(s.Nodes[files[i]].Size % 4);
    // The same ranks once more, by ID for the reference, while ranks above holds them by position
    // for the sort.
    std::vector<uint32_t> extOf(s.Nodes.size());
    for (ID f : files) extOf[f] = uint32_t(s.Nodes[f].Size % 4);
    ids = files;
    ASSERT_TRUE(s.SortByRankValues({}, ids, ranks, 3, desc, bySize, &groups));
    want = rankReference(s, files, extOf, desc, bySize);
    EXPECT_EQ(ids, want.ids);
    EXPECT_EQ(groups, want.groups);
  }
}

TEST(SortRanks, ParallelCountingAndWordKeysAgree) {
  Snapshot s = namedSnapshot(300000, 9);
  std::mt19937 rng(10);
  std::vector<ID> in(s.Nodes.size() - 1);
  std::iota(in.begin(), in.end(), 1);
  std::shuffle(in.begin(), in.end(), rng);
  const Sort so{"Name", true, false};
  for (uint32_t maxRank : {uint32_t(40), uint32_t(5'000'000)}) {  // counting, then word keys
    std::vector<uint32_t> rankOf(s.Nodes.size());
    // Ranks are 41 multiples of maxRank / 40: steps of 1 up to 40, or of 125,000 up to 5,000,000.
    // The second limit is far above 2n, about 600,000, so the same kind of grouping runs on the
    // other path.
    for (auto& r : rankOf) r = uint32_t(rng() % 41) * (maxRank / 40);
    const RankResult want = rankReference(s, in, rankOf, false, so);
    std::vector<ID> one = in, eight = in;
    std::vector<uint32_t> g1, g8;
    {
      // The setting lives in a block of its own, so it is gone before the run with eight
      // processors starts.
      base::ProcessorsForTesting p(1);
      ASSERT_TRUE(s.SortByRankGroups({}, one, [&](ID id) { return rankOf[id]; }, maxRank, false, so, &g1));
    }
    {
      base::ProcessorsForTesting p(8);
      ASSERT_TRUE(s.SortByRankGroups({}, eight, [&](ID id) { return rankOf[id]; }, maxRank, false, so, &g8));
    }
    EXPECT_EQ(one, want.ids) << maxRank;
    EXPECT_EQ(eight, want.ids) << maxRank;
    EXPECT_EQ(g1, want.groups);
    EXPECT_EQ(g8, want.groups);
  }
}

TEST(SortRanks, CancelledDuringTheCountPass) {
  Snapshot s = namedSnapshot(9000, 11);
  std::vector<ID> in(s.Nodes.size());
  std::iota(in.begin(), in.end(), 0);
  base::CancelSource src;
  std::vector<ID> ids = in;
  size_t calls = 0;
  Status st = s.SortByRankGroups(src.handle(), ids, [&](ID id) {
    // Cancels at the tenth of 9000 calls, while ranks are still being counted. The list must come
    // back in its old order, not partly sorted.
    if (++calls == 10) src.cancel(base::Error("during"));
    return id % 3;
  }, 2, false, Sort{"Name", false, false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "during");
  EXPECT_EQ(ids, in);  // the count pass does not move entries
}

TEST(SortRanksDeathTest, CallerErrorsStopTheProgram) {
  // In this style the death test starts the program anew for the checked statement and does not
  // continue in a fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Snapshot s = namedSnapshot(10, 12);
  std::vector<ID> ids = {1, 2, 3};
  std::vector<uint32_t> two = {0, 1};
  // Two ranks for three entries: the length is checked before any rank is used.
  EXPECT_DEATH((void)s.SortByRankValues({}, ids, two, 3, false, Sort{}), "SortByRankValues: one rank per entry");
  std::vector<uint32_t> high = {0, 4, 1};
  EXPECT_DEATH((void)s.SortByRankValues({}, ids, high, 3, false, Sort{}), "rank 4 above maxRank 3");
  // Here maxRank + 1 is 20,001, above the limit of 4096 for so short a list, so this covers the
  // word-key path; the case with maxRank 3 covers counting.
  EXPECT_DEATH((void)s.SortByRankGroups({}, ids, [](ID) { return 30000u; }, 20000, false, Sort{}),
               "rank 30000 above maxRank 20000");
}

}  // namespace
}  // namespace ostrel::index
