/*
 * Checks how two snapshots of one root are paired child by child, which status each pair gets, and
 * which file changes rank as largest. The small tests build trees, compare them, and flatten one
 * folder's children into sorted strings that are matched against written lists. The larger ones
 * work out the answer a second way, by a quadratic pairing loop or by a recursive walk over
 * Children, and require the same result for both path styles and for one or eight processors.
 */
#include "index/analysis/compare.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "ops_tree.h"
#include "random_tree.h"

namespace ostrel::index {
namespace {

using S = DiffStatus;

std::shared_ptr<const Snapshot> share(Snapshot s) { return std::make_shared<const Snapshot>(std::move(s)); }

// Keeps only the snapshot of the built tree and drops its lookup by path, so tests that need an ID
// search by name or count on the order of adding.
std::shared_ptr<const Snapshot> tree(const std::vector<testing::Entry>& entries, std::string_view root = "/r") {
  return share(std::move(testing::makeTree(entries, root).s));
}

// For pairs that are expected to compare; tests of refusals call NewComparison themselves to read
// the error.
Comparison compare(std::shared_ptr<const Snapshot> prev, std::shared_ptr<const Snapshot> cur,
                   bool allocated = false) {
  auto c = NewComparison(std::move(prev), std::move(cur), allocated);
  EXPECT_TRUE(c) << c.error().message();
  return *c;
}

// "name:Status" per child, in result order.
std::vector<std::string> rows(const Comparison& c, const DiffEntry& e) {
  auto kids = c.Children({}, e);
  EXPECT_TRUE(kids) << kids.error().message();
  std::vector<std::string> out;
  for (const DiffEntry& k : *kids) out.push_back(fmt::format("{}:{}", c.Name(k), String(k.Status)));
  // Sorting by bytes makes the expected lists independent of the order Children returns: capitals
  // come first, so "a.TXT" precedes "a.txt".
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Comparison, RootsMustMatchByTheStyle) {
  // The root's form picks the rule. Drive-letter roots ignore letter case and take either
  // separator, while slash roots are matched byte for byte. A trailing separator is ignored in
  // both, and "/data/x/.." counts as "/data".
  struct Case {
    std::string prev, cur;
    bool ok;
  } cases[] = {
      {"C:\\Data\\", "c:/data", true},
      {"C:\\Data", "D:\\Data", false},
      {"/data", "/data/", true},
      {"/data", "/Data", false},
      {"/data/x/..", "/data", true},
  };
  for (const Case& c : cases) {
    auto got = NewComparison(tree({}, c.prev), tree({}, c.cur), false);
    EXPECT_EQ(got.has_value(), c.ok) << c.prev << " " << c.cur;
    // The refused roots carry no trailing separator or dots, so the message can be matched against
    // them exactly as written in the table.
    if (!c.ok) {
      EXPECT_EQ(got.error().message(),
                fmt::format("the scans are of different folders ({} and {}); comparison requires the same scan root",
                            c.prev, c.cur));
    }
  }
  // A default-constructed snapshot and a null pointer must both come back as errors, not as
  // comparisons without rows.
  auto empty = NewComparison(share(Snapshot{}), tree({}), false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "nothing to compare");
  EXPECT_FALSE(NewComparison(nullptr, tree({}), false));

  Snapshot fileRoot = New("/r");
  // Without its flags the root node is still there but is no folder, which has its own message,
  // apart from "nothing to compare".
  fileRoot.Nodes[0].Flags = 0;
  auto file = NewComparison(share(std::move(fileRoot)), tree({}), false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "the scan of /r has no root folder; comparison requires two folder scans");
}

TEST(Comparison, StatusesOfPairs) {
  // Folders are judged by total size and count. dirsame holds one file of 2 bytes on both sides
  // and is Unchanged although x became y; dirmore also stays at 2 bytes but goes from one file to
  // two, so it is Modified. became-dir and became-file keep a size of 0 and are Modified through
  // the change of kind alone.
  auto prev = tree({{"grown", 1}, {"shrunk", 9}, {"gone", 3}, {"same", 4}, {"touched", 4}, {"undated", 4},
                    {"became-dir", 0}, {"became-file/"}, {"dirsame/"}, {"dirsame/x", 2}, {"dirmore/"},
                    {"dirmore/x", 2}});
  Snapshot cur = testing::makeTree({{"grown", 2}, {"shrunk", 1}, {"new", 5}, {"same", 4}, {"touched", 4},
                                    {"undated", 4}, {"became-dir/"}, {"became-file", 0}, {"dirsame/"},
                                    {"dirsame/y", 2}, {"dirmore/"}, {"dirmore/x", 1}, {"dirmore/z", 1}})
                     .s;
  auto setTime = [](Snapshot& s, std::string_view name, uint32_t t) {
    // Starts at 1 to pass over the root, and sets every node of that name, so names given here
    // must be unique in the tree.
    for (ID i = 1; i < s.Nodes.size(); ++i) {
      if (s.NameView(i) == name) s.Nodes[i].Modified = t;
    }
  };
  setTime(cur, "touched", 200);
  setTime(cur, "undated", 300);  // the previous side has no time
  // The cast lets Clone be called on a snapshot held as const; the times are then set on the copy,
  // and the shared one stays as built.
  Snapshot prevCopy = const_cast<Snapshot&>(*prev).Clone();
  // A time counts only if both sides have one. touched goes from 100 to 200 at an equal size and
  // is Modified, while undated gains 300 where there was none and stays Unchanged.
  setTime(prevCopy, "touched", 100);
  setTime(prevCopy, "same", 50);
  setTime(cur, "same", 50);
  Comparison c = compare(share(std::move(prevCopy)), share(std::move(cur)));
  EXPECT_EQ(c.Name(c.Root()), "/r");
  EXPECT_EQ(rows(c, c.Root()),
            (std::vector<std::string>{"became-dir:Modified", "became-file:Modified", "dirmore:Modified",
                                      "dirsame:Unchanged", "gone:Removed", "grown:Grown", "new:Added",
                                      "same:Unchanged", "shrunk:Shrunk", "touched:Modified", "undated:Unchanged"}));
}

TEST(Comparison, PairingFollowsThePathStyle) {
  // A paired row carries the current name, so ÉCLAIR is listed as éclair. In the first case a.txt
  // takes A.txt, leaving a.TXT as Removed; in the second X comes first in the current folder and
  // takes x, so the current x is Added.
  struct Case {
    std::string root;
    std::vector<testing::Entry> prev, cur;
    std::vector<std::string> want;
  } cases[] = {
      // Letter case ignored: the first previous child of a key pairs, the rest stand alone.
      {"C:\\r", {{"A.txt", 1}, {"a.TXT", 1}}, {{"a.txt", 1}}, {"a.TXT:Removed", "a.txt:Unchanged"}},
      {"C:\\r", {{"x", 1}}, {{"X", 1}, {"x", 1}}, {"X:Unchanged", "x:Added"}},
      {"C:\\r", {{"ÉCLAIR", 1}}, {{"éclair", 1}}, {"éclair:Unchanged"}},
      // Byte-exact: Foo and foo are two entries.
      {"/r", {{"Foo", 1}}, {{"foo", 1}}, {"Foo:Removed", "foo:Added"}},
      {"/r", {{"Foo", 1}, {"foo", 2}}, {{"foo", 2}, {"Foo", 1}}, {"Foo:Unchanged", "foo:Unchanged"}},
  };
  for (const Case& k : cases) {
    Comparison c = compare(tree(k.prev, k.root), tree(k.cur, k.root));
    EXPECT_EQ(rows(c, c.Root()), k.want) << k.root << " " << k.prev.front().path;
  }
}

TEST(Comparison, LinearScanAndMapAgree) {
  // The expectation is computed the same way for each count, so the pairing must not change with
  // the number of children.
  for (int n : {16, 17, 40}) {
    for (const char* root : {"C:\\r", "/r"}) {
      std::vector<testing::Entry> prev, cur;
      for (int i = 0; i < n; ++i) {
        // Both lists hold repeated keys on purpose. With n = 16 the previous side has File0 at 0
        // and 12, and the current side has File0 at 0 and file0 at 15, which are one key under the
        // drive root and two under "/r". Numbers 12 to 14 occur only on the current side.
        prev.push_back({fmt::format("File{}", i % 12), uint64_t(i)});
        cur.push_back({fmt::format("{}{}", i % 2 ? "file" : "File", (i * 7) % 15), uint64_t(i)});
      }
      Comparison c = compare(tree(prev, root), tree(cur, root));
      auto got = rows(c, c.Root());
      // The same pairing computed directly.
      std::vector<std::string> want;
      std::vector<bool> used(prev.size());
      // Lower-casing ASCII is enough here because the generated names hold nothing else.
      auto key = [&](std::string s) {
        if (std::string_view(root) == "/r") return s;
        for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return s;
      };
      std::vector<std::string> curStatus;
      for (size_t j = 0; j < cur.size(); ++j) {
        bool paired = false;
        for (size_t i = 0; i < prev.size(); ++i) {
          // Only the first previous entry with the key can pair. If it is taken, the break below
          // ends the search without trying later duplicates. With n = 16 under the drive root, the
          // current File0 takes entry 0, file0 finds it used and is Added, and previous entry 12
          // is left as Removed.
          if (key(prev[i].path) != key(cur[j].path)) continue;
          if (!used[i]) {
            used[i] = true;
            const uint64_t b = prev[i].size, a = cur[j].size;
            want.push_back(fmt::format("{}:{}", cur[j].path, a > b ? "Grown" : a < b ? "Shrunk" : "Unchanged"));
            paired = true;
          }
          break;
        }
        if (!paired) want.push_back(cur[j].path + ":Added");
      }
      for (size_t i = 0; i < prev.size(); ++i) {
        if (!used[i]) want.push_back(prev[i].path + ":Removed");
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << n << " " << root;
    }
  }
}

TEST(Comparison, DeltaAndOrder) {
  // The fields are previous ID, current ID, folder flag, size before, size after and status. A
  // change too large for a signed 64-bit number is held at INT64_MAX, or at its negative and not
  // INT64_MIN, while Magnitude keeps the full unsigned value.
  DiffEntry up{0, 0, false, 0, ~uint64_t(0), S::DiffGrown};
  EXPECT_EQ(up.Delta(), INT64_MAX);
  DiffEntry down{0, 0, false, ~uint64_t(0), 0, S::DiffShrunk};
  EXPECT_EQ(down.Delta(), -INT64_MAX);
  EXPECT_EQ(up.Magnitude(), ~uint64_t(0));

  // All five rows change by 10, so only the tie rules decide. They come out with the size after
  // falling, 40, 20, 10, 0, 0, and the two removed rows follow their previous ID, 4 before 5.
  std::vector<DiffEntry> v = {
      {5, NoID, false, 10, 0, S::DiffRemoved},
      {NoID, 3, false, 0, 10, S::DiffAdded},
      {1, 2, false, 10, 20, S::DiffGrown},
      {2, 2, false, 30, 40, S::DiffGrown},
      {4, NoID, false, 10, 0, S::DiffRemoved},
  };
  SortDiff(v);
  std::vector<std::pair<ID, ID>> ids;
  for (const DiffEntry& e : v) ids.emplace_back(e.Prev, e.Cur);
  EXPECT_EQ(ids, (std::vector<std::pair<ID, ID>>{{2, 2}, {1, 2}, {NoID, 3}, {4, NoID}, {5, NoID}}));
}

TEST(Comparison, ChildrenOfAFileAndBadEntries) {
  auto s = tree({{"f", 1}});
  Comparison c = compare(s, s);
  // A file is a valid entry with nothing below it, so the answer is an empty list and not an
  // error. ID 1 is the first node added after the root.
  auto file = c.Children({}, c.entry(1, 1));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
  // One ID past the array spoils the entry even though the other is valid; an entry with neither
  // side is refused as well.
  DiffEntry bad{99, 1, true, 0, 0, S::DiffUnchanged};
  EXPECT_FALSE(c.Children({}, bad));
  EXPECT_FALSE(c.LargestChanges({}, bad, 10));
  EXPECT_FALSE(c.Children({}, DiffEntry{NoID, NoID, true, 0, 0, S::DiffAdded}));
  // With no current side the name is read from the previous snapshot.
  EXPECT_EQ(c.Name(c.entry(1, NoID)), "f");
}

TEST(LargestChanges, CountsFilesNotFolders) {
  auto prev = tree({{"same/"}, {"same/a", 5}, {"same/b", 1}, {"keep/"}, {"keep/a", 5}, {"keep/b", 1}, {"old", 7},
                    {"file-to-dir", 3}});
  auto cur = tree({{"same/"}, {"same/a", 4}, {"same/c", 2},  // equal totals and counts: not entered
                   {"keep/"}, {"keep/a", 6}, {"keep/b", 1}, {"added/"}, {"added/x", 1}, {"added/y", 2},
                   {"added/z", 3}, {"empty/"}, {"file-to-dir/"}, {"file-to-dir/q", 8}});
  Comparison c = compare(prev, cur);
  // same holds 6 bytes in two files on both sides, so the changes to a, b and c inside it are not
  // reported. keep goes from 6 to 7 bytes and is entered, which yields only the growth of keep/a.
  auto got = c.LargestChanges({}, c.Root(), 1000);
  ASSERT_TRUE(got) << got.error().message();
  DiffTotals want;
  want.Added = 4;  // added/x y z and file-to-dir/q
  want.AddedBytes = 14;
  want.Removed = 2;  // old and the file that became a folder
  want.RemovedBytes = 10;
  want.Grown = 1;
  want.GrownBytes = 1;
  EXPECT_EQ(got->Totals, want);
  // Four added, two removed and one grown make seven; the empty folder adds nothing. q leads with
  // 8 bytes, ahead of old with 7.
  ASSERT_EQ(got->Entries.size(), 7u);
  EXPECT_EQ(c.Name(got->Entries[0]), "q");
  for (const DiffEntry& e : got->Entries) EXPECT_FALSE(e.Dir);

  // A limit of zero drops the rows but still counts all changes in the totals.
  auto none = c.LargestChanges({}, c.Root(), 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Entries.empty());
  EXPECT_EQ(none->Totals, want);

  // The filter narrows the rows and leaves the totals alone. Accepting Unchanged adds no row,
  // although keep/b is an unchanged file in a folder that is entered.
  auto onlyAdded = c.LargestChanges({}, c.Root(), 1000, [](S s) { return s == S::DiffAdded || s == S::DiffUnchanged; });
  ASSERT_TRUE(onlyAdded);
  EXPECT_EQ(onlyAdded->Entries.size(), 4u);
  EXPECT_EQ(onlyAdded->Totals, want);

  ID oldID = NoID;
  for (ID i = 1; i < prev->Nodes.size(); ++i) {
    if (prev->NameView(i) == "old") oldID = i;
  }
  // Starting at a file, the file itself is the one change counted.
  auto one = c.LargestChanges({}, c.entry(oldID, NoID), 5);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->Entries.size(), 1u);
  EXPECT_EQ(one->Totals.Removed, 1u);
}

// Every file change below two roots, by recursion over both trees.
void referenceWalk(const Comparison& c, ID p, ID q, std::vector<DiffEntry>& all) {
  // Where one ID is NoID, Children lists the other side's children alone, so the recursion covers
  // added and removed folders too. The result goes into a parameter because ASSERT_TRUE needs a
  // void function.
  auto kids = c.Children({}, c.entry(p, q));
  ASSERT_TRUE(kids);
  for (const DiffEntry& e : *kids) {
    const bool pDir = e.Prev != NoID && c.Prev->Nodes[e.Prev].IsDir();
    const bool cDir = e.Cur != NoID && c.Cur->Nodes[e.Cur].IsDir();
    // Must skip the same folders as LargestChanges, or changes hidden under equal totals and
    // counts would show up only in the reference.
    if (pDir && cDir && e.Status == S::DiffUnchanged) continue;
    if (pDir || cDir) {
      // A file paired with a folder is split: the file becomes a removal or an addition of its
      // own, and only the folder side is walked further.
      if (e.Prev != NoID && !pDir) all.push_back(c.entry(e.Prev, NoID));
      if (e.Cur != NoID && !cDir) all.push_back(c.entry(NoID, e.Cur));
      referenceWalk(c, pDir ? e.Prev : NoID, cDir ? e.Cur : NoID, all);
    } else if (e.Status != S::DiffUnchanged) {
      all.push_back(e);
    }
  }
}

TEST(LargestChanges, ParallelEqualsSerialAndReference) {
  auto entries = testing::randomEntries(21, 140000);
  auto changed = entries;
  std::mt19937_64 rng(4);
  // About one folder in a hundred goes with all it holds. Of the files, about 2% get a larger
  // size, 1% are halved, 1% go, and 1% have their time moved by one second.
  for (auto& e : changed) {
    const int roll = int(rng() % 100);
    if (e.dir) {
      if (roll == 0) e.gone = true;
      continue;
    }
    if (roll < 2) e.size += rng() % 5000;
    else if (roll < 3) e.size /= 2;
    else if (roll < 4) e.gone = true;
    else if (roll < 5) e.modified += 1;
  }
  for (int i = 0; i < 300; ++i) changed.push_back({int(rng() % 1000), fmt::format("new{}", i), false, rng() % 9999});
  // The new files pick a parent among the first 1000 entries, which may be a file; those are moved
  // to the root, since only folders may hold children.
  for (auto& e : changed) {
    if (e.parent >= 0 && !changed[size_t(e.parent)].dir) e.parent = -1;
  }
  Comparison c = compare(share(testing::buildEntries(entries)), share(testing::buildEntries(changed)), true);

  std::vector<DiffEntry> all;
  referenceWalk(c, 0, 0, all);
  SortDiff(all);
  DiffTotals ref;
  for (const DiffEntry& e : all) {
    switch (e.Status) {
      case S::DiffAdded: ref.Added++, ref.AddedBytes += e.After; break;
      case S::DiffRemoved: ref.Removed++, ref.RemovedBytes += e.Before; break;
      case S::DiffGrown: ref.Grown++, ref.GrownBytes += e.After - e.Before; break;
      case S::DiffShrunk: ref.Shrunk++, ref.ShrunkBytes += e.Before - e.After; break;
      // Only Modified can get here, because the walk adds no unchanged rows.
      default: ref.Modified++;
    }
  }
  // Each result must be the leading part of the fully sorted reference. Sizes repeat often, so
  // rows tied at the cut must be chosen alike however the work is divided; the last limit exceeds
  // the number of changes and returns them all.
  for (int limit : {1, 50, 1000000}) {
    LargestChangesResult serial, parallel;
    {
      // The braces end the one-processor setting before the run with eight.
      base::ProcessorsForTesting p(1);
      serial = *c.LargestChanges({}, c.Root(), limit);
    }
    {
      base::ProcessorsForTesting p(8);
      parallel = *c.LargestChanges({}, c.Root(), limit);
    }
    EXPECT_EQ(serial.Totals, parallel.Totals);
    EXPECT_EQ(serial.Entries, parallel.Entries) << limit;
    EXPECT_EQ(serial.Totals, ref);
    std::vector<DiffEntry> want(all.begin(), all.begin() + std::min<size_t>(all.size(), size_t(limit)));
    EXPECT_EQ(serial.Entries, want) << limit;
  }
  // Cancelling before the call must give the cancellation error and no partial list.
  base::CancelSource src;
  src.cancel();
  base::ProcessorsForTesting p(8);
  auto cancelled = c.LargestChanges(src.handle(), c.Root(), 10);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(base::Cancelled()));
}

}  // namespace
}  // namespace ostrel::index
