/*
 * Builds trees through Add or by linking Nodes directly, then checks what Snapshot derives from
 * them: names, child lists, totals, metadata and reachability. Nodes are linked by Parent,
 * FirstChild and NextSibling, and some tests set those links by hand to get shapes that Add
 * doesn't produce. The random-tree test finalizes the same tree in several ways and compares the
 * totals with a recursive reference. Finalize turns a node's own Size into the sum for its
 * subtree, so the expected values are taken before it runs.
 */
#include "index/snapshot.h"

#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace ostrel::index {
namespace {

// Uses size for both Size and Allocated. Here flags come before the time; Add takes them the other
// way round.
ID add(Snapshot& s, ID parent, std::string_view name, uint64_t size = 0, uint16_t flags = 0, int64_t mod = 0) {
  auto id = s.Add(parent, name, size, size, mod, flags);
  EXPECT_TRUE(id.has_value());
  return *id;
}

TEST(Snapshot, NodeLayoutAndModifiedClamp) {
  Snapshot s = New("/data");
  // 0 stays 0, a negative time becomes 1 and so stays apart from 0, and a value too large for 32
  // bits becomes the highest one.
  struct Case {
    int64_t in;
    uint32_t want;
  } cases[] = {{0, 0}, {-5, 1}, {1'700'000'000, 1'700'000'000}, {int64_t(1) << 32, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    ID id = add(s, 0, "f", 1, 0, c.in);
    EXPECT_EQ(s.Nodes[id].Modified, c.want) << c.in;
  }
}

TEST(Snapshot, RootNames) {
  struct Case {
    std::string root, name;
  } cases[] = {
      {"C:\\", "\\"},         {"D:\\Data\\Photos\\", "Photos"}, {"/", "/"}, {"/a/b/", "b"}, {"", "."},
      {"//", "/"},            {"\\\\server\\share", "\\"},      {"\\\\server\\share\\x", "x"},
      {"/with\\backslash", "with\\backslash"},                  {"C:", "\\"},
  };
  for (const auto& c : cases) {
    Snapshot s = New(c.root);
    EXPECT_EQ(s.NameView(0), c.name) << c.root;
    EXPECT_EQ(s.Nodes[0].Flags, FlagDir);
    EXPECT_EQ(s.Nodes[0].Parent, NoID);
    EXPECT_EQ(s.displayName(0), c.root);
  }
}

TEST(Snapshot, ChildrenInReverseOrderOfAdding) {
  Snapshot s = New("/r");
  ID f = add(s, 0, "f", 0, FlagDir);
  ID a = add(s, f, "a"), b = add(s, f, "b"), c = add(s, f, "c");
  // Add puts a new child at the head of its parent's chain, so the last one added comes first.
  EXPECT_EQ(s.Children(f), (std::vector<ID>{c, b, a}));
  EXPECT_TRUE(s.Children(a).empty());
}

TEST(Snapshot, FinalizeTotals) {
  Snapshot only = New("/r");
  only.Nodes[0].Size = 7;
  only.Finalize();
  EXPECT_EQ(only.Nodes[0].Files, 0u);
  EXPECT_EQ(only.Nodes[0].Dirs, 0u);
  EXPECT_EQ(only.Nodes[0].Size, 7u);

  Snapshot s = New("/r");
  ID f = add(s, 0, "f", 0, FlagDir);
  add(s, f, "x", 10);
  add(s, f, "y", 20);
  add(s, 0, "alias", 0, FlagHardLink);
  s.Finalize();
  EXPECT_EQ(s.Nodes[f].Size, 30u);
  EXPECT_EQ(s.Nodes[f].Files, 2u);
  // A folder doesn't count itself; f shows up in the root's Dirs.
  EXPECT_EQ(s.Nodes[f].Dirs, 0u);
  EXPECT_EQ(s.Nodes[0].Size, 30u);
  EXPECT_EQ(s.Nodes[0].Files, 3u);  // the alias counts as a file of no bytes
  EXPECT_EQ(s.Nodes[0].Dirs, 1u);
  EXPECT_GE(s.Elapsed.count(), 0);
}

TEST(Snapshot, ParentCycleIsReportedAndRestTotalled) {
  Snapshot s = New("/r");
  ID f = add(s, 0, "f", 0, FlagDir);
  add(s, f, "x", 5);
  ID a = add(s, NoID, "a", 1, FlagDir);
  ID b = add(s, NoID, "b", 1, FlagDir);
  // The loop is made of Parent fields alone; neither node is in the root's child chain. Both must
  // stay out of the totals: the root keeps 5 bytes and one folder, f.
  s.Nodes[a].Parent = b;
  s.Nodes[b].Parent = a;
  s.Finalize();
  ASSERT_EQ(s.Issues.size(), 1u);
  EXPECT_EQ(s.Issues[0].Path, "/r");
  EXPECT_EQ(s.Issues[0].Message, "invalid parent cycle: 2 records excluded");
  EXPECT_EQ(s.Nodes[0].Size, 5u);
  EXPECT_EQ(s.Nodes[0].Files, 1u);
  EXPECT_EQ(s.Nodes[0].Dirs, 1u);
  EXPECT_EQ(s.Nodes[f].Dirs, 0u);
}

// Random trees with shuffled IDs: the fast path (ordered IDs), the queue path
// and FinalizeInOrder must all equal a recursive reference.
struct Expected {
  uint64_t size = 0, alloc = 0;
  uint32_t files = 0, dirs = 0;
};

Expected reference(const Snapshot& s, ID id, std::vector<Expected>& out) {
  const Node& n = s.Nodes[id];
  // A file counts itself as one file; a folder starts with no files but with its own bytes. A
  // folder of 10 bytes holding files of 5 and 7 comes to 22 bytes and 2 files.
  Expected e{n.Size, n.Allocated, n.IsDir() ? 0u : 1u, 0};
  for (ID c = n.FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
    Expected ce = reference(s, c, out);
    e.size += ce.size;
    e.alloc += ce.alloc;
    e.files += ce.files;
    // ce.dirs leaves out the child itself, so it is added here.
    e.dirs += ce.dirs + (s.Nodes[c].IsDir() ? 1 : 0);
  }
  out[id] = e;
  return e;
}

TEST(Snapshot, FinalizePathsAgreeOnRandomTrees) {
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    const int n = 2 + int(rng() % 400);
    // A random tree in parent-before-child order.
    std::vector<int> parent(n, -1);
    std::vector<bool> dir(n, false);
    // Makes sure dirs is never empty below, where its size is a divisor.
    dir[0] = true;
    for (int i = 1; i < n; ++i) {
      std::vector<int> dirs;
      for (int j = 0; j < i; ++j)
        if (dir[j]) dirs.push_back(j);
      parent[i] = dirs[rng() % dirs.size()];
      dir[i] = rng() % 3 == 0;
    }
    // Shuffle IDs (the root stays 0).
    std::vector<ID> perm(n);
    for (int i = 0; i < n; ++i) perm[i] = ID(i);
    // perm maps a position in the tree to an ID. After the shuffle a child can have a lower ID
    // than its parent, which adding nodes one by one below existing parents can't produce.
    std::shuffle(perm.begin() + 1, perm.end(), rng);
    Snapshot shuffled = New("/r");
    shuffled.Nodes.resize(n);
    for (int i = 1; i < n; ++i) {
      Node node = blankNode();
      node.Size = rng() % 1000;
      node.Allocated = node.Size + rng() % 10;
      node.Flags = dir[i] ? FlagDir : 0;
      shuffled.Nodes[perm[i]] = node;
    }
    for (int i = 1; i < n; ++i) {
      ID id = perm[i], p = perm[parent[i]];
      shuffled.Nodes[id].Parent = p;
      shuffled.Nodes[id].NextSibling = shuffled.Nodes[p].FirstChild;
      shuffled.Nodes[p].FirstChild = id;
    }
    std::vector<Expected> want(n);
    // Runs before any finalizing, while Size and Allocated still hold each node's own bytes.
    reference(shuffled, 0, want);

    auto check = [&](const Snapshot& s, const char* what) {
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(s.Nodes[i].Size, want[i].size) << what << " node " << i;
        ASSERT_EQ(s.Nodes[i].Allocated, want[i].alloc) << what << " node " << i;
        ASSERT_EQ(s.Nodes[i].Files, want[i].files) << what << " node " << i;
        ASSERT_EQ(s.Nodes[i].Dirs, want[i].dirs) << what << " node " << i;
      }
      EXPECT_TRUE(s.Issues.empty()) << what;
    };
    {
      // A clone, because the blocks below read the nodes' own sizes from shuffled again.
      Snapshot s = shuffled.Clone();
      s.Finalize();  // queue path when some parent has a higher ID
      check(s, "Finalize");
    }
    {
      // Ordered IDs always take the fast path.
      Snapshot ordered = New("/r");
      std::vector<ID> map(n);
      map[0] = 0;
      for (int i = 1; i < n; ++i) {
        const Node& src = shuffled.Nodes[perm[i]];
        // parent[i] is lower than i, so its map entry is filled already. The IDs differ from the
        // shuffled ones here, hence want[perm[i]] below.
        map[i] = *ordered.Add(map[parent[i]], "x", src.Size, src.Allocated, 0, src.Flags);
      }
      ordered.Finalize();
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(ordered.Nodes[map[i]].Size, want[perm[i]].size);
        ASSERT_EQ(ordered.Nodes[map[i]].Files, want[perm[i]].files);
        ASSERT_EQ(ordered.Nodes[map[i]].Dirs, want[perm[i]].dirs);
      }
    }
    {
      // Root first, each parent before its children, not in ID order.
      std::vector<ID> order;
      std::vector<ID> stack{0};
      while (!stack.empty()) {
        ID id = stack.back();
        stack.pop_back();
        order.push_back(id);
        // Children are pushed only after their parent has gone into order, so it precedes them
        // there.
        for (ID c = shuffled.Nodes[id].FirstChild; c != NoID; c = shuffled.Nodes[c].NextSibling) stack.push_back(c);
      }
      Snapshot s = shuffled.Clone();
      s.FinalizeInOrder(order);
      check(s, "FinalizeInOrder");
    }
  }
}

TEST(NameArena, ShrinkToFitKeepsContentAndSharing) {
  NameArena a;
  a.reserve(1000);
  a.append("abc");
  ASSERT_GE(a.capacity(), 1000u);
  // From here the two share storage, so shrinking must give a its own block rather than cut the
  // one that copy reads.
  const NameArena copy = a;
  a.shrinkToFit();
  EXPECT_EQ(a.capacity(), 3u);
  EXPECT_EQ(a.view(), "abc");
  EXPECT_FALSE(a.shared());
  // The copy keeps the old storage, untouched by the next append.
  a.append("d");
  EXPECT_EQ(copy.view(), "abc");
  EXPECT_EQ(a.view(), "abcd");
}

TEST(Snapshot, IssuesKeepHundredAndCountAll) {
  Snapshot s = New("/r");
  for (int i = 0; i < 150; ++i) s.AddIssue("/r/" + std::to_string(i), Error("denied"));
  EXPECT_EQ(s.Issues.size(), 100u);
  EXPECT_EQ(s.Errors, 150u);
  // The first 100 are kept, /r/0 to /r/99; later ones only raise Errors.
  EXPECT_EQ(s.Issues[99].Path, "/r/99");
  EXPECT_EQ(s.Issues[0].Message, "denied");
}

TEST(Snapshot, IsMetadata) {
  Snapshot mft = New("C:\\");
  mft.Engine = "NTFS · direct MFT";
  ID m = add(mft, 0, "$MFT");
  ID ext = add(mft, 0, "$Extend", 0, FlagDir);
  ID inExt = add(mft, ext, "$ObjId");
  ID deep = add(mft, inExt, "x");
  ID bin = add(mft, 0, "$Recycle.Bin", 0, FlagDir);
  ID users = add(mft, 0, "Users", 0, FlagDir);
  ID nested = add(mft, users, "$MFT");
  ID unres = add(mft, 0, "orphan", 0, FlagDir | FlagUnresolved);
  ID belowUnres = add(mft, unres, "child");
  // A metadata name counts only directly below the root, and what lies under it follows: $ObjId
  // and x do, the $MFT in Users doesn't. Unresolved nodes pass the mark down too. NoID and an ID
  // past the end give false.
  struct Case {
    ID id;
    bool want;
  } cases[] = {{m, true},          {ext, true},      {inExt, true}, {deep, true},  {bin, false},
               {nested, false},    {users, false},   {0, false},    {NoID, false}, {unres, true},
               {belowUnres, true}, {ID(999), false}};
  for (const auto& c : cases) EXPECT_EQ(mft.IsMetadata(c.id), c.want) << c.id;

  Snapshot walk = New("/r");
  walk.Engine = "Directory scan";
  ID wm = add(walk, 0, "$MFT");
  EXPECT_FALSE(walk.IsMetadata(wm));
  EXPECT_TRUE(isMetadataName("$mftMirr"));
  EXPECT_FALSE(isMetadataName("$mft.txt"));
}

TEST(Snapshot, ReachableAndContains) {
  Snapshot s = New("/r");
  ID f = add(s, 0, "f", 0, FlagDir);
  ID c = add(s, f, "c");
  ID lone = add(s, NoID, "lone", 0, FlagDir);
  ID underLone = add(s, lone, "x");
  EXPECT_TRUE(s.Reachable(c));
  EXPECT_TRUE(s.Contains(f, c));
  EXPECT_TRUE(s.Contains(c, c));
  EXPECT_FALSE(s.Contains(c, f));
  EXPECT_FALSE(s.Reachable(NoID));
  EXPECT_FALSE(s.Reachable(underLone));
  s.Nodes[f].Flags |= FlagRemoved;
  EXPECT_FALSE(s.Reachable(c));

  // 4,095 levels below the root is reachable, 4,096 is not.
  Snapshot deep = New("/r");
  ID cur = 0;
  std::vector<ID> chain;
  // chain[i] lies i + 1 levels below the root, so chain[4094] is at level 4,095.
  for (int i = 0; i < 4096; ++i) chain.push_back(cur = add(deep, cur, "d", 0, FlagDir));
  EXPECT_TRUE(deep.Reachable(chain[4094]));
  EXPECT_FALSE(deep.Reachable(chain[4095]));
}

TEST(Snapshot, HasRemoved) {
  Snapshot s = New("/r");
  ID f = add(s, 0, "f");
  EXPECT_FALSE(s.hasRemoved());
  s.Nodes[f].Flags |= FlagRemoved;
  EXPECT_TRUE(s.hasRemoved());
}

}  // namespace
}  // namespace ostrel::index
