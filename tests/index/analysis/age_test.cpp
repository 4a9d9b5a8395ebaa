/*
 * Checks how files are sorted into age ranges and summed, and that the search query attached to
 * each range picks the same files. Times are counted back from a fixed now, so results do not
 * depend on the day of the run. Small hand-made trees cover limits, flags and errors, while large
 * random ones compare runs with one and eight processors and check the parallel file walk
 * underneath.
 */
#include "index/analysis/age.h"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "index/search/query.h"
#include "ops_tree.h"
#include "random_tree.h"

namespace ostrel::index {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr int64_t nowSec = 1'800'000'000;
// The extra 700ms show that ages are counted in whole seconds: a file 30 days old by nowSec is 30
// days and 0.7s old by this clock, yet must still land in the first row.
const system_clock::time_point now = system_clock::time_point(seconds(nowSec)) + std::chrono::milliseconds(700);
constexpr int64_t day = 86400;

// The row a single file of this time lands in; -1 for Unknown.
int rowOf(uint32_t modified) {
  testing::Tree t = testing::makeTree({{"f", 10}});
  t.s.Nodes[t["f"]].Modified = modified;
  auto p = AgeProfileOf(t.s, {}, 0, now, 0);
  EXPECT_TRUE(p);
  if (p->Unknown.Files == 1) return -1;
  for (size_t j = 0; j < p->Ranges.size(); ++j) {
    if (p->Ranges[j].Files == 1) return int(j);
  }
  // Reached only when the file was counted nowhere. The value differs from -1 so that a lost file
  // is not taken for an undated one.
  return -2;
}

TEST(AgeProfile, RangeBoundaries) {
  // The upper limit of a range belongs to it. 30 days are 2592000 seconds, so a time of 1797408000
  // is in row 0 and 1797407999 in row 1. Zero means no known date, while 1 is a real, very old
  // one.
  struct Case {
    int64_t modified;
    int row;
  } cases[] = {
      {nowSec + 5000, 0},          // in the future
      {nowSec - 30 * day, 0},      // exactly 30 days
      {nowSec - 30 * day - 1, 1},  // one second more
      {nowSec - 90 * day, 1},
      {nowSec - 90 * day - 1, 2},
      {nowSec - 365 * day, 2},
      {nowSec - 365 * day - 1, 3},
      {nowSec - 1095 * day, 3},
      {nowSec - 1095 * day - 1, 4},
      {1, 4},
      {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(rowOf(uint32_t(c.modified)), c.row) << c.modified;
}

TEST(AgeProfile, RowsAgreeWithTheirQueries) {
  std::vector<Filter> queries;
  for (const AgeRange& r : AgeRanges) {
    auto f = ParseFilterAt(r.Query, now);
    ASSERT_TRUE(f) << r.Query << ": " << f.error().message();
    queries.push_back(*f);
  }
  const int64_t days[] = {30, 90, 365, 1095};
  for (int64_t d : days) {
    // An offset of -1 makes the file a second older and moves it to the next row, while 0 and 1
    // keep it in the row that ends at d days.
    for (int64_t off : {-1, 0, 1}) {
      const uint32_t modified = uint32_t(nowSec - d * day + off);
      const int row = rowOf(modified);
      Node n = blankNode();
      n.Size = 10;
      n.Modified = modified;
      for (size_t j = 0; j < queries.size(); ++j) {
        // The file must match its own row's query and no other, so a gap or an overlap between
        // queries fails here.
        EXPECT_EQ(queries[j].MatchNode("f", n, {}, false), int(j) == row)
            << AgeRanges[j].Query << " at " << d << " days " << off << " s";
      }
    }
  }
}

TEST(AgeProfile, TotalsUnknownStaleCloudAndMinimums) {
  testing::Tree t = testing::makeTree({
      {"new", 100},
      {"undated", 7},
      {"empty", 0},
      {"alias", 0},
      {"d/"},
      {"d/cloud", 1ull << 30},
      {"d/old", 104857600},
      {"d/older", 104857599},
  });
  Snapshot& s = t.s;
  s.Nodes[t["new"]].Modified = uint32_t(nowSec - day);
  s.Nodes[t["empty"]].Modified = uint32_t(nowSec - day);
  s.Nodes[t["alias"]].Modified = uint32_t(nowSec - day);
  // The alias and the empty file both have size 0 and a recent date, so they count as files in the
  // first range without adding bytes.
  s.Nodes[t["alias"]].Flags |= FlagHardLink;
  s.Nodes[t["d/cloud"]].Modified = uint32_t(nowSec - 730 * day);
  s.Nodes[t["d/cloud"]].Flags |= FlagCloud;
  s.Nodes[t["d/old"]].Modified = uint32_t(nowSec - 2000 * day);
  s.Nodes[t["d/older"]].Modified = uint32_t(nowSec - 2000 * day);

  // One call returns a profile per minimum size, in the order given. The last minimum equals the
  // size of d/old, which stays in, while d/older is one byte short and drops out.
  auto got = AgeProfiles(s, {}, 0, now, {0, 1, 104857600});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  const AgeProfile& all = (*got)[0];
  EXPECT_EQ(all.Now, now);
  EXPECT_EQ(all.Total.Files, 7u);
  EXPECT_EQ(all.Ranges[0].Files, 3u);
  EXPECT_EQ(all.Unknown, (AgeTotals{1, 7, 7}));
  EXPECT_EQ(all.Ranges[3], (AgeTotals{1, 1ull << 30, 1ull << 30}));
  EXPECT_EQ(all.Cloud, all.Ranges[3]);
  EXPECT_EQ(all.Ranges[4].Files, 2u);
  // Stale covers the last two ranges, so anything older than 365 days, cloud files included.
  AgeTotals stale = all.Ranges[3];
  stale.merge(all.Ranges[4]);
  EXPECT_EQ(all.Stale, stale);
  // Undated files are in no range, so they must be added for the sum to reach the total.
  AgeTotals sum = all.Unknown;
  for (const AgeTotals& r : all.Ranges) sum.merge(r);
  EXPECT_EQ(sum, all.Total);

  EXPECT_EQ((*got)[1].Total.Files, 5u);  // empty files and the alias drop out
  EXPECT_EQ((*got)[1].MinSize, 1u);
  const AgeProfile& big = (*got)[2];
  EXPECT_EQ(big.Total.Files, 2u);
  EXPECT_EQ(big.Ranges[4], (AgeTotals{1, 104857600, 104857600}));
}

TEST(AgeProfile, ScopesAndErrors) {
  testing::Tree t = testing::makeTree({{"d/"}, {"f", 5}});
  auto file = AgeProfileOf(t.s, {}, t["f"], now, 0);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Total, (AgeTotals{1, 5, 5}));
  auto empty = AgeProfileOf(t.s, {}, t["d"], now, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Total, AgeTotals{});
  EXPECT_EQ(empty->Ranges.size(), AgeRanges.size());
  // An empty list of minimums is a valid request with no profiles, not an error.
  auto none = AgeProfiles(t.s, {}, 0, now, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto bad = AgeProfileOf(t.s, {}, NoID, now, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid scope");
  base::CancelSource src;
  src.cancel();
  auto cancelled = AgeProfiles(t.s, src.handle(), 0, now, {0});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(base::Cancelled()));
}

TEST(AgeProfile, ParallelEqualsOneWorker) {
  Snapshot s = testing::buildEntries(testing::randomEntries(5, 200000));
  const system_clock::time_point at = system_clock::time_point(seconds(1'700'000'000));
  std::vector<AgeProfile> one, many;
  {
    base::ProcessorsForTesting p(1);
    one = *AgeProfiles(s, {}, 0, at, {0, 100, 1 << 20});
  }
  {
    base::ProcessorsForTesting p(8);
    many = *AgeProfiles(s, {}, 0, at, {0, 100, 1 << 20});
  }
  EXPECT_EQ(one, many);
  // The root node holds sums of its own, which checks the profile against something other than a
  // second run of the same code.
  EXPECT_EQ(one[0].Total.Files, s.Nodes[0].Files);
  EXPECT_EQ(one[0].Total.Bytes, s.Nodes[0].Size);
}

TEST(WalkFilesParallel, EveryFileOnceEachWorkerItsOwnVisitor) {
  Snapshot s = testing::buildEntries(testing::randomEntries(9, 150000));
  base::ProcessorsForTesting p(8);
  std::mutex mu;
  // Visitors keep references to their lists, and a deque leaves those valid when it grows at the
  // end. A vector would move its elements.
  std::deque<std::vector<const Node*>> seen;
  auto st = walkFilesParallel(s, {}, 0, [&]() -> FileVisitor {
    // Workers may ask for a visitor at the same time, so adding a list is locked. The pushes need
    // no lock, since each list belongs to one visitor.
    std::lock_guard lock(mu);
    auto& mine = seen.emplace_back();
    return [&mine](const Node& n) { mine.push_back(&n); };
  });
  ASSERT_TRUE(st);
  // With a single visitor the checks below would say nothing about parallel work.
  EXPECT_GT(seen.size(), 1u);
  std::vector<const Node*> all;
  for (auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // Sorting puts equal pointers side by side. No repeats, together with the right count below,
  // means that each file was visited once.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), s.Nodes[0].Files);
}

}  // namespace
}  // namespace ostrel::index
