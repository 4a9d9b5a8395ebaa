/*
 * Checks how a list of selected entry IDs is reduced to its topmost entries, tested for metadata,
 * totalled and cached in row order. Plain reference functions work out the same answers directly,
 * and random trees compare them with the walks under test. The cache tests go mostly through a
 * small view that counts its rebuilds, which tells a reused list from a rebuilt one. The walks
 * draw on a shared pool of mark arrays, so one test runs them from several threads at once.
 */
#include "desktop/selection.h"

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "snapshots.h"

namespace ostrel::desktop {
namespace {

using index::FlagUnresolved;
using testsupport::buildTree;
using testsupport::builtTree;

// Every ID none of whose ancestors is a selected folder, by walking to the root.
std::vector<ID> topLevelDirect(const index::Snapshot& s, std::span<const ID> ids) {
  // The selected folders are collected before any entry is judged, because a folder may come after
  // its own contents in the list.
  std::set<ID> folders;
  for (ID id : ids) {
    if (s.Nodes[id].IsDir()) folders.insert(id);
  }
  std::vector<ID> out;
  for (ID id : ids) {
    bool inside = false;
    // The walk starts at the parent, so a selected folder does not count as inside itself. It
    // stops only at NoID and therefore needs a parent chain without loops.
    for (ID a = s.Nodes[id].Parent; a != NoID; a = s.Nodes[a].Parent) inside = inside || folders.contains(a);
    if (!inside) out.push_back(id);
  }
  return out;
}

bool onDiskDirect(const index::Snapshot& s, std::span<const ID> ids) {
  // An empty selection gives true, since none_of holds for an empty range.
  return std::none_of(ids.begin(), ids.end(), [&](ID id) { return s.IsMetadata(id); });
}

std::vector<ID> topLevel(const index::Snapshot& s, std::vector<ID> ids) {
  std::vector<ID> kept;
  auto r = topLevelEntries(base::Cancel{}, s, ids, kept);
  EXPECT_TRUE(r);
  // The result may point into ids or kept, which both end with this function, so the IDs are
  // copied out.
  return r ? std::vector<ID>(r->begin(), r->end()) : std::vector<ID>{};
}

TEST(TopLevelEntries, KeepsWhatNoSelectedFolderHolds) {
  auto t = buildTree("/r", {"a/", "a/f.txt", "a/sub/", "a/sub/g.txt", "b/", "c.txt"});
  struct Case {
    const char* name;
    std::vector<std::string> picked, kept;
  };
  // The kept entries stay in the order they were picked, and an empty path stands for the root,
  // which swallows everything else.
  const Case cases[] = {
      {"a folder, its file and its subfolder", {"a/sub", "a/f.txt", "a"}, {"a"}},
      {"a file and a subfolder", {"a/f.txt", "a/sub"}, {"a/f.txt", "a/sub"}},
      {"an entry deep inside", {"a/sub/g.txt", "a"}, {"a"}},
      {"the root with others", {"b", "", "c.txt", "a/sub"}, {""}},
      {"siblings", {"c.txt", "b", "a"}, {"c.txt", "b", "a"}},
  };
  for (const Case& c : cases) {
    std::vector<ID> ids, want;
    for (const auto& p : c.picked) ids.push_back(t[p]);
    for (const auto& p : c.kept) want.push_back(t[p]);
    EXPECT_EQ(topLevel(t.snap, ids), want) << c.name;
  }
}

TEST(TopLevelEntries, ReturnsTheListItselfWhenNothingCanGo) {
  auto t = buildTree("/r", {"a/", "a/f.txt", "b.txt"});
  std::vector<ID> kept;
  // Neither list can shrink: a single entry has no other to hold it, and files hold nothing.
  const std::vector<ID> one{t["a"]}, files{t["a/f.txt"], t["b.txt"]};
  for (const auto* ids : {&one, &files}) {
    auto r = topLevelEntries(base::Cancel{}, t.snap, *ids, kept);
    ASSERT_TRUE(r);
    // Equal pointers show that the result is a view of the caller's list and not a copy in kept,
    // so that list must outlive the result.
    EXPECT_EQ(r->data(), ids->data());
    EXPECT_EQ(r->size(), ids->size());
  }
}

TEST(TopLevelEntries, CancelledBeforeTheCallGivesNothing) {
  auto t = buildTree("/r", {"a/", "a/f.txt"});
  base::CancelSource src;
  src.cancel();
  std::vector<ID> kept;
  // The empty and the one-entry list need no walk, yet cancellation has to be reported for them
  // too.
  for (std::vector<ID> ids : {std::vector<ID>{}, std::vector<ID>{t["a"]}, std::vector<ID>{t["a"], t["a/f.txt"]}}) {
    auto r = topLevelEntries(src.handle(), t.snap, ids, kept);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(base::Cancelled()));
  }
}

// A parent chain that loops never hangs the walk; the entry is kept.
TEST(TopLevelEntries, DamagedChainEnds) {
  auto t = buildTree("/r", {"a/", "a/b/", "a/b/f.txt", "x/"});
  // a and a/b are now each other's parent, so a walk up from a/b/f.txt never reaches the root.
  // Neither of them is selected, which is why the file is kept; the selected folder x is there so
  // that the walk cannot be skipped for lack of folders.
  t.snap.Nodes[t["a"]].Parent = t["a/b"];
  auto kept = topLevel(t.snap, {t["x"], t["a/b/f.txt"]});
  EXPECT_EQ(kept, (std::vector<ID>{t["x"], t["a/b/f.txt"]}));
}

// An MFT scan: metafiles at the top and records hung under the root.
builtTree metadataScan() {
  std::vector<std::string> paths{"$MFT", "$Extend/", "$Extend/$Quota", "[unresolved metadata]/", "[unresolved metadata]/lost.bin", "data/"};
  // Enough ordinary files to fill the larger selection without repeating one.
  for (int i = 0; i < 70; ++i) paths.push_back("data/f" + std::to_string(i));
  auto t = buildTree("C:\\", paths, 0, "NTFS \u00b7 direct MFT");
  // Only the folder gets the flag, so lost.bin has to be recognised through its parent.
  t.snap.Nodes[t["[unresolved metadata]"]].Flags |= FlagUnresolved;
  t.snap.Unresolved = 1;
  return t;
}

TEST(SelectionOnDisk, MetadataIn63And64Entries) {
  auto t = metadataScan();
  for (const char* bad : {"[unresolved metadata]/lost.bin", "$MFT", "$Extend/$Quota", "[unresolved metadata]"}) {
    // Both sizes are tried because the walks change their method around this count.
    for (size_t n : {63u, 64u}) {
      std::vector<ID> ids;
      // Adds n - 1 ordinary files, f0 to f62 for n = 64, and leaves one place for the metadata
      // entry.
      for (size_t i = 0; ids.size() + 1 < n; ++i) ids.push_back(t["data/f" + std::to_string(i)]);
      // The middle position, index 31 of 64, catches a check that looks only at the ends of the
      // list.
      ids.insert(ids.begin() + long(ids.size() / 2), t[bad]);
      ASSERT_EQ(ids.size(), n);
      EXPECT_FALSE(selectionOnDisk(t.snap, ids)) << bad << " among " << n;
      ids.erase(std::find(ids.begin(), ids.end(), t[bad]));
      // An ordinary folder takes the free place, so the count and with it the method stay the same
      // and only the metadata is gone.
      ids.push_back(t["data"]);
      EXPECT_TRUE(selectionOnDisk(t.snap, ids)) << n;
    }
  }
  EXPECT_TRUE(selectionOnDisk(t.snap, {}));
}

// The "$" names of a directory walk are ordinary files.
TEST(SelectionOnDisk, DollarNamesOfAWalkAreOnDisk) {
  auto t = buildTree("/r", {"$MFT", "$Extend/", "$Extend/x"});
  // Repeating one ID is allowed and brings the selection to 64 entries without a larger tree.
  std::vector<ID> ids(64, t["$Extend/x"]);
  ids[0] = t["$MFT"];
  EXPECT_TRUE(selectionOnDisk(t.snap, ids));
  EXPECT_TRUE(selectionOnDisk(t.snap, std::vector<ID>{t["$MFT"]}));
}

// Both ways of the walks give the answers of a walk to the root, on random
// trees and selections of every size around the threshold.
TEST(SelectionWalks, AgreeWithDirectComputation) {
  // The fixed seed makes a failing round repeat exactly, and the round number is printed with the
  // failure.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    index::Snapshot s = testsupport::randomTree(rng, round % 2 ? "C:\\" : "/r", 400, {"$MFT", "$Bitmap", "a", "b", "c"});
    if (round % 3 == 0) s.Engine = "NTFS \u00b7 direct MFT";
    // The root is left out of the draw. Rounds that set no flag still draw the numbers, so the
    // random sequence is the same either way.
    for (int k = 0; k < 3; ++k) s.Nodes[1 + rng() % (s.Nodes.size() - 1)].Flags |= (round % 4 == 0 ? FlagUnresolved : 0);
    const size_t n = 1 + rng() % 150;
    std::vector<ID> ids;
    std::set<ID> seen;
    // Picks distinct IDs; the loop ends only if the tree has at least n nodes.
    while (ids.size() < n) {
      const ID id = ID(rng() % s.Nodes.size());
      if (seen.insert(id).second) ids.push_back(id);
    }
    EXPECT_EQ(topLevel(s, ids), topLevelDirect(s, ids)) << round;
    EXPECT_EQ(selectionOnDisk(s, ids), onDiskDirect(s, ids)) << round;
  }
}

// Several tasks share the pool and the snapshot at once.
TEST(SelectionWalks, ConcurrentUsersOfTheMarkPool) {
  std::mt19937 rng(3);
  const index::Snapshot s = testsupport::randomTree(rng, "/r", 20000);
  std::vector<ID> ids;
  // Starts at 0, so the root is selected and the wanted result is the root alone, however many
  // other IDs are listed.
  for (ID id = 0; id < s.Nodes.size(); id += 3) ids.push_back(id);
  const std::vector<ID> want = topLevelDirect(s, ids);
  std::vector<std::jthread> workers;
  std::atomic<int> wrong{0};
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::vector<ID> kept;
        auto r = topLevelEntries(base::Cancel{}, s, ids, kept);
        if (!r || !std::equal(r->begin(), r->end(), want.begin(), want.end())) ++wrong;
        if (!selectionOnDisk(s, ids)) ++wrong;
        // With the root covering everything, the total has to be the root's own size; adding up
        // the nested entries as well would give more.
        if (totalsOf(s, ids, false).total != s.Nodes[0].Size) ++wrong;  // the root is among them
      }
    });
  }
  // Destroying the jthreads joins them. This must come before the counter is read, and also before
  // the function ends, because wrong is declared after workers and would be destroyed first.
  workers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MarkPool, ArraysComeBackCleared) {
  {
    // The inner scope hands the array back, full of 0xFF, before the next one is requested.
    pooledMarks m(100);
    for (int i = 0; i < 100; ++i) m[size_t(i)] = 0xFF;
  }
  // A smaller request could be served from the used array, so all 50 marks are checked for
  // leftovers.
  pooledMarks again(50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(again[size_t(i)], 0) << i;
  pooledMarks bigger(1000);
  EXPECT_EQ(bigger[999], 0);
}

// A view whose rows are the IDs 0..n-1 in order.
struct rowsView {
  viewSelection sel;
  selectionCache cache;
  std::vector<ID> rows;
  // A test raises this to tell the cache that the rows have changed.
  uint64_t rowsGen = 1;
  int builds = 0;
  std::span<const ID> get(const index::Snapshot* snap = nullptr) {
    return cache.get(sel, rowsGen, snap, [&](std::vector<ID>& out, std::shared_ptr<const std::vector<ID>>&) {
      ++builds;
      // The list follows the rows and not the order of selection, and a selected ID that is not
      // among the rows is left out.
      for (ID r : rows) {
        if (sel.contains(r)) out.push_back(r);
      }
    });
  }
};

TEST(SelectionCache, ReusesUntilInvalidated) {
  rowsView v;
  v.rows = {5, 3, 9, 1};
  v.sel.insert(9);
  v.sel.insert(5);
  auto first = v.get();
  // 9 was selected first, but 5 stands earlier in the rows.
  EXPECT_EQ(std::vector<ID>(first.begin(), first.end()), (std::vector<ID>{5, 9}));
  const uint64_t version = v.cache.version();
  auto second = v.get();
  // The same address means the stored list was handed out again without a rebuild.
  EXPECT_EQ(second.data(), first.data());
  EXPECT_EQ(v.cache.version(), version);
  EXPECT_EQ(v.builds, 1);
  v.sel.insert(1);
  v.cache.invalidate();
  auto third = v.get();
  EXPECT_EQ(std::vector<ID>(third.begin(), third.end()), (std::vector<ID>{5, 9, 1}));
  EXPECT_EQ(v.cache.version(), version + 1);
}

TEST(SelectionCache, StaleListIsCheckedByItsFingerprint) {
  rowsView v;
  v.rows = {1, 2, 3, 4};
  v.sel.insert(1);
  v.sel.insert(2);
  (void)v.get();
  // Same count, other members: unnoticed until the list is marked stale.
  v.sel.erase(2);
  v.sel.insert(3);
  // Two members before and two after: the count alone cannot show the change, so the old list
  // comes back.
  auto unchanged = v.get();
  EXPECT_EQ(std::vector<ID>(unchanged.begin(), unchanged.end()), (std::vector<ID>{1, 2}));
  v.cache.markStale();
  auto fresh = v.get();
  EXPECT_EQ(std::vector<ID>(fresh.begin(), fresh.end()), (std::vector<ID>{1, 3}));
  EXPECT_EQ(v.builds, 2);
  // Marked stale without a change: the fingerprint matches, no rebuild.
  v.cache.markStale();
  (void)v.get();
  EXPECT_EQ(v.builds, 2);
  // New rows or another snapshot rebuild.
  ++v.rowsGen;
  (void)v.get();
  // Only the snapshot's identity matters here, as the builder does not read it.
  index::Snapshot other = index::New("/x");
  (void)v.get(&other);
  EXPECT_EQ(v.builds, 4);
}

// A selection missing from the rows fails the comparison and rebuilds each time.
TEST(SelectionCache, SelectionOutsideTheRowsRebuildsEveryCall) {
  rowsView v;
  v.rows = {1, 2};
  v.sel.insert(1);
  // 7 has no row, so the built list holds one ID while the selection counts two, and they never
  // match.
  v.sel.insert(7);
  (void)v.get();
  (void)v.get();
  EXPECT_EQ(v.builds, 2);
}

TEST(SelectionCache, BorrowedListIsNeverWritten) {
  viewSelection sel;
  selectionCache cache;
  auto list = std::make_shared<const std::vector<ID>>(std::vector<ID>{4, 5, 6});
  for (ID id : *list) sel.insert(id);
  // The builder leaves its output list alone and lends the shared one instead.
  auto build = [&](std::vector<ID>&, std::shared_ptr<const std::vector<ID>>& borrow) { borrow = list; };
  auto got = cache.get(sel, 1, nullptr, build);
  EXPECT_EQ(got.data(), list->data());
  EXPECT_TRUE(cache.borrowed());
  // A borrowed list gets no sum: the key holds the count of 3 and a sum of 0.
  EXPECT_EQ(cache.key().sum, 0u);
  EXPECT_EQ(cache.key().n, 3);
  EXPECT_EQ(cache.get(sel, 1, nullptr, build).data(), list->data());
  EXPECT_EQ(cache.version(), 1u);
  sel.erase(6);  // count differs: rebuilt into storage of its own
  bool built = false;
  auto own = cache.get(sel, 1, nullptr, [&](std::vector<ID>& out, std::shared_ptr<const std::vector<ID>>&) {
    built = true;
    out = {4, 5};
  });
  EXPECT_TRUE(built);
  EXPECT_FALSE(cache.borrowed());
  // The rebuild must not touch the lent list, which other holders may still be reading.
  EXPECT_EQ(*list, (std::vector<ID>{4, 5, 6}));
  EXPECT_EQ(std::vector<ID>(own.begin(), own.end()), (std::vector<ID>{4, 5}));
}

TEST(SelectionCache, KeyIgnoresOrder) {
  selectionKey a, b;
  for (ID id : {3u, 1u, 4u, 1000000u}) addToKey(a, id);
  for (ID id : {1000000u, 4u, 1u, 3u}) addToKey(b, id);
  EXPECT_EQ(a, b);
  selectionKey c;
  for (ID id : {3u, 1u, 4u, 1000001u}) addToKey(c, id);
  // Both keys count four IDs, so only the sum can tell 1000000 from 1000001.
  EXPECT_NE(a.sum, c.sum);
}

TEST(SelectionCache, LargeStorageIsDroppedAndHugeSelectionsRemade) {
  rowsView v;
  for (ID i = 0; i < 20000; ++i) {
    v.rows.push_back(i);
    v.sel.insert(i);
  }
  (void)v.get();
  EXPECT_EQ(v.cache.peak(), 20000);
  EXPECT_GE(v.cache.capacity(), 20000u);
  // Down to 10 of a peak above 16,384: a fresh set, and the big list goes.
  v.sel.clear();
  for (ID i = 0; i < 10; ++i) v.sel.insert(i);
  // Read after the clear and the inserts, so a later rise can only come from get() replacing the
  // set.
  const uint64_t stamp = v.sel.stamp();
  v.cache.invalidate();
  auto got = v.get();
  EXPECT_EQ(got.size(), 10u);
  EXPECT_EQ(v.cache.peak(), 10);
  EXPECT_GT(v.sel.stamp(), stamp);
  EXPECT_LE(v.cache.capacity(), 4096u);
}

TEST(SelectionCache, ResetAdvancesVersionAndForgets) {
  rowsView v;
  v.rows = {1};
  v.sel.insert(1);
  (void)v.get();
  const uint64_t version = v.cache.version();
  v.cache.reset();
  // The version goes on counting through a reset instead of starting over, so whoever remembers
  // the old number sees that the list has changed.
  EXPECT_EQ(v.cache.version(), version + 1);
  EXPECT_FALSE(v.cache.valid());
  EXPECT_EQ(v.cache.peak(), 0);
  (void)v.get();
  EXPECT_EQ(v.builds, 2);
}

TEST(ViewSelection, EveryChangeTakesANewStamp) {
  viewSelection s;
  EXPECT_TRUE(s.insert(4));
  const uint64_t a = s.stamp();
  // Inserting a present ID, like erasing a missing one below, changes nothing and must leave the
  // stamp alone, or equal contents would look changed.
  EXPECT_FALSE(s.insert(4));
  EXPECT_EQ(s.stamp(), a);
  EXPECT_TRUE(s.insert(5));
  EXPECT_GT(s.stamp(), a);
  const uint64_t b = s.stamp();
  EXPECT_FALSE(s.erase(9));
  EXPECT_EQ(s.stamp(), b);
  s.clear();
  EXPECT_GT(s.stamp(), b);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

// The one walk behind the facts answers as the two walks do.
TEST(SelectionTotals, AgreeWithTheTwoWalks) {
  std::mt19937 rng(9);
  for (int round = 0; round < 60; ++round) {
    index::Snapshot s = testsupport::randomTree(rng, "C:\\", 500, {"$MFT", "$Bitmap", "a", "b"});
    if (round % 2 == 0) s.Engine = "NTFS \u00b7 direct MFT";
    if (round % 3 == 0) s.Nodes[1 + rng() % (s.Nodes.size() - 1)].Flags |= index::FlagUnresolved;
    std::vector<ID> ids;
    const size_t n = 1 + rng() % 200;
    while (ids.size() < n) ids.push_back(ID(rng() % (s.Nodes.size() + 3)));  // a few out of range
    // Every seventh round adds the root, possibly a second time, so that all other entries fall
    // under it.
    if (round % 7 == 0) ids.push_back(0);
    for (bool allocated : {false, true}) {
      const selectionTotals t = totalsOf(s, ids, allocated);
      std::vector<ID> kept;
      auto top = topLevelEntries(base::Cancel{}, s, ids, kept);
      ASSERT_TRUE(top);
      uint64_t want = 0;
      // An ID past the end of the nodes adds 0 instead of being looked up. An ID drawn twice is
      // added as often as topLevelEntries returns it, so totalsOf has to treat repeats the same
      // way.
      for (ID id : *top) want += id < s.Nodes.size() ? (allocated ? s.Nodes[id].Allocated : s.Nodes[id].Size) : 0;
      EXPECT_EQ(t.total, want) << round;
      EXPECT_EQ(t.onDisk, selectionOnDisk(s, ids)) << round;
    }
  }
}

}  // namespace
}  // namespace ostrel::desktop
