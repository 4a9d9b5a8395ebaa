/*
 * Holds the parallel filtered copy to the serial one: whatever Filtered returns for a snapshot,
 * the parallel version must return with identical node bytes, names, root, engine and statistics.
 * The serial result is computed first and compared with runs at several worker counts, over large
 * random snapshots and over small or malformed ones. Snapshots are also compared with a copy taken
 * beforehand, because filtering must leave its input untouched. The last test covers cancellation,
 * the entry point that picks its own worker count, and the clone that reports whether a snapshot
 * is regular.
 */
#include "index/search/parallelfilter.h"

#include <gtest/gtest.h>

#include <random>

#include "../ops_tree.h"
#include "base/cpu.h"
#include "search_fixtures.h"

namespace ostrel::index {
namespace {

// Compares raw memory, so a difference in any field of a node shows up, not just in those a test
// thinks of. The check for empty keeps memcmp away from the null pointer an empty span may hold.
bool sameNodeBytes(std::span<const Node> a, std::span<const Node> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Node)) == 0);
}

// Two failures count as equal, and there is then nothing further to compare. Issues are compared
// by number, not by content. A failed ASSERT leaves just this helper, so the caller carries on
// with its next combination.
void expectEqualCopies(const Result<FilteredCopy>& got, const Result<FilteredCopy>& want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!got) return;
  EXPECT_TRUE(sameNodeBytes(got->Snap.Nodes, want->Snap.Nodes)) << what;
  EXPECT_EQ(got->Snap.Names.view(), want->Snap.Names.view()) << what;
  EXPECT_EQ(got->Snap.Root, want->Snap.Root) << what;
  EXPECT_EQ(got->Snap.Engine, want->Snap.Engine) << what;
  EXPECT_EQ(got->Snap.Issues.size(), want->Snap.Issues.size()) << what;
  EXPECT_EQ(got->Stats, want->Stats) << what;
}

TEST(FilteredParallel, EqualsFilteredForEveryWorkerCount) {
  std::mt19937 rng(9);
  for (size_t nodes : {size_t(3000), size_t(40000)}) {
    Snapshot s = testing::randomSnapshot(rng, "/data", nodes);
    // Gives the copies an issue to carry over; otherwise the issue count might be compared as zero
    // against zero.
    s.AddIssue("/data/x", Error("denied"));
    const std::vector<Node> before(s.Nodes.begin(), s.Nodes.end());
    // An empty test means no restriction: without keep everything stays, without hide nothing is
    // removed. The tests receive IDs of the source snapshot, which is why they may look up sizes
    // and names in s.
    struct {
      std::string what;
      NodeTest keep, hide;
    } tests[] = {
        {"keep all, hide none", {}, {}},
        {"keep even IDs", [](ID id) { return id % 2 == 0; }, {}},
        {"keep large files, hide caches",
         [&s](ID id) { return s.Nodes[id].Size > 2'000'000; },
         [&s](ID id) { return s.NameView(id) == "cache" || s.NameView(id) == "node_modules"; }},
        {"keep none, hide heavy folders", [](ID) { return false; },
         [&s](ID id) { return s.Nodes[id].Files > 200; }},
        {"hide everything", {}, [](ID) { return true; }},
    };
    for (const auto& t : tests) {
      for (bool hideEmpty : {false, true}) {
        // Computed once and reused for the seven worker counts, giving 5 x 2 x 7 = 70 comparisons
        // per snapshot.
        const auto want = Filtered(s, {}, t.keep, t.hide, hideEmpty);
        for (int workers = 2; workers <= 8; ++workers) {
          const auto got = filteredParallelWith(s, {}, t.keep, t.hide, hideEmpty, workers, 0);
          expectEqualCopies(got, want,
                            fmt::format("{} nodes, {}, hideEmpty {}, {} workers", nodes, t.what, hideEmpty, workers));
        }
      }
    }
    EXPECT_TRUE(sameNodeBytes(before, s.Nodes)) << "the snapshot given is never changed";
  }
}

TEST(FilteredParallel, SmallOddAndIrregularSnapshots) {
  NodeTest keepNone = [](ID) { return false; };
  // An empty snapshot, a lone root, a root whose children are all files, a
  // file as root, and a file with a child all equal the serial copy.
  std::vector<Snapshot> shapes;
  shapes.emplace_back();
  shapes.push_back(New("/only"));
  {
    testing::Tree t = testing::makeTree({{"a", 1}, {"b", 2}, {"c", 3}});
    shapes.push_back(std::move(t.s));
  }
  {
    Snapshot s = New("/f");
    // Clearing the flags takes away FlagDir, which turns the root into a file.
    s.Nodes[0].Flags = 0;
    shapes.push_back(std::move(s));
  }
  {
    testing::Tree t = testing::makeTree({{"d/", 0}, {"d/f", 5}, {"d/f2", 5}, {"e/", 0}});
    // The second file is now both the sibling and the child of the first, so a walk that trusts
    // files to be leaves would give a different copy from the serial one.
    t.s.Nodes[t["d/f"]].FirstChild = t["d/f2"];  // a file with a child
    shapes.push_back(std::move(t.s));
  }
  {
    // A unit whose children are all files is expanded into nothing.
    testing::Tree t = testing::makeTree({{"d/", 0}, {"d/a", 5}, {"d/b", 6}, {"d/c", 7}, {"e/", 0}, {"e/x", 1}});
    shapes.push_back(std::move(t.s));
  }
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Snapshot& s = shapes[i];
    const std::vector<Node> before(s.Nodes.begin(), s.Nodes.end());
    for (bool hideEmpty : {false, true}) {
      const auto want = Filtered(s, {}, keepNone, {}, hideEmpty);
      // One worker is included here, and five are more than the smallest shapes have nodes.
      for (int workers : {1, 2, 5}) {
        expectEqualCopies(filteredParallelWith(s, {}, keepNone, {}, hideEmpty, workers, 0), want,
                          fmt::format("shape {}, hideEmpty {}, {} workers", i, hideEmpty, workers));
      }
    }
    EXPECT_TRUE(sameNodeBytes(before, s.Nodes)) << i;
  }
}

TEST(FilteredParallel, CancellationAndRegularity) {
  std::mt19937 rng(4);
  const Snapshot s = testing::randomSnapshot(rng, "/data", 70000);
  base::CancelSource src;
  src.cancel();
  // Cancelled before the start, both entry points must give an error rather than an unfiltered or
  // partial copy.
  EXPECT_FALSE(FilteredParallel(s, src.handle(), {}, {}, false));
  EXPECT_FALSE(filteredParallelWith(s, src.handle(), {}, {}, true, 4, 0));

  // Cancelled from inside a worker's filtering: no copy.
  base::CancelSource mid;
  // Atomic because several workers call the test at the same time.
  std::atomic<int> asked{0};
  NodeTest keep = [&](ID) {
    // fetch_add returns the old value, so exactly one call, the 1001st, cancels; with 70000 nodes
    // the filtering is then still under way.
    if (asked.fetch_add(1) == 1000) mid.cancel();
    return true;
  };
  EXPECT_FALSE(filteredParallelWith(s, mid.handle(), keep, {}, false, 4, 0));

  // FilteredParallel takes no worker count, so the number of processors is pinned to 4 around the
  // call to keep the result independent of the machine.
  base::setProcessorsForTesting(4);
  const auto got = FilteredParallel(s, {}, {}, {}, true);
  base::setProcessorsForTesting(0);
  expectEqualCopies(got, Filtered(s, {}, {}, {}, true), "defaults");

  RegularClone c = cloneRegular(s, 3);
  EXPECT_TRUE(c.Regular);
  EXPECT_TRUE(sameNodeBytes(c.Snap.Nodes, s.Nodes));
  // The nodes are copied, but the names stay shared with the source.
  EXPECT_TRUE(c.Snap.Names.shared());
  Snapshot bad = s.Clone();
  // Gives one file past ID 60000 a child. It sits late in the node array so that a check covering
  // just the first part would miss it.
  for (ID id = 0; id < bad.Nodes.size(); ++id) {
    if (!bad.Nodes[id].IsDir() && id > 60000) {
      bad.Nodes[id].FirstChild = 1;
      break;
    }
  }
  EXPECT_FALSE(cloneRegular(bad, 3).Regular);
}

}  // namespace
}  // namespace ostrel::index
