/*
 * Checks Graft, which puts a freshly scanned folder in place of one folder of a base Snapshot and
 * returns the combined Snapshot, or an error when it refuses. IDs looked up in the base tree are
 * used on the result as well, because a graft keeps the old nodes in their slots and appends the
 * fresh ones. Replaced nodes are flagged as removed and stay unreachable until Compact drops them.
 * The tests follow totals, flags, issues and limits through a graft, and end by comparing
 * compacted grafts with trees built directly.
 */
#include "index/graft.h"

#include <gtest/gtest.h>

#include "ops_tree.h"

namespace ostrel::index {
namespace {

using testing::Entry;
using testing::makeTree;
using testing::render;
using testing::sameNodes;

// root{1000 bytes, 50 files}: f{100 bytes, 3 files} and o{900 bytes, 47 files}.
testing::Tree partTree() {
  std::vector<Entry> e = {{"f/"}, {"f/a", 50}, {"f/b", 30}, {"f/c", 20}, {"o/"}};
  // 46 files of 19 bytes make 874, and the 26 bytes of o/last bring the folder to 900.
  for (int i = 0; i < 46; ++i) e.push_back({fmt::format("o/p{}", i), 19});
  e.push_back({"o/last", 26});
  return makeTree(e);
}

TEST(Graft, ReplacesContentsAndCorrectsAncestors) {
  testing::Tree t = partTree();
  // Kept to show at the end that Graft leaves its input as it was.
  const Snapshot before = t.s.Clone();
  ASSERT_EQ(t.s.Nodes[0].Size, 1000u);
  ASSERT_EQ(t.s.Nodes[0].Files, 50u);
  // The fresh root stands for f itself, so only n and sub/ arrive as new children.
  testing::Tree fresh = makeTree({{"n", 40}, {"sub/"}}, "/r/f");

  auto r = Graft(t.s, t["f"], &fresh.s);
  ASSERT_TRUE(r.has_value());
  const Snapshot& g = *r;
  const Node& f = g.Nodes[t["f"]];
  EXPECT_EQ(f.Size, 40u);
  EXPECT_EQ(f.Files, 1u);
  EXPECT_EQ(f.Dirs, 1u);
  // The root loses the old totals of f and gains the new ones: 1000 - 100 + 40 bytes and 50 - 3 +
  // 1 files. Its folder count becomes 3 because sub now lies below f.
  EXPECT_EQ(g.Nodes[0].Size, 940u);
  EXPECT_EQ(g.Nodes[0].Files, 48u);
  EXPECT_EQ(g.Nodes[0].Dirs, 3u);
  for (const char* old : {"f/a", "f/b", "f/c"}) {
    EXPECT_TRUE(g.Nodes[t[old]].Flags & FlagRemoved) << old;
    EXPECT_FALSE(g.Reachable(t[old])) << old;
  }
  // Just n and sub are appended. The fresh root merges into the node of f, and the three replaced
  // files keep their slots, so IDs taken before the graft still name the same nodes.
  EXPECT_EQ(g.Nodes.size(), t.s.Nodes.size() + 2);
  EXPECT_EQ(g.Path(g.Nodes[t["f"]].FirstChild), "/r/f/n");
  // f keeps its place among the children of the root.
  EXPECT_EQ(g.Nodes[t["f"]].NextSibling, t.s.Nodes[t["f"]].NextSibling);
  EXPECT_TRUE(sameNodes(t.s, before));
  EXPECT_EQ(t.s.Names.view(), before.Names.view());
}

TEST(Graft, RestoringAnOldIdAfterwardsChangesNothing) {
  // An entry hidden before the refresh, and one that was a child then: neither
  // may come back beside the fresh contents.
  testing::Tree t = partTree();
  const ID hidden = t["f/a"];
  t.s.Remove(std::vector<ID>{hidden});
  // The fresh entries reuse the names a and b, so a restored old node would show up as a
  // duplicate.
  testing::Tree fresh = makeTree({{"a", 50}, {"b", 30}}, "/r/f");
  auto r = Graft(t.s, t["f"], &fresh.s);
  ASSERT_TRUE(r.has_value());
  Snapshot g = std::move(*r);
  // Copies, not references, since Restore works on these same nodes.
  const Node root = g.Nodes[0], f = g.Nodes[t["f"]];
  g.Restore(std::vector<ID>{hidden, t["f/b"], t["f/c"]});
  EXPECT_EQ(g.Nodes[0].Size, root.Size);
  EXPECT_EQ(g.Nodes[0].Files, root.Files);
  EXPECT_EQ(g.Nodes[t["f"]].Size, f.Size);
  EXPECT_EQ(g.Children(t["f"]).size(), 2u);
}

TEST(Graft, FolderRecordTakesFreshRoot) {
  // A fresh time of 0 leaves the old time in place, and another value replaces it. The incomplete
  // flag follows the fresh root in both directions: the last row clears a flag that the base had
  // set.
  struct Case {
    uint32_t baseModified;
    bool baseIncomplete;
    uint32_t freshModified;
    bool freshIncomplete;
    uint32_t wantModified;
    bool wantIncomplete;
  } cases[] = {
      {500, false, 0, false, 500, false},
      {500, false, 700, false, 700, false},
      {500, false, 700, true, 700, true},
      {500, true, 0, false, 500, false},
  };
  for (const auto& c : cases) {
    testing::Tree t = makeTree({{"f/"}, {"f/x", 1}});
    Node& bf = t.s.Nodes[t["f"]];
    bf.Modified = c.baseModified;
    bf.Flags |= FlagCloud | (c.baseIncomplete ? FlagIncomplete : 0);
    Snapshot fresh = New("/r/f");  // only its root
    fresh.Nodes[0].Modified = c.freshModified;
    if (c.freshIncomplete) fresh.Nodes[0].Flags |= FlagIncomplete;
    auto r = Graft(t.s, t["f"], &fresh);
    ASSERT_TRUE(r.has_value());
    const Node& f = r->Nodes[t["f"]];
    EXPECT_EQ(f.Modified, c.wantModified);
    EXPECT_EQ(bool(f.Flags & FlagIncomplete), c.wantIncomplete);
    EXPECT_TRUE(f.Flags & FlagCloud);  // other flags stay
    EXPECT_EQ(f.FirstChild, NoID);
    // The one byte and one file of f/x are gone from both levels, and the root still counts f as
    // its one folder.
    EXPECT_EQ(render(*r), "/{0,0,1}[f{0,0,0}[]]");
  }
}

TEST(Graft, IssuesBelowTheFolderAreReplaced) {
  // Paths under a drive letter match without regard to case, so C:\A\F\x.txt is dropped, while
  // /a/F/x.txt stays because slash paths are compared exactly. A match has to end at a separator:
  // fx only shares its first letter with f and is kept.
  struct Case {
    std::string root, folder;
    std::vector<std::string> paths;
    std::vector<std::string> kept;
  } cases[] = {
      {"C:\\a", "f", {"C:\\a\\f", "C:\\A\\F\\x.txt", "C:\\a\\fx", "C:\\a\\g"}, {"C:\\a\\fx", "C:\\a\\g"}},
      {"/a", "f", {"/a/f", "/a/f/x.txt", "/a/F/x.txt", "/a/fx", "/a/f/./y"}, {"/a/F/x.txt", "/a/fx"}},
      {"/a", "", {"/a", "/a/x", "/b"}, {"/b"}},  // the root itself
      {"C:\\", "", {"C:\\x", "c:\\y", "D:\\z"}, {"D:\\z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    testing::Tree t = c.folder.empty() ? makeTree({{"x", 1}}, c.root) : makeTree({{c.folder + "/"}}, c.root);
    for (const std::string& p : c.paths) t.s.AddIssue(p, base::Error("old"));
    t.s.Errors += 5;  // errors beyond the listed issues
    Snapshot fresh = New("/fresh");
    fresh.AddIssue("new1", base::Error("new"));
    fresh.AddIssue("new2", base::Error("new"));
    // One more than the two listed issues, so that adding up list lengths would give a wrong
    // total.
    fresh.Errors = 3;
    auto r = Graft(t.s, c.folder.empty() ? 0 : t[c.folder], &fresh);
    ASSERT_TRUE(r.has_value());
    std::vector<std::string> got;
    for (const Issue& is : r->Issues) got.push_back(is.Path);
    // Surviving old issues keep their order and come before the fresh ones.
    std::vector<std::string> want = c.kept;
    want.push_back("new1");
    want.push_back("new2");
    EXPECT_EQ(got, want);
    // In the first row 4 issues and 5 unlisted errors make 9. Dropping 2 issues leaves 7, and the
    // 3 fresh errors give 10. Unlisted errors have no path to match, so they stay counted.
    const uint64_t dropped = c.paths.size() - c.kept.size();
    EXPECT_EQ(r->Errors, c.paths.size() + 5 - dropped + 3);
    EXPECT_EQ(t.s.Issues.size(), c.paths.size());
  }
}

TEST(Graft, FreshIssuesStopAtTheCap) {
  testing::Tree t = makeTree({{"f/"}});
  // 98 old issues outside the folder leave room for two of the five fresh ones, so the list ends
  // at /r/f/1. The error count is not capped and reaches 103.
  for (int i = 0; i < 98; ++i) t.s.AddIssue(fmt::format("/elsewhere/{}", i), base::Error("old"));
  Snapshot fresh = New("/r/f");
  for (int i = 0; i < 5; ++i) fresh.AddIssue(fmt::format("/r/f/{}", i), base::Error("new"));
  auto r = Graft(t.s, t["f"], &fresh);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Issues.size(), maxIssues);
  EXPECT_EQ(r->Issues.back().Path, "/r/f/1");
  EXPECT_EQ(r->Errors, 98u + 5u);
}

TEST(Graft, Refusals) {
  testing::Tree t = makeTree({{"f/"}, {"gone/"}, {"gone/inner/"}, {"file", 1}});
  // Only gone is passed to Remove, yet gone/inner has to be refused too, since it can no longer be
  // reached from the root.
  t.s.Remove(std::vector<ID>{t["gone"]});
  Snapshot good = New("/r/f");
  Snapshot none;
  Snapshot fileRoot = New("/r/f");
  // Without its flags the fresh root is no longer a folder.
  fileRoot.Nodes[0].Flags = 0;
  struct Case {
    ID id;
    const Snapshot* fresh;
    const Error& want;
  } cases[] = {
      {NoID, &good, ErrGraftDetached()},
      {ID(t.s.Nodes.size()), &good, ErrGraftDetached()},
      {t["gone"], &good, ErrGraftDetached()},
      {t["gone/inner"], &good, ErrGraftDetached()},
      {t["file"], &good, ErrGraftNotFolder()},
      {t["f"], nullptr, ErrGraftEmpty()},
      {t["f"], &none, ErrGraftEmpty()},
      {t["f"], &fileRoot, ErrGraftEmpty()},
  };
  for (const auto& c : cases) {
    auto r = Graft(t.s, c.id, c.fresh);
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_TRUE(r.error().is(c.want)) << c.id << ": " << r.error().message();
  }
  EXPECT_EQ(ErrGraftLimits().message(), "the scan index would exceed its limits; rescan the whole folder instead");
}

TEST(Graft, LimitsOfTheCombinedIndex) {
  // The node sum may go up to 0xFFFFFFFE. The name bytes may add up to 0xFFFFFFFF, and one byte
  // more is refused.
  struct Case {
    uint64_t baseNodes, freshNodes, baseNames, freshNames;
    bool fits;
  } cases[] = {
      {10, 5, 100, 100, true},
      {0xFFFFFFFEull - 5, 5, 0, 0, true},
      {0xFFFFFFFFull - 5, 5, 0, 0, false},  // the sum may not reach NoID
      {1, 1, 0xFFFFFFFFull - 7, 7, true},
      {1, 1, 0xFFFFFFFFull - 7, 8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graftFits(c.baseNodes, c.freshNodes, c.baseNames, c.freshNames), c.fits)
        << c.baseNodes << " " << c.freshNodes << " " << c.baseNames << " " << c.freshNames;
  }
  // End to end: two arenas of 2 GiB (one storage, shared and never written).
  Snapshot base = New("/r");
  // Twice 2^31 name bytes is 2^32, one above the largest total that fits.
  base.Names.allocate(size_t(1) << 31);
  base.Nodes[0].NameLength = 0;
  Snapshot fresh = base.Clone();
  auto r = Graft(base, 0, &fresh);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrGraftLimits()));

  // Byte totals that would wrap: the root would hold less than its children.
  for (const auto& [bytes, fits] : {std::pair{uint64_t(10), true}, std::pair{uint64_t(11), false}}) {
    // The sparse file leaves exactly 10 bytes below UINT64_MAX. A fresh file of 10 fills the
    // root's size to the maximum, and one of 11 would wrap it around to 0.
    Snapshot full = New("/r");
    const ID f = *full.Add(0, "f", 0, 0, 0, FlagDir);
    (void)*full.Add(0, "sparse", UINT64_MAX - 10, UINT64_MAX - 10, 0, 0);
    full.Finalize();
    Snapshot grown = New("/r/f");
    (void)*grown.Add(0, "new", bytes, bytes, 0, 0);
    grown.Finalize();
    auto g = Graft(full, f, &grown);
    ASSERT_EQ(g.has_value(), fits) << bytes;
    if (fits) {
      EXPECT_EQ(g->Nodes[0].Size, UINT64_MAX);
    } else {
      EXPECT_TRUE(g.error().is(ErrGraftLimits())) << g.error().message();
    }
  }
}

// Entries beside f, which each tree of the last test shares and no graft touches.
const std::vector<Entry> outside = {{"a/"}, {"a/x", 3}, {"b", 4}};

// Order counts here: the resulting trees are compared node by node.
std::vector<Entry> concat(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The folder itself goes first, ahead of its contents. Folder entries keep their trailing slash,
// so "old2/" becomes "f/old2/".
std::vector<Entry> under(const std::string& dir, const std::vector<Entry>& entries) {
  std::vector<Entry> out{{dir + "/"}};
  for (const Entry& e : entries) out.push_back({dir + "/" + e.path, e.size});
  return out;
}

// The name storage is compared byte for byte, so Compact must also lay out the names in the order
// of a direct build.
void expectSameContents(const Snapshot& a, const Snapshot& b) {
  EXPECT_TRUE(sameNodes(a, b));
  EXPECT_EQ(a.Names.view(), b.Names.view());
  EXPECT_EQ(render(a), render(b));
}

TEST(Graft, CompactEqualsDirectBuild) {
  const std::vector<Entry> oldContents = {{"old1", 7}, {"old2/"}, {"old2/z", 9}};
  const std::vector<Entry> first = {{"n1", 11}, {"n2/"}, {"n2/m", 13}, {"n2/deep/"}, {"n2/deep/q", 2}};
  const std::vector<Entry> second = {{"k/"}, {"k/v", 21}, {"w", 1}};
  testing::Tree base = makeTree(concat(under("f", oldContents), outside));
  testing::Tree fresh1 = makeTree(first, "/r/f");
  testing::Tree fresh2 = makeTree(second, "/r/f");

  auto once = Graft(base.s, base["f"], &fresh1.s);
  ASSERT_TRUE(once.has_value());
  expectSameContents(once->Compact(), makeTree(concat(under("f", first), outside)).s.Compact());

  // The ID from the base still names f after the first graft, so a folder can be refreshed again
  // and again.
  auto twice = Graft(*once, base["f"], &fresh2.s);
  ASSERT_TRUE(twice.has_value());
  // The base has 8 nodes with its root. The grafts append 5 and 3, and nothing is freed, which
  // makes 16 although 8 are reachable.
  EXPECT_EQ(twice->Nodes.size(), base.s.Nodes.size() + first.size() + second.size());
  const Snapshot direct = makeTree(concat(under("f", second), outside)).s;
  // Compact sheds the old contents and those of the first graft, which brings the count back to
  // the 8 nodes of the direct tree.
  const Snapshot compacted = twice->Compact();
  EXPECT_EQ(compacted.Nodes.size(), direct.Nodes.size());
  expectSameContents(compacted, direct.Compact());
}

}  // namespace
}  // namespace ostrel::index
