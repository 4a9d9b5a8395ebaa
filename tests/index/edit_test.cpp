/*
 * Tests in-place edits of a snapshot: remove, restore, rename, prune and compact. Each test builds
 * a fresh Tree, whose records are linked and summed before the first edit. The tests copy Node
 * values or child lists, edit by ID, and then compare folder totals, flags and list order with the
 * copies. A removal has to keep three things in step: the flag on the record, the parent's child
 * list and the totals of the ancestors.
 */
#include "index/snapshot.h"

#include <gtest/gtest.h>

namespace ostrel::index {
namespace {

// The one size goes in as both logical and allocated size. The result of Add is dereferenced
// unchecked, so use this only with input that Add accepts.
ID add(Snapshot& s, ID parent, std::string_view name, uint64_t size = 0, uint16_t flags = 0) {
  return *s.Add(parent, name, size, size, 0, flags);
}

// root/f/{x:10, y:30, sub/{z:5}} and root/g:100
struct Tree {
  Snapshot s = New("/r");
  ID f, x, y, sub, z, g;
  Tree() {
    f = add(s, 0, "f", 0, FlagDir);
    x = add(s, f, "x", 10);
    y = add(s, f, "y", 30);
    sub = add(s, f, "sub", 0, FlagDir);
    z = add(s, sub, "z", 5);
    g = add(s, 0, "g", 100);
    // Folders are added with size 0, so their sums are read only after this call: f holds 10 + 30
    // + 5 = 45 and the root 145.
    s.Finalize();
  }
};

TEST(Edit, RemoveThenRestoreGivesTotalsBack) {
  Tree t;
  Snapshot& s = t.s;
  // These are copies by value; references would change along with the edit and the comparisons
  // below would prove nothing.
  const Node root = s.Nodes[0], f = s.Nodes[t.f];
  s.Remove(std::vector<ID>{t.y});
  EXPECT_EQ(s.Nodes[t.f].Size, f.Size - 30);
  EXPECT_EQ(s.Nodes[0].Size, root.Size - 30);
  EXPECT_EQ(s.Nodes[0].Files, root.Files - 1);
  EXPECT_TRUE(s.Nodes[t.y].Flags & FlagRemoved);
  // Lists run newest first, so f starts as sub, y, x. Taking out y must leave the other two in
  // order.
  EXPECT_EQ(s.Children(t.f), (std::vector<ID>{t.sub, t.x}));
  s.Restore(std::vector<ID>{t.y});
  EXPECT_EQ(s.Nodes[0].Size, root.Size);
  EXPECT_EQ(s.Nodes[0].Files, root.Files);
  EXPECT_EQ(s.Children(t.f).front(), t.y);  // restored to the front

  // A folder with 2 files and 1 subfolder below it.
  s.Remove(std::vector<ID>{t.f});
  // The folder itself counts too: f and sub make 2 folders, and x, y and z make 3 files.
  EXPECT_EQ(s.Nodes[0].Dirs, root.Dirs - 2);
  EXPECT_EQ(s.Nodes[0].Files, root.Files - 3);
  s.Restore(std::vector<ID>{t.f});
  EXPECT_EQ(s.Nodes[0].Dirs, root.Dirs);
  EXPECT_EQ(s.Nodes[0].Size, root.Size);
}

TEST(Edit, RemoveSkipsWhatDoesNotQualify) {
  Tree t;
  Snapshot& s = t.s;
  const Node root = s.Nodes[0];
  const Node f = s.Nodes[t.f];
  // The root, the null ID and an ID past the end are ignored, without an error.
  s.Remove(std::vector<ID>{0, NoID, 999});
  EXPECT_EQ(s.Nodes[0].Size, root.Size);
  // Parent then its child: the child is unreachable and skipped.
  s.Remove(std::vector<ID>{t.f, t.x, t.f});
  // Although f is named twice, its 45 bytes are taken off once, so the root goes from 145 to 100.
  EXPECT_EQ(s.Nodes[0].Size, root.Size - f.Size);
  EXPECT_FALSE(s.Nodes[t.x].Flags & FlagRemoved);

  Tree u;
  Snapshot& v = u.s;
  const Node vf = v.Nodes[u.f];
  // Child first, then its parent: the ancestors lose exactly what the parent had.
  v.Remove(std::vector<ID>{u.z, u.sub});
  // Removing z takes 5 from sub and its ancestors, so sub holds 0 when its own turn comes and f
  // loses 5 in all, not 10.
  EXPECT_EQ(v.Nodes[u.f].Size, vf.Size - 5);
  EXPECT_EQ(v.Nodes[0].Size, u.s.Nodes[0].Size);
  EXPECT_EQ(v.Nodes[u.f].Dirs, 0u);
}

TEST(Edit, RemoveNeverWrapsBelowZero) {
  Tree t;
  t.s.Nodes[t.f].Size = 3;  // inconsistent on purpose
  // Taking 30 from 3 in an unsigned field would give a huge number; the total stops at 0 instead.
  t.s.Remove(std::vector<ID>{t.y});
  EXPECT_EQ(t.s.Nodes[t.f].Size, 0u);
}

TEST(Edit, RestoreSkipsWhatDoesNotQualify) {
  Tree t;
  Snapshot& s = t.s;
  const Node root = s.Nodes[0];
  s.Restore(std::vector<ID>{t.x});  // not removed
  EXPECT_EQ(s.Nodes[0].Size, root.Size);
  s.Remove(std::vector<ID>{t.z});
  // The order matters: z gets its own flag while it is still reachable, and only then does its
  // folder go.
  s.Remove(std::vector<ID>{t.sub});
  s.Restore(std::vector<ID>{t.z});  // its parent is removed
  EXPECT_TRUE(s.Nodes[t.z].Flags & FlagRemoved);
}

// A snapshot file may carry the removed flag on a record that is still in its
// parent's list; restoring it must not link it a second time.
TEST(Edit, RestoreOfALinkedRecordLeavesTheListAsItIs) {
  Tree t;
  Snapshot& s = t.s;
  const Node root = s.Nodes[0];
  const std::vector<ID> before = s.Children(t.f);
  // Only the flag is set. The record stays linked and counted, so a restore must add neither a
  // link nor bytes.
  s.Nodes[t.y].Flags |= FlagRemoved;
  s.Restore(std::vector<ID>{t.y});
  size_t steps = 0;
  // The walk gives up one step past the node count, so a looped list fails the assertion below
  // instead of hanging the test.
  for (ID c = s.Nodes[t.f].FirstChild; c != NoID && steps <= s.Nodes.size(); c = s.Nodes[c].NextSibling) ++steps;
  ASSERT_LE(steps, s.Nodes.size()) << "the child list loops";
  EXPECT_EQ(s.Children(t.f), before);
  EXPECT_EQ(s.Nodes[0].Size, root.Size);
  EXPECT_EQ(s.Nodes[0].Files, root.Files);
}

TEST(Edit, RenameOnCloneLeavesSourceUnchanged) {
  Tree t;
  Snapshot c = t.s.Clone();
  ASSERT_TRUE(c.Rename(t.x, "renamed.txt"));
  EXPECT_EQ(c.NameView(t.x), "renamed.txt");
  EXPECT_EQ(t.s.NameView(t.x), "x");
  EXPECT_EQ(c.Path(t.x), "/r/f/renamed.txt");
  EXPECT_EQ(t.s.Path(t.x), "/r/f/x");
  // And the other way: a rename on the source is not seen by the clone.
  Snapshot d = t.s.Clone();
  ASSERT_TRUE(t.s.Rename(t.y, "other"));
  EXPECT_EQ(d.NameView(t.y), "y");

  EXPECT_EQ(t.s.Rename(0, "x").error().message(), "the scan root cannot be renamed");
  EXPECT_EQ(t.s.Rename(NoID, "x").error().message(), "the scan root cannot be renamed");
  EXPECT_EQ(t.s.Rename(t.x, "").error().message(), "invalid name");
  EXPECT_EQ(t.s.Rename(t.x, std::string(65536, 'a')).error().message(), "invalid name");
  // A refused rename leaves the old name in place.
  EXPECT_EQ(t.s.NameView(t.x), "x");
}

TEST(Edit, PruneRemovesTopMostMatches) {
  Tree t;
  // The predicate accepts both f and its child x, but the count is 1: x goes with its folder and
  // gets no flag of its own.
  auto n = t.s.Prune({}, [&](ID id) { return id == t.f || id == t.x; });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_TRUE(t.s.Nodes[t.f].Flags & FlagRemoved);
  EXPECT_FALSE(t.s.Nodes[t.x].Flags & FlagRemoved);

  Tree u;
  base::CancelSource src;
  src.cancel();
  // The predicate accepts everything, so an unflagged tree shows that the cancelled handle stopped
  // the work before the first removal.
  auto err = u.s.Prune(src.handle(), [](ID) { return true; });
  EXPECT_FALSE(err);
  EXPECT_FALSE(u.s.hasRemoved());
}

TEST(Edit, CompactKeepsNamesOrderAndTotals) {
  Tree t;
  Snapshot& s = t.s;
  ASSERT_TRUE(s.Rename(t.g, "g-renamed"));
  s.Remove(std::vector<ID>{t.sub});
  // A record without a parent cannot be reached from the root, so compaction has to drop it.
  ID lone = add(s, NoID, "detached");
  (void)lone;
  Snapshot c = s.Compact();
  EXPECT_FALSE(c.hasRemoved());
  // Of 8 records, sub, z and the detached one go.
  EXPECT_EQ(c.Nodes.size(), 5u);  // root, g, f, y, x
  // The unused name bytes go as well, including the old "g": 1 for the root, 9 for g-renamed and 3
  // for f, y and x.
  EXPECT_EQ(c.Names.size(), std::string("/g-renamedfyx").size());
  EXPECT_EQ(c.Nodes[0].Size, s.Nodes[0].Size);
  EXPECT_EQ(c.Nodes[0].Files, s.Nodes[0].Files);
  EXPECT_EQ(c.Nodes[0].Dirs, s.Nodes[0].Dirs);
  auto names = [](const Snapshot& x, ID id) {
    std::vector<std::string> out;
    for (ID c : x.Children(id)) out.emplace_back(x.NameView(c));
    return out;
  };
  EXPECT_EQ(names(c, 0), names(s, 0));
  for (ID i = 1; i < c.Nodes.size(); ++i) EXPECT_LT(c.Nodes[i].Parent, i);
  for (ID i = 0; i < c.Nodes.size(); ++i) {
    // Compaction hands out new IDs, so t.f is valid only in s and the folder is looked up by name
    // in c.
    if (c.NameView(i) == "f") {
      EXPECT_EQ(names(c, i), names(s, t.f));
    }
  }
}

}  // namespace
}  // namespace ostrel::index
