/*
 * Holds Search and SearchResults to a slow reference that walks the tree and tests nodes one by
 * one with their whole paths, on random trees and with one and eight processors. Smaller tests pin
 * down what those comparisons may miss: wrong folder totals, bad scopes, cancelled searches,
 * nested matches and path terms that match above the scope. Filters are parsed against one fixed
 * time. The trees are finalized before they are searched, because folder sizes come from that
 * step.
 */
#include "index/search/search.h"

#include <gtest/gtest.h>

#include <random>

#include "base/cpu.h"
#include "index/path.h"
#include "search_fixtures.h"

namespace ostrel::index {
namespace {

using namespace std::chrono;
// Fixed, so that terms such as age:<10y pick the same nodes on every run.
const system_clock::time_point refTime = system_clock::time_point(seconds(1749988800));

// The search by definition: every node below the scope in pre-order, tested
// with whole paths and an ancestor flag found by walking up.
SearchResult reference(const Snapshot& s, ID scope, const Filter& parsed, bool allocated) {
  const Filter f = parsed.ForStyle(styleOf(s.Root));
  SearchResult out;
  auto matches = [&](ID id) {
    bool a = false;
    if (f.AncestorTerms()) {
      for (ID cur = s.Nodes[id].Parent; cur != NoID && !a; cur = s.Nodes[cur].Parent) {
        // displayName gives the root's whole text, so with scope 0 a root of C:\Data is matched as
        // C:\Data, while NameView gives just its last part. Folders above the scope are matched by
        // NameView.
        a = f.MatchPathComponent(cur == scope ? s.displayName(cur) : s.NameView(cur));
        if (cur == scope) {
          // Goes on above the scope, so path:Downloads still matches a file when the scope is a
          // folder inside Downloads.
          for (ID up = s.Nodes[scope].Parent; up != NoID && !a; up = s.Nodes[up].Parent)
            a = f.MatchPathComponent(s.NameView(up));
          break;
        }
      }
    }
    std::string p;
    // p lives outside this lambda because the returned view points into it. The path is built only
    // when the matcher asks for it.
    auto src = [&]() -> std::string_view {
      p = s.Path(id);
      return p;
    };
    return f.MatchNode(s.NameView(id), s.Nodes[id], PathSource(src), a);
  };
  std::vector<uint8_t> counted(s.Nodes.size(), 0);
  (void)s.Visit({}, scope, [&](ID id) -> Status {
    if (id == scope) return {};
    const Node& n = s.Nodes[id];
    // The walk is in pre-order, so the parent's mark is already final. It says that a matched
    // folder at or above the parent has put this node's bytes into Total.
    const bool inside = n.Parent != scope && counted[n.Parent];
    if (matches(id)) {
      out.IDs.push_back(id);
      if (!inside) out.Total += allocated ? n.Allocated : n.Size;
      if (s.IsMetadata(id) || s.IsMetadata(scope)) out.Metadata = true;
      // A matched folder's size already holds all that lies below it, so its descendants are
      // listed but add nothing to Total.
      counted[id] = inside || n.IsDir();
    } else {
      // An unmatched folder hands the mark down, so a match below it isn't added again when a
      // folder higher up was counted.
      counted[id] = inside;
    }
    return {};
  });
  return out;
}

// The position matters: odd entries sum Allocated and even ones Size, and the large tree runs
// entries 0, 3, 6 and so on, which gives it both kinds.
const char* const queries[] = {
    "",
    "type:file",
    "type:folder",
    "log",
    "*.log",
    "ana\\down -cache",
    "abc/def",
    "path:Downloads",
    "path:down path:ads",
    "path:node_modules ext:txt;log",
    "size:>1MB ext:log;txt",
    "regex:^IMG_\\d+\\.jpe?g$",
    "cat:documents;archives",
    "cat:other -is:cloud",
    "is:hardlink",
    "age:<10y size:<2MB",
    "\xC3\xA4rger\\ type:folder",
    "c:\\data\\users\\*",
    "/data/users/*",
};

void expectSame(const SearchResult& got, const SearchResult& want, const std::string& what) {
  // Compares the order too: parallel pieces have to be joined in pre-order, not just hold the same
  // IDs.
  EXPECT_EQ(got.IDs, want.IDs) << what;
  EXPECT_EQ(got.Total, want.Total) << what;
  EXPECT_EQ(got.Metadata, want.Metadata) << what;
}

TEST(Search, SerialParallelAndReferenceAgree) {
  std::mt19937 rng(41);
  const struct {
    size_t nodes;
    std::string root;
    std::string engine;
  } shapes[] = {
      {32768, "C:\\Data", "NTFS \xC2\xB7 direct MFT"},  // 32,767 entries below the root
      {32769, "/data", "walk"},                         // 32,768
      {200000, "C:\\Data", "NTFS \xC2\xB7 direct MFT"},
  };
  for (const auto& shape : shapes) {
    const Snapshot s = testing::randomSnapshot(rng, shape.root, shape.nodes, shape.engine);
    ASSERT_EQ(uint64_t(s.Nodes[0].Files) + s.Nodes[0].Dirs, shape.nodes - 1);
    // A scope deep enough that path-component terms need its ancestors.
    ID deep = 0;
    for (ID id = 1; id < s.Nodes.size(); ++id) {
      if (s.Nodes[id].IsDir() && s.Nodes[id].Parent != 0 && s.Nodes[id].Files > s.Nodes[deep == 0 ? 0 : deep].Files / 2 &&
          s.Nodes[id].Files < 40000)
        deep = id;
    }
    const bool big = shape.nodes > 100000;
    for (size_t qi = 0; qi < std::size(queries); ++qi) {
      // The large tree runs a sample of the queries; the small ones all.
      if (big && qi % 3 != 0) continue;
      const char* q = queries[qi];
      Filter f = *ParseFilterAt(q, refTime);
      if (std::string_view(q).empty()) f.Kind = KindFiles;  // the file list's files-only form
      for (ID scope : {ID(0), deep}) {
        if (big && scope != 0) continue;
        {
          const bool allocated = qi % 2 == 1;
          const std::string what = fmt::format("{} nodes, scope {}, {:?}, allocated {}", shape.nodes, scope, q,
                                               allocated);
          const SearchResult want = reference(s, scope, f, allocated);
          SearchResult serial, parallel;
          {
            base::ProcessorsForTesting one(1);
            serial = *SearchResults(s, {}, scope, f, allocated);
          }
          {
            base::ProcessorsForTesting eight(8);
            parallel = *SearchResults(s, {}, scope, f, allocated);
            const std::vector<ID> plain = *Search(s, {}, scope, f);
            EXPECT_EQ(plain, want.IDs) << what;
          }
          expectSame(serial, want, what + " serial");
          expectSame(parallel, want, what + " parallel");
        }
      }
    }
  }
}

// Room in the shared result array comes from the folders' totals. Totals
// that are off (a damaged or hand-edited snapshot) must not let a piece
// write past its room: it spills, and the result is still the walk's.
TEST(Search, ParallelPiecesSpillWhenTotalsUnderstateTheirCounts) {
  std::mt19937 rng(8);
  Snapshot s = testing::randomSnapshot(rng, "/data", 60000);
  int changed = 0;
  for (ID id = 1; id < s.Nodes.size(); ++id) {
    Node& n = s.Nodes[id];
    // Childless folders have totals of 0 already, so zeroing them would change nothing.
    if (!n.IsDir() || n.FirstChild == NoID) continue;
    // Cycles through the folders with children: the first claims no entries, the second 50 files
    // too many, the third stays correct, then it starts over. The root keeps its true totals.
    if (changed % 3 == 0) {
      n.Files = 0;
      n.Dirs = 0;
    } else if (changed % 3 == 1) {
      n.Files += 50;
    }
    ++changed;
  }
  for (const char* q : {"", "type:file", "type:folder"}) {
    const Filter f = *ParseFilterAt(q, refTime);
    std::vector<ID> serial, parallel;
    {
      base::ProcessorsForTesting one(1);
      serial = *Search(s, {}, 0, f);
    }
    {
      base::ProcessorsForTesting eight(8);
      parallel = *Search(s, {}, 0, f);
    }
    EXPECT_EQ(parallel, serial) << q;
    // Two empty lists would agree without testing anything.
    EXPECT_FALSE(serial.empty()) << q;
  }
}

TEST(Search, ScopeErrorsAndCancellation) {
  std::mt19937 rng(2);
  const Snapshot s = testing::randomSnapshot(rng, "/data", 40000);
  const Filter f = *ParseFilterAt("log", refTime);
  // With 40,000 nodes the valid IDs end at 39,999, so 40,000 is the first one past the end.
  for (ID bad : {NoID, ID(s.Nodes.size())}) {
    Result<std::vector<ID>> r = Search(s, {}, bad, f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid search scope");
    EXPECT_FALSE(SearchResults(s, {}, bad, f, false));
  }
  base::CancelSource src;
  // Cancelled before the search starts: the result must be an error, not an empty or partial list
  // that looks like success.
  src.cancel();
  for (int procs : {1, 8}) {
    base::ProcessorsForTesting p(procs);
    EXPECT_FALSE(Search(s, src.handle(), 0, f));
    EXPECT_FALSE(SearchResults(s, src.handle(), 0, f, false));
  }
}

TEST(Search, TallyCountsNestedMatchesOnceAndFindsMetadata) {
  Snapshot s = New("C:\\");
  s.Engine = "NTFS \xC2\xB7 direct MFT";
  const ID big = *s.Add(0, "Big", 0, 0, 1, FlagDir);
  const ID inner = *s.Add(big, "Inner", 0, 0, 1, FlagDir);
  (void)*s.Add(inner, "huge.bin", 3000, 4096, 1, 0);
  (void)*s.Add(0, "alone.bin", 2000, 2048, 1, 0);
  const ID ext = *s.Add(0, "$Extend", 0, 0, 1, FlagDir);
  const ID meta = *s.Add(ext, "$UsnJrnl", 10, 10, 1, 0);
  // Gives Big and Inner their 3,000 bytes from huge.bin; the size query below needs them to match.
  s.Finalize();

  SearchResult r = *SearchResults(s, {}, 0, *ParseFilterAt("type:folder", refTime), false);
  EXPECT_EQ(r.IDs.size(), 3u);
  EXPECT_EQ(r.Total, 3010u);  // Big counts once with Inner inside it, $Extend by itself
  EXPECT_TRUE(r.Metadata);

  r = *SearchResults(s, {}, 0, *ParseFilterAt("size:>1000", refTime), true);
  EXPECT_EQ(r.IDs.size(), 4u);  // Big, Inner, huge.bin, alone.bin
  // Big brings 4,096 with Inner and huge.bin inside it, and alone.bin adds 2,048. $Extend holds
  // just 10 bytes, so no metadata is matched.
  EXPECT_EQ(r.Total, 4096u + 2048u);
  EXPECT_FALSE(r.Metadata);

  // Inside a metadata scope every match is metadata, also on the files-only path.
  Filter files;
  files.Kind = KindFiles;
  r = *SearchResults(s, {}, ext, files, false);
  EXPECT_EQ(r.IDs, std::vector<ID>{meta});
  EXPECT_TRUE(r.Metadata);
  r = *SearchResults(s, {}, big, files, false);
  EXPECT_FALSE(r.Metadata);
  EXPECT_EQ(r.Total, 3000u);

  // The scope itself is never a result, even when it matches.
  EXPECT_TRUE(Search(s, {}, big, *ParseFilterAt("big", refTime))->empty());
  EXPECT_TRUE(Search(s, {}, meta, *ParseFilterAt("", refTime))->empty());

  // Unresolved entries are metadata on any engine.
  Snapshot w = New("/x");
  const ID u = *w.Add(0, "lost", 5, 5, 1, FlagUnresolved);
  w.Finalize();
  r = *SearchResults(w, {}, 0, files, false);
  EXPECT_EQ(r.IDs, std::vector<ID>{u});
  EXPECT_TRUE(r.Metadata);
}

TEST(Search, PathComponentOfAnAncestorAboveTheScope) {
  Snapshot s = New("C:\\Users\\Me");
  const ID dl = *s.Add(0, "Downloads", 0, 0, 1, FlagDir);
  const ID sub = *s.Add(dl, "Sub", 0, 0, 1, FlagDir);
  const ID a = *s.Add(sub, "a.txt", 1, 1, 1, 0);
  const ID b = *s.Add(sub, "b.txt", 1, 1, 1, 0);
  (void)*s.Add(0, "other.txt", 1, 1, 1, 0);
  s.Finalize();
  const Filter f = *ParseFilterAt("path:Downloads", refTime);
  std::vector<ID> got = *Search(s, {}, sub, f);
  // Results come in walk order, which need not be ID order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<ID>{a, b}));
  EXPECT_EQ(Search(s, {}, 0, f)->size(), 4u);  // Downloads, Sub and both files
  // The root's own text counts for scope 0.
  EXPECT_EQ(Search(s, {}, 0, *ParseFilterAt("path:me", refTime))->size(), 5u);
}

// Terms past the 64 the walker tracks are still matched on the whole path.
TEST(Search, MoreThanSixtyFourFullPathTerms) {
  Snapshot s = New("/r");
  const ID d = *s.Add(0, "dir", 0, 0, 1, FlagDir);
  const ID hit = *s.Add(d, "zz.txt", 1, 1, 1, 0);
  (void)*s.Add(d, "yy.txt", 1, 1, 1, 0);
  s.Finalize();
  std::string q;
  // Each of these matches all three entries, whose paths start with /r/. Only the 65th term,
  // dir/zz, tells them apart, and it spans a folder and a file name, so neither name alone can
  // satisfy it.
  for (int i = 0; i < 64; ++i) q += "/r/ ";
  q += "dir/zz";
  EXPECT_EQ(*Search(s, {}, 0, *ParseFilterAt(q, refTime)), std::vector<ID>{hit});
}

}  // namespace
}  // namespace ostrel::index
