/*
 * Checks the summary made for a scope: totals per file type, the largest files and the largest
 * folders directly inside it. Small trees pin down ties, cuts, file scopes and the hiding of names
 * that start with a dollar sign. Large random trees are then analysed with two and eight
 * processors and compared with a plain computation that collects every file, sorts and cuts.
 */
#include "index/analysis/analyze.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "ops_tree.h"
#include "random_tree.h"

namespace ostrel::index {
namespace {

// The lists are compared in order, so a different order among equal sizes counts as a difference.
bool sameAnalysis(const Analysis& a, const Analysis& b) {
  return a.Root == b.Root && a.Types == b.Types && a.TopFiles == b.TopFiles && a.Folders == b.Folders;
}

TEST(Analyze, InvalidScope) {
  testing::Tree t = testing::makeTree({{"f", 1}});
  // The second scope is the first number past the last node, the nearest one that must be refused.
  for (ID scope : {NoID, ID(t.s.Nodes.size())}) {
    auto got = Analyze(t.s, {}, scope, false, 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "invalid scope");
  }
}

TEST(Analyze, FileScopeCountsItself) {
  testing::Tree t = testing::makeTree({{"d/"}, {"d/Clip.MP4", 70}});
  auto got = Analyze(t.s, {}, t["d/Clip.MP4"], false, 3);
  ASSERT_TRUE(got);
  // The type's key is in lower case, so "Clip.MP4" is counted under ".mp4".
  EXPECT_EQ(got->Types, (std::vector<FileType>{{".mp4", 70, 70, 1}}));
  EXPECT_EQ(got->TopFiles, std::vector<ID>{t["d/Clip.MP4"]});
  EXPECT_TRUE(got->Folders.empty());
}

TEST(Analyze, TopFilesKeepHigherIDsAtTheCut) {
  // IDs: root 0, then a..e in order; b, c, d are equal.
  testing::Tree t = testing::makeTree({{"A.TXT", 1}, {"b.txt", 5}, {"c", 5}, {"d", 5}, {"README", 2}});
  auto got = Analyze(t.s, {}, 0, false, 2);
  ASSERT_TRUE(got);
  // b, c and d tie at 5 for two places. The cut keeps the higher IDs, c and d, but the result then
  // lists the lower one first.
  EXPECT_EQ(got->TopFiles, (std::vector<ID>{t["c"], t["d"]}));
  // c, d and README make 5 + 5 + 2 = 12 without an extension, and A.TXT and b.txt make 1 + 5 = 6
  // under one key.
  EXPECT_EQ(got->Types, (std::vector<FileType>{{"(no extension)", 12, 12, 3}, {".txt", 6, 6, 2}}));

  auto none = Analyze(t.s, {}, 0, false, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->TopFiles.empty());
  EXPECT_EQ(none->Types, got->Types);
}

TEST(Analyze, TenLargestFoldersLowerIDFirstOnTies) {
  std::vector<testing::Entry> entries;
  for (int i = 0; i < 12; ++i) {
    entries.push_back({fmt::format("d{}/", i)});
    // d3 and d4 tie at 500 and the others grow with their number, from 10 for d0 to 120 for d11.
    // Ten places for twelve folders leave out d0 and d1.
    entries.push_back({fmt::format("d{}/f", i), uint64_t(i == 3 || i == 4 ? 500 : 10 * (i + 1))});
  }
  testing::Tree t = testing::makeTree(entries);
  auto got = Analyze(t.s, {}, 0, false, 0);
  ASSERT_TRUE(got);
  std::vector<ID> want = {t["d3"], t["d4"], t["d11"], t["d10"], t["d9"], t["d8"], t["d7"], t["d6"], t["d5"],
                          t["d2"]};
  EXPECT_EQ(got->Folders, want);
}

TEST(Analyze, DollarEntriesOfATableRead) {
  testing::Tree t = testing::makeTree({{"$Extend/"}, {"$Extend/$Quota", 3}, {"$MFT", 100}, {"user/"},
                                       {"user/a.doc", 9}, {"$"}});
  // Hiding depends on this text as well as on the last argument. The same call made further down
  // under "Directory scan" keeps both folders.
  t.s.Engine = "NTFS · direct MFT";
  auto hidden = Analyze(t.s, {}, 0, false, 10, false);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->Folders, std::vector<ID>{t["user"]});
  EXPECT_EQ(hidden->TopFiles, std::vector<ID>{t["user/a.doc"]});
  EXPECT_EQ(hidden->Types, (std::vector<FileType>{{".doc", 9, 9, 1}}));

  // Leaving the argument unset gives the same result as true.
  for (std::optional<bool> keep : {std::optional<bool>(true), std::optional<bool>()}) {
    auto shown = Analyze(t.s, {}, 0, false, 10, keep);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Folders.size(), 2u);
    EXPECT_EQ(shown->TopFiles.size(), 4u);  // $Quota, $MFT, a.doc and "$" (a file without size)
  }
  t.s.Engine = "Directory scan";
  auto walked = Analyze(t.s, {}, 0, false, 10, false);
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->Folders.size(), 2u);
}

TEST(Analyze, CancelledGivesErrorOnly) {
  Snapshot s = testing::buildEntries(testing::randomEntries(3, 100000));
  base::CancelSource src;
  src.cancel();
  // Both a single processor and several must return the error rather than a partial result.
  for (int procs : {1, 8}) {
    base::ProcessorsForTesting p(procs);
    auto got = Analyze(s, src.handle(), 0, true, 5);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(base::Cancelled()));
  }
}

// A direct computation: every file below scope, sorted and cut.
Analysis reference(const Snapshot& s, ID scope, bool allocated, int topN) {
  Analysis a;
  a.Root = scope;
  std::map<std::string, FileType> types;
  std::vector<ID> files;
  (void)s.Visit({}, scope, [&](ID id) -> Status {
    const Node& n = s.Nodes[id];
    if (n.IsDir()) return {};
    files.push_back(id);
    FileType& t = types[extensionKey(fastExt(s.NameView(id)))];
    t.Extension = extensionKey(fastExt(s.NameView(id)));
    t.Bytes += n.Size;
    t.Allocated += n.Allocated;
    t.Count++;
    return {};
  });
  for (auto& [k, t] : types) a.Types.push_back(t);
  sortAnalysisTypes(a.Types, allocated);
  // The chosen measure decides the order of files and folders alike, while the sums per type hold
  // both.
  auto size = [&](ID id) { return allocated ? s.Nodes[id].Allocated : s.Nodes[id].Size; };
  // Largest first; at the cut, equal sizes keep the higher IDs.
  std::sort(files.begin(), files.end(), [&](ID x, ID y) { return size(x) != size(y) ? size(x) > size(y) : x > y; });
  if (files.size() > size_t(std::max(topN, 0))) files.resize(size_t(std::max(topN, 0)));
  // Only the order of ties changes here. Sorting this way before the cut would keep the lower IDs:
  // of b, c and d at 5 with two places, b and c instead of c and d.
  std::sort(files.begin(), files.end(), [&](ID x, ID y) { return size(x) != size(y) ? size(x) > size(y) : x < y; });
  a.TopFiles = files;
  // A file scope gets no folders, since the loop also requires the scope to be a folder.
  for (ID c = s.Nodes[scope].FirstChild; c != NoID && s.Nodes[scope].IsDir(); c = s.Nodes[c].NextSibling) {
    if (s.Nodes[c].IsDir()) a.Folders.push_back(c);
  }
  std::sort(a.Folders.begin(), a.Folders.end(),
            [&](ID x, ID y) { return size(x) != size(y) ? size(x) > size(y) : x < y; });
  if (a.Folders.size() > 10) a.Folders.resize(10);
  return a;
}

TEST(Analyze, ParallelEqualsSerialAndReference) {
  Snapshot s = testing::buildEntries(testing::randomEntries(11, 150000));
  for (bool allocated : {false, true}) {
    // 0 asks for no files, 1 and 25 cut the list at places where equal sizes may meet, and 1000
    // gives a long one.
    for (int topN : {0, 1, 25, 1000}) {
      Analysis serial, parallel;
      {
        // Two processors against eight: how the work is divided must not show in the totals, in
        // the order or in which of several equal files survive the cut.
        base::ProcessorsForTesting two(2);
        serial = *Analyze(s, {}, 0, allocated, topN);
      }
      {
        base::ProcessorsForTesting eight(8);
        parallel = *Analyze(s, {}, 0, allocated, topN);
      }
      EXPECT_TRUE(sameAnalysis(serial, parallel)) << allocated << " " << topN;
      EXPECT_TRUE(sameAnalysis(serial, reference(s, 0, allocated, topN))) << allocated << " " << topN;
    }
  }
}

}  // namespace
}  // namespace ostrel::index
