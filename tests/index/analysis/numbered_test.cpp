/*
 * Checks SummarizeNumbered, which returns the extension rows of Summarize together with a row
 * number for each node, the folders in array order, and a flag telling whether child lists and
 * parents agree. Random trees with removed nodes are checked node by node on one and eight
 * processors. Small trees are then edited properly or have their links damaged by hand to see the
 * flag hold or drop. The last test ties a result to the one snapshot it was read from, in the
 * state it had then.
 */
#include "index/analysis/numbered.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "index/analysis/summary.h"
#include "index/graft.h"
#include "ops_tree.h"
#include "random_tree.h"

namespace ostrel::index {
namespace {

// The totals are Summarize's, each file's number names its own extension's
// row, and the folders are listed in array order; in one slice or several.
TEST(NumberedTypesParallel, TotalsAndNumbersMatchTheSummary) {
  for (const size_t count : {2000u, 131071u, 300000u}) {
    Snapshot s = testing::buildEntries(testing::randomEntries(count, count));
    std::vector<ID> gone;
    // Removes IDs 7, 1004, 2001 and so on, never the root. Removed nodes stay in the array, so
    // they still need a number and still count in the rows.
    for (ID id = 7; id < s.Nodes.size(); id += 997) gone.push_back(id);
    s.Remove(gone);
    for (const int procs : {1, 8}) {
      base::ProcessorsForTesting p(procs);
      auto got = SummarizeNumbered(s, {});
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Types, *Summarize(s, {})) << count << " " << procs;
      EXPECT_TRUE(got->ListsFollowParents);
      EXPECT_TRUE(got->describes(s));
      ASSERT_EQ(got->Of.size(), s.Nodes.size());
      std::vector<ID> folders;
      // Mismatches are counted and checked once, so a fault gives one failure and not one for each
      // of up to 300,000 nodes.
      size_t wrong = 0;
      for (ID id = 0; id < s.Nodes.size(); ++id) {
        const Node& n = s.Nodes[id];
        // A node that has a child is listed as a folder even without the folder flag, though its
        // number is still that of a file.
        if (n.IsDir() || n.FirstChild != NoID) folders.push_back(id);
        if (n.IsDir()) {
          wrong += got->Of[id] != NoNumber;
        } else {
          const uint16_t k = got->Of[id];
          // The range check comes first so that a bad number, NoNumber included, is counted as
          // wrong before it can index Types.
          wrong += k >= got->Types.size() || got->Types[k].Extension != extensionKey(fastExt(s.NameView(id)));
        }
      }
      EXPECT_EQ(wrong, 0u) << count << " " << procs;
      EXPECT_EQ(got->Folders, folders);
    }
  }
}

// What the edits leave keeps lists and parents in step; links that go
// astray are told.
TEST(NumberedTypes, ListsFollowParentsTellsLinksGoneAstray) {
  const std::vector<testing::Entry> entries = {
      {"a/"}, {"a/x.txt", 1}, {"a/y.log", 2}, {"a/b/"}, {"a/b/z.c", 3}, {"c/"}, {"c/w", 4}, {"v.txt", 5}};
  struct edit {
    const char* what;
    std::function<void(testing::Tree&)> apply;
    bool follows;
  };
  const std::vector<edit> edits = {
      {"as built", [](testing::Tree&) {}, true},
      {"a file and a folder removed",
       [](testing::Tree& t) { t.s.Remove(std::vector<ID>{t["a/y.log"], t["a/b"]}); }, true},
      {"removed and restored",
       [](testing::Tree& t) {
         t.s.Remove(std::vector<ID>{t["a/x.txt"], t["c"]});
         t.s.Restore(std::vector<ID>{t["a/x.txt"], t["c"]});
       },
       true},
      {"renamed", [](testing::Tree& t) { ASSERT_TRUE(t.s.Rename(t["a/x.txt"], "x.bin")); }, true},
      {"refreshed folder",
       [](testing::Tree& t) {
         // The fresh tree is rooted at "/r/a", the path of the folder it replaces. Graft returns a
         // new snapshot, which then takes the place of the old one.
         testing::Tree fresh = testing::makeTree({{"n.txt", 9}, {"m/"}, {"m/o.log", 8}}, "/r/a");
         auto g = Graft(t.s, t["a"], &fresh.s);
         ASSERT_TRUE(g) << g.error().message();
         t.s = std::move(*g);
       },
       true},
      {"compacted after a removal",
       [](testing::Tree& t) {
         t.s.Remove(std::vector<ID>{t["a/b"]});
         t.s = t.s.Compact();
       },
       true},
      {"an entry listed under a folder it does not name",
       [](testing::Tree& t) {
         // Moves w to the front of a's list while its parent still names c. Every node is still
         // listed exactly once, so counting the listed nodes would not find this; the parent has
         // to be compared.
         Node* n = t.s.Nodes.data();
         const ID w = t["c/w"];
         n[t["c"]].FirstChild = NoID;
         n[w].NextSibling = n[t["a"]].FirstChild;
         n[t["a"]].FirstChild = w;
       },
       false},
      {"an entry linked twice",
       [](testing::Tree& t) { t.s.Nodes[t["c/w"]].NextSibling = t["a/x.txt"]; }, false},
      {"a removed entry still listed", [](testing::Tree& t) { t.s.Nodes[t["a/y.log"]].Flags |= FlagRemoved; }, false},
      {"an entry left out of its list unflagged",
       [](testing::Tree& t) {
         // w is the only child of c, so this empties c's list. w is then in no list without being
         // flagged as removed, which is what sets it apart from a proper removal.
         Node* n = t.s.Nodes.data();
         n[t["c"]].FirstChild = n[t["c/w"]].NextSibling;
       },
       false},
      {"a link past the array", [](testing::Tree& t) { t.s.Nodes[t["c/w"]].NextSibling = ID(t.s.Nodes.size()); },
       false},
      {"a root with a sibling", [](testing::Tree& t) { t.s.Nodes[0].NextSibling = t["v.txt"]; }, false},
  };
  for (const edit& e : edits) {
    testing::Tree t = testing::makeTree(entries);
    e.apply(t);
    // Damaged links are reported through the flag and not as an error, and the rows must still
    // equal those of Summarize, even with a link past the end of the array.
    auto got = SummarizeNumbered(t.s, {});
    ASSERT_TRUE(got) << e.what;
    EXPECT_EQ(got->ListsFollowParents, e.follows) << e.what;
    EXPECT_EQ(got->Types, *Summarize(t.s, {})) << e.what;
  }
}

// The numbers describe the snapshot they were read from, as it was.
TEST(NumberedTypes, DescribesOnlyTheSnapshotAsRead) {
  testing::Tree t = testing::makeTree({{"a.txt", 1}, {"b.log", 2}});
  const NumberedTypes got = *SummarizeNumbered(t.s, {});
  EXPECT_TRUE(got.describes(t.s));
  // A clone has equal contents and is still not described: the numbers belong to one snapshot
  // object. Renaming in that object ends the match as well, since the row of a.txt no longer fits
  // a.bin.
  Snapshot copy = t.s.Clone();
  EXPECT_FALSE(got.describes(copy));
  ASSERT_TRUE(t.s.Rename(t["a.txt"], "a.bin"));
  EXPECT_FALSE(got.describes(t.s));

  base::CancelSource cancel;
  cancel.cancel();
  auto none = SummarizeNumbered(t.s, cancel.handle());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(base::Cancelled()));
}

}  // namespace
}  // namespace ostrel::index
