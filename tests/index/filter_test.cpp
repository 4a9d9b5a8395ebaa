/*
 * Tests filtering, which hides rejected files, chosen folders and, on request, folders left
 * without files, and then corrects lists and totals. Filtered and filteredGeneral get the same
 * input and must agree with each other and leave the source as it was. Fixed trees are checked
 * against written-out results, and random ones against reference, which works out the answer
 * without calling the filter. The assembled helper filters folder by folder through filterTree and
 * must arrive at the same nodes and stats.
 */
#include "index/filter.h"

#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ops_tree.h"

namespace ostrel::index {
namespace {

using testing::Entry;
using testing::makeTree;
using testing::removedNames;
using testing::render;
using testing::sameNodes;

// The result is the answer for the listed names and its opposite goes to all others: false makes a
// keep test that rejects them, true a hide test that picks them. No names give an empty function,
// which means no test at all. The snapshot is held by reference and must outlive the test; its IDs
// also fit the filtered copy, so names can be looked up in the source.
NodeTest byName(const Snapshot& s, std::set<std::string> names, bool result) {
  if (names.empty()) return {};
  return [&s, names = std::move(names), result](ID id) {
    return names.contains(std::string(s.NameView(id))) ? result : !result;
  };
}

// A trailing slash makes a folder. The totals are 43 bytes, 5 files and 6 folders.
const std::vector<Entry> mixed = {
    {"a/"}, {"a/x", 10}, {"a/y", 20}, {"b/"}, {"b/z", 5}, {"b/s/"}, {"b/s/q", 1}, {"c/"}, {"c/w", 7}, {"d/"}, {"d/e/"},
};

TEST(Filter, Cases) {
  struct Case {
    std::string name;
    std::vector<Entry> tree;
    std::set<std::string> reject, hide;
    bool hideEmpty;
    // The braces in want hold size, files and folders. The removed list names only records that
    // carry the flag themselves, so a folder inside a hidden one is missing there yet counted in
    // the stats: hiding d with its subfolder e lists "d" but counts 2 folders.
    std::string want, removed;
    // The order is files, folders, bytes; rejecting y, a file of 20 bytes, gives {1, 0, 20}.
    FilterStats stats;
  } cases[] = {
      {"nothing hidden", mixed, {}, {}, false,
       "/{43,5,6}[a{30,2,0}[x:10 y:20] b{6,2,1}[z:5 s{1,1,0}[q:1]] c{7,1,0}[w:7] d{0,0,1}[e{0,0,0}[]]]", "", {}},
      {"rejected file", mixed, {"y"}, {}, false,
       "/{23,4,6}[a{10,1,0}[x:10] b{6,2,1}[z:5 s{1,1,0}[q:1]] c{7,1,0}[w:7] d{0,0,1}[e{0,0,0}[]]]", "y", {1, 0, 20}},
      {"hidden folder counts its subtree", mixed, {}, {"b"}, false,
       "/{37,3,4}[a{30,2,0}[x:10 y:20] c{7,1,0}[w:7] d{0,0,1}[e{0,0,0}[]]]", "b", {2, 2, 6}},
      {"folder emptied by the filter", mixed, {"w"}, {}, true,
       "/{36,4,3}[a{30,2,0}[x:10 y:20] b{6,2,1}[z:5 s{1,1,0}[q:1]]]", "c w d", {1, 3, 7}},
      {"nested empty folders hide as one", mixed, {}, {}, true,
       "/{43,5,4}[a{30,2,0}[x:10 y:20] b{6,2,1}[z:5 s{1,1,0}[q:1]] c{7,1,0}[w:7]]", "d", {0, 2, 0}},
      {"root without files is still cleaned", mixed, {"z", "q", "w"}, {"a"}, true, "/{0,0,0}[]", "a b z q c w d",
       {5, 6, 43}},
      {"folder with files only deeper down sheds its empty subfolders",
       {{"A/"}, {"A/B/"}, {"A/C/"}, {"A/C/f", 1}}, {}, {}, true, "/{1,1,2}[A{1,1,1}[C{1,1,0}[f:1]]]", "B", {0, 1, 0}},
      {"kept children keep their order",
       {{"k1", 1}, {"k2", 2}, {"k3", 3}, {"k4", 4}, {"k5", 5}}, {"k2", "k4"}, {}, false, "/{9,3,0}[k1:1 k3:3 k5:5]",
       "k2 k4", {2, 0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Tree t = makeTree(c.tree);
    // Taken before filtering, to show at the end that only the copies were changed.
    const Snapshot before = t.s.Clone();
    const std::string shown = render(t.s);
    NodeTest keep = byName(t.s, c.reject, false), hide = byName(t.s, c.hide, true);

    auto one = Filtered(t.s, {}, keep, hide, c.hideEmpty);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(render(one->Snap), c.want);
    EXPECT_EQ(removedNames(one->Snap), c.removed);
    EXPECT_EQ(one->Stats, c.stats);

    // Running the general pass directly holds both entry points to the same expected stats.
    auto general = filteredGeneral(t.s, {}, keep, hide, c.hideEmpty);
    ASSERT_TRUE(general.has_value());
    EXPECT_TRUE(sameNodes(general->Snap, one->Snap));
    EXPECT_EQ(general->Stats, c.stats);

    EXPECT_TRUE(sameNodes(t.s, before));
    EXPECT_EQ(render(t.s), shown);
  }
}

TEST(Filter, CopyKeepsEverythingButNodes) {
  testing::Tree t = makeTree(mixed, "C:\\data");
  t.s.AddIssue("C:\\data\\a", base::Error("denied"));
  t.s.Engine = "walk";
  auto r = Filtered(t.s, {}, byName(t.s, {"x"}, false), {}, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Snap.Root, "C:\\data");
  EXPECT_EQ(r->Snap.Engine, "walk");
  ASSERT_EQ(r->Snap.Issues.size(), 1u);
  // The names of hidden records stay in the copy; filtering flags and unlinks nodes but drops no
  // text.
  EXPECT_EQ(r->Snap.Names.view(), t.s.Names.view());

  // A snapshot without even a root is valid input and gives an empty result, not an error.
  auto none = Filtered(Snapshot{}, {}, {}, {}, true);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->Snap.Nodes.empty());
  EXPECT_EQ(none->Stats, FilterStats{});
}

TEST(Filter, CancelledHandleGivesNoCopy) {
  std::vector<Entry> many;
  // With this many files, plenty of work is left after the first call of the keep test below has
  // cancelled the handle.
  for (int i = 0; i < 10000; ++i) many.push_back({fmt::format("f{}", i), 1});
  testing::Tree t = makeTree(many);

  base::CancelSource early;
  early.cancel();
  EXPECT_FALSE(Filtered(t.s, early.handle(), {}, {}, false).has_value());
  EXPECT_FALSE(filteredGeneral(t.s, early.handle(), {}, {}, false).has_value());

  // Fired while filtering: the next poll stops the pass.
  for (auto run : {Filtered, filteredGeneral}) {
    // Each run needs a new source, since one that has already fired would stop the pass before the
    // keep test is called.
    base::CancelSource mid;
    NodeTest keep = [&](ID) {
      mid.cancel();
      return true;
    };
    auto r = run(t.s, mid.handle(), keep, {}, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(base::Cancelled()));
  }
}

TEST(FilterTree, CallbackAndAccumulatedStats) {
  // u was filtered elsewhere (its record says 100 bytes), v was hidden elsewhere,
  // w is filtered here, e is an empty folder already done.
  testing::Tree t = makeTree({{"u/"}, {"u/x", 4}, {"v/"}, {"v/y", 6}, {"w/"}, {"w/z", 1}, {"w/drop", 2}, {"e/"},
                              {"top", 3}});
  Snapshot& s = t.s;
  // The child x has only 4 bytes. The root's expected 104 = 100 + 1 + 3 shows that the record of a
  // finished folder is used as it stands and not summed again.
  s.Nodes[t["u"]].Size = 100;
  const ID u = t["u"], v = t["v"], e = t["e"];
  // The first value says the folder is finished and must not be entered, the second that it is
  // hidden. Two false values leave the folder to the filter.
  FolderCallback done = [&](ID id) -> FolderDone {
    if (id == u || id == e) return {true, false};
    if (id == v) return {true, true};
    return {};
  };
  // Starting above zero shows that the pass adds to the stats: one file, one folder and 2 bytes on
  // top of these.
  FilterStats stats{10, 20, 30};
  NodeTest keep = byName(s, {"x", "drop"}, false);  // x must not be reached: u is done
  ASSERT_TRUE(filterTree(s, {}, 0, keep, {}, true, done, stats).has_value());
  EXPECT_EQ(render(s), "/{104,3,2}[u{100,1,0}[x:4] w{1,1,0}[z:1] top:3]");
  // drop hidden here, e hidden for being empty; v is neither marked nor counted.
  EXPECT_EQ(removedNames(s), "drop e");
  EXPECT_EQ(stats, (FilterStats{11, 21, 32}));
}

TEST(FilterTree, ScopeMustBeAFolder) {
  testing::Tree t = makeTree({{"f", 1}});
  FilterStats stats;
  // The tree has two records, so ID 2 is just past the end, and f exists but is a file.
  for (ID scope : {NoID, ID(2), t["f"]}) {
    auto st = filterTree(t.s, {}, scope, {}, {}, false, {}, stats);
    ASSERT_FALSE(st.has_value()) << scope;
    EXPECT_TRUE(st.error().is(ErrInvalidScope()));
  }
}

TEST(FilterGeneral, RootThatIsAFile) {
  Snapshot s = New("/r/file");
  // Clearing the flags turns the root into a file that still has children.
  s.Nodes[0].Flags = 0;
  const ID a = *s.Add(0, "a", 10, 10, 0, 0);
  (void)*s.Add(0, "b", 20, 20, 0, 0);
  s.Finalize();
  auto r = Filtered(s, {}, byName(s, {"b"}, false), {}, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Snap.Children(0), std::vector<ID>{a});
  EXPECT_EQ(r->Snap.Nodes[0].Size, 10u);   // not 30 + 10: its children are not counted twice
  EXPECT_EQ(r->Snap.Nodes[0].Files, 2u);   // itself and a
  EXPECT_EQ(r->Stats, (FilterStats{1, 0, 20}));
  // IDs are handed out in order, so a + 1 is b.
  EXPECT_TRUE(r->Snap.Nodes[a + 1].Flags & FlagRemoved);
}

TEST(FilterGeneral, FileWithChildrenIsRelinked) {
  // Here d/f and d/e are files with children of their own. Both records named h are rejected, 7 +
  // 9 = 16 bytes.
  testing::Tree t = makeTree({{"d/"}, {"d/f", 0}, {"d/f/q", 5}, {"d/f/h", 7}, {"d/e", 0}, {"d/e/h", 9}, {"g", 1}});
  auto r = Filtered(t.s, {}, byName(t.s, {"h"}, false), {}, false);
  ASSERT_TRUE(r.has_value());
  const Snapshot& c = r->Snap;
  // What was counted as hidden is also gone from the list.
  EXPECT_EQ(c.Children(t["d/f"]), std::vector<ID>{t["d/f/q"]});
  EXPECT_TRUE(c.Nodes[t["d/f/h"]].Flags & FlagRemoved);
  EXPECT_EQ(r->Stats, (FilterStats{2, 0, 16}));
  EXPECT_EQ(c.Nodes[t["d/f"]].Size, 5u);
  // e lost all its children; what it held no longer counts.
  EXPECT_EQ(c.Nodes[t["d/e"]].FirstChild, NoID);
  EXPECT_EQ(c.Nodes[t["d/e"]].Size, 0u);
  EXPECT_EQ(c.Nodes[t["d"]].Size, 5u);
  EXPECT_EQ(c.Nodes[t["d"]].Files, 3u);  // f, q and e
  // What is left is q with 5 bytes and g with 1.
  EXPECT_EQ(c.Nodes[0].Size, 6u);
  EXPECT_EQ(c.Nodes[0].Files, 4u);
}

// 300 nested folders, each with a file: deeper than the frame limit.
testing::Tree deepTree() {
  std::vector<Entry> entries;
  std::string path;
  for (int i = 0; i < 300; ++i) {
    path += fmt::format("d{}/", i);
    entries.push_back({path});
    entries.push_back({path + "f", uint64_t(i + 1)});
    // Every seventh level also gets an empty folder, 43 in all, so that hiding empty folders has
    // something to do at many depths.
    if (i % 7 == 0) entries.push_back({path + "empty/"});
  }
  return makeTree(entries);
}

TEST(FilterGeneral, DeepTreeFallsBackWithSameTotals) {
  testing::Tree t = deepTree();
  for (auto sum : {reaggregate, reaggregateAllContext}) {
    Snapshot c = t.s.Clone();
    for (Node& n : c.Nodes) {
      // Only folders are spoiled. Files keep their own sizes, from which both functions must
      // rebuild the finalized totals.
      if (n.IsDir()) n.Size = n.Allocated = n.Files = n.Dirs = 7;  // stale
    }
    ASSERT_TRUE(sum(c, {}).has_value());
    EXPECT_TRUE(sameNodes(c, t.s));
  }
  NodeTest keep = [](ID id) { return id % 3 != 0; };
  auto one = Filtered(t.s, {}, keep, {}, true);
  auto general = filteredGeneral(t.s, {}, keep, {}, true);
  ASSERT_TRUE(one && general);
  EXPECT_TRUE(sameNodes(one->Snap, general->Snap));
  EXPECT_EQ(one->Stats, general->Stats);
}

// --- Random trees against a plain reference ---

struct Expected {
  // A record is gone when it can no longer be reached, and removed when it carries the flag
  // itself. Each removed record is gone, but one below a hidden folder is gone without being
  // removed.
  std::vector<bool> gone, removed;
  std::vector<std::vector<ID>> children;
  std::vector<Node> totals;
  FilterStats stats;
};

// What filtering must give, from definitions rather than a traversal: parents
// precede children in these trees, so one pass in ID order sees ancestors first.
Expected reference(const Snapshot& s, const NodeTest& keepFile, const NodeTest& hideFolder, bool hideEmpty) {
  const size_t n = s.Nodes.size();
  Expected e;
  std::vector<bool> under(n, false), rejected(n, false), emptyTop(n, false);
  std::vector<uint64_t> keptBelow(n, 0);
  e.removed.assign(n, false);
  for (ID i = 1; i < n; ++i) {
    const Node& x = s.Nodes[i];
    // The mark is inherited from the parent, so nothing below a hidden folder is tested or counted
    // a second time.
    if (under[x.Parent]) {
      under[i] = true;
    } else if (x.IsDir() && hideFolder && hideFolder(i)) {
      under[i] = e.removed[i] = true;
      // Dirs counts the folders below, so the folder itself is added; 1ull makes the sum 64 bits
      // wide.
      e.stats.HiddenFolders += x.Dirs + 1ull;
      e.stats.HiddenFiles += x.Files;
      e.stats.HiddenBytes += x.Size;
    } else if (!x.IsDir() && keepFile && !keepFile(i)) {
      rejected[i] = e.removed[i] = true;
      e.stats.HiddenFiles++;
      e.stats.HiddenBytes += x.Size;
    }
  }
  // Counts down from n - 1 to 1. Children come before their parents, so each count is complete
  // when it is passed up; the root has no parent and is left out.
  for (ID i = n; i-- > 1;) {
    const Node& x = s.Nodes[i];
    if (!x.IsDir() && !under[i] && !rejected[i]) keptBelow[i] = 1;
    keptBelow[x.Parent] += keptBelow[i];
  }
  e.gone.assign(n, false);
  for (ID i = 1; i < n; ++i) {
    const ID p = s.Nodes[i].Parent;
    e.gone[i] = e.gone[p] || under[i] || rejected[i];
    // A folder whose parent is gone is not looked at, so of several nested empty folders only the
    // topmost gets the flag.
    if (hideEmpty && !e.gone[i] && s.Nodes[i].IsDir() && keptBelow[i] == 0) {
      emptyTop[i] = e.removed[i] = e.gone[i] = true;
      e.stats.HiddenFolders++;
    }
  }
  // Folders kept inside an empty-hidden folder count towards it.
  for (ID i = 1; i < n; ++i) {
    // Folders below a hidden one were already counted through its Dirs, and the topmost empty ones
    // in the loop above.
    if (!s.Nodes[i].IsDir() || under[i] || emptyTop[i]) continue;
    for (ID a = s.Nodes[i].Parent; a != 0; a = s.Nodes[a].Parent) {
      if (emptyTop[a]) {
        e.stats.HiddenFolders++;
        // Stopping at the first match counts each folder once.
        break;
      }
    }
  }
  e.children.assign(n, {});
  e.totals.assign(n, blankNode());
  // This loop includes the root, whose child list is compared too. Walking the source's list also
  // fixes the expected order.
  for (ID i = n; i-- > 0;) {
    for (ID c = s.Nodes[i].FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
      if (!e.gone[c]) e.children[i].push_back(c);
    }
  }
  for (ID i = n; i-- > 1;) {
    if (e.gone[i]) continue;
    const Node& x = s.Nodes[i];
    Node& p = e.totals[x.Parent];
    // A folder passes up its newly built total, since its source record still includes what was
    // hidden. Going backwards, that total is complete by now.
    if (x.IsDir()) {
      p.Size += e.totals[i].Size;
      p.Allocated += e.totals[i].Allocated;
      p.Files += e.totals[i].Files;
      p.Dirs += e.totals[i].Dirs + 1;
    } else {
      p.Size += x.Size;
      p.Allocated += x.Allocated;
      p.Files++;
    }
  }
  return e;
}

Snapshot randomTree(std::mt19937& rng, size_t count) {
  Snapshot s = New("/r");
  std::vector<ID> folders{0};
  for (size_t i = 1; i < count; ++i) {
    // The parent is drawn from folders that already exist, so its ID is lower than the child's, as
    // the passes in reference require.
    const ID parent = folders[rng() % folders.size()];
    const bool dir = rng() % 3 == 0;
    const uint64_t size = rng() % 1000;
    // Allocated is twice the size plus 0 to 2, so mixing up the two fields would show. Folders get
    // sizes as well, but the expected totals add up files only.
    const ID id = *s.Add(parent, fmt::format("n{}", i), size, size * 2 + rng() % 3, 0, dir ? FlagDir : 0);
    if (dir) folders.push_back(id);
  }
  s.Finalize();
  return s;
}

void expectMatches(const Snapshot& got, const FilterStats& stats, const Expected& e) {
  EXPECT_EQ(stats, e.stats);
  for (ID i = 0; i < got.Nodes.size(); ++i) {
    ASSERT_EQ(bool(got.Nodes[i].Flags & FlagRemoved), bool(e.removed[i])) << i;
    // Flags are checked for all records, but lists and totals only for those still reachable,
    // because reference does not define them for the others.
    if (e.gone[i]) continue;
    ASSERT_EQ(got.Children(i), e.children[i]) << i;
    // The expected totals of files stay blank, so only folders can be compared.
    if (!got.Nodes[i].IsDir()) continue;
    ASSERT_EQ(got.Nodes[i].Size, e.totals[i].Size) << i;
    ASSERT_EQ(got.Nodes[i].Allocated, e.totals[i].Allocated) << i;
    ASSERT_EQ(got.Nodes[i].Files, e.totals[i].Files) << i;
    ASSERT_EQ(got.Nodes[i].Dirs, e.totals[i].Dirs) << i;
  }
}

// Filters the root's child folders one by one, then the rest with the callback:
// the assembly a parallel filter performs.
Result<FilteredCopy> assembled(const Snapshot& s, const NodeTest& keep, const NodeTest& hide, bool hideEmpty) {
  FilteredCopy out{s.Clone(), {}};
  std::vector<ID> units;
  std::set<ID> hidden;
  for (ID c : s.Children(0)) {
    if (!s.Nodes[c].IsDir()) continue;
    // Hidden folders are listed as well, since the last pass must be told about them too.
    units.push_back(c);
    if (hide && hide(c)) {
      hidden.insert(c);
      // The last pass neither marks nor counts a folder reported as hidden, so both are done here.
      // It only takes the folder out of the root's list and totals.
      out.Snap.Nodes[c].Flags |= FlagRemoved;
      out.Stats.HiddenFolders += s.Nodes[c].Dirs + 1ull;
      out.Stats.HiddenFiles += s.Nodes[c].Files;
      out.Stats.HiddenBytes += s.Nodes[c].Size;
      continue;
    }
    // All calls edit the same copy and add to the same stats.
    Status st = filterTree(out.Snap, {}, c, keep, hide, hideEmpty, {}, out.Stats);
    if (!st) return std::unexpected(st.error());
  }
  FolderCallback done = [&](ID id) -> FolderDone {
    if (std::find(units.begin(), units.end(), id) == units.end()) return {};
    return {true, hidden.contains(id)};
  };
  // This pass handles the root's own files, hides units that ended up empty and sums the root from
  // the finished folders.
  Status st = filterTree(out.Snap, {}, 0, keep, hide, hideEmpty, done, out.Stats);
  if (!st) return std::unexpected(st.error());
  return out;
}

TEST(Filter, RandomTreesMatchReference) {
  // The fixed seed gives the same trees in each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    Snapshot s = randomTree(rng, 50 + rng() % 400);
    const Snapshot before = s.Clone();
    const uint32_t salt = rng();
    // The answer depends only on the ID and the salt, not on the order of calls, so passes that
    // visit records in different orders still get the same decisions. About one file in five is
    // rejected.
    NodeTest keepAny = [salt](ID id) { return ((id * 2654435761u) ^ salt) % 5 != 0; };
    NodeTest hideAny = [salt](ID id) { return ((id * 40503u) ^ salt) % 7 == 0; };
    for (int combo = 0; combo < 8; ++combo) {
      SCOPED_TRACE(fmt::format("round {} combo {}", round, combo));
      // Each bit of combo switches one rule on: 1 rejects files, 2 hides folders, 4 hides empty
      // folders. Combo 5 thus rejects files and hides the folders this empties. With its bit off,
      // a test is an empty function.
      const NodeTest keep = combo & 1 ? keepAny : NodeTest{};
      const NodeTest hide = combo & 2 ? hideAny : NodeTest{};
      const bool hideEmpty = combo & 4;
      const Expected e = reference(s, keep, hide, hideEmpty);

      auto one = Filtered(s, {}, keep, hide, hideEmpty);
      ASSERT_TRUE(one.has_value());
      expectMatches(one->Snap, one->Stats, e);

      auto general = filteredGeneral(s, {}, keep, hide, hideEmpty);
      ASSERT_TRUE(general.has_value());
      EXPECT_TRUE(sameNodes(general->Snap, one->Snap));
      EXPECT_EQ(general->Stats, one->Stats);

      auto parts = assembled(s, keep, hide, hideEmpty);
      ASSERT_TRUE(parts.has_value());
      // It is enough to compare with one, which has already been matched to the reference.
      EXPECT_TRUE(sameNodes(parts->Snap, one->Snap));
      EXPECT_EQ(parts->Stats, one->Stats);

      // The source serves all eight combos, so a change to it would spoil the ones that follow.
      ASSERT_TRUE(sameNodes(s, before));
    }
  }
}

}  // namespace
}  // namespace ostrel::index
