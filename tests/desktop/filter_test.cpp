/*
 * Checks the hiding of file-system metadata and the analysis filter on small trees from buildTree.
 * Both work by detaching entries: a hidden entry keeps its ID, but Reachable turns false and its
 * bytes leave the root total. hideMetadata edits the snapshot it is given, while apply returns a
 * copy, so IDs looked up in the original tree can be used to query the copy.
 */
#include "desktop/filter.h"

#include <gtest/gtest.h>

#include "snapshots.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::buildTree;

TEST(Metadata, OnlyAnMFTScanOrUnresolvedRecordsHaveEntries) {
  const std::vector<std::string> paths{"$MFT", "$Bitmap", "$Extend/", "$Extend/$Quota", "data/", "data/f"};
  auto walk = buildTree("C:\\", paths);
  EXPECT_TRUE(metadataEntries(walk.snap).empty());
  // The paths are the same as in the walk, so only the scan description makes them count as
  // metadata. $Extend/$Quota is not reported on its own because it lies below $Extend.
  auto mft = buildTree("C:\\", paths, 0, "NTFS \u00b7 direct MFT");
  EXPECT_EQ(metadataEntries(mft.snap), (std::vector<ID>{mft["$Extend"], mft["$Bitmap"], mft["$MFT"]}));
  auto lost = buildTree("/r", {"[unresolved metadata]/", "[unresolved metadata]/x", "a"});
  lost.snap.Nodes[lost["[unresolved metadata]"]].Flags |= index::FlagUnresolved;
  lost.snap.Unresolved = 1;
  EXPECT_EQ(metadataEntries(lost.snap), (std::vector<ID>{lost["[unresolved metadata]"]}));
}

TEST(Metadata, HidingDetachesInPlace) {
  auto t = buildTree("C:\\", {"$MFT", "data/", "data/f"}, 0, "NTFS \u00b7 direct MFT");
  const uint64_t all = t.snap.Nodes[0].Size;
  // Both sizes are read before any hiding, because hiding lowers the root's size in place.
  const uint64_t mft = t.snap.Nodes[t["$MFT"]].Size;
  // With false the call still reports the entries but changes no total.
  auto shown = hideMetadata(t.snap, false);
  EXPECT_EQ(shown, std::vector<ID>{t["$MFT"]});
  EXPECT_EQ(t.snap.Nodes[0].Size, all);
  auto hidden = hideMetadata(t.snap, true);
  EXPECT_EQ(hidden, std::vector<ID>{t["$MFT"]});
  EXPECT_EQ(t.snap.Nodes[0].Size, all - mft);
  EXPECT_FALSE(t.snap.Reachable(t["$MFT"]));
}

TEST(AnalysisFilter, ActiveAndPatterns) {
  analysisFilter f;
  EXPECT_FALSE(f.active());
  f.Isolate = true;
  f.Include = "  \t";
  EXPECT_FALSE(f.active());
  f.Exclude = " x ";
  EXPECT_TRUE(f.active());
  // Semicolons and line ends separate patterns, and blanks are trimmed only at the edges, so "c d"
  // stays one pattern.
  EXPECT_EQ(splitPatterns(" a ;b\r\n\n ; c d;"), (std::vector<std::string>{"a", "b", "c d"}));
  EXPECT_TRUE(splitPatterns(" ; \n").empty());
}

TEST(AnalysisFilter, IncludeKeepsMatchingFilesAndTheirFolders) {
  auto t = buildTree("/r", {"a/", "a/x.log", "a/y.txt", "b/", "b/z.txt", "w.log"});
  analysisFilter f;
  f.Include = "ext:log";
  auto copy = f.apply(t.snap, base::Cancel{});
  ASSERT_TRUE(copy) << copy.error().message();
  const index::Snapshot& s = copy->Snap;
  EXPECT_TRUE(s.Reachable(t["a/x.log"]));
  EXPECT_TRUE(s.Reachable(t["w.log"]));
  EXPECT_FALSE(s.Reachable(t["a/y.txt"]));
  EXPECT_FALSE(s.Reachable(t["b"]));  // left without a file
  EXPECT_EQ(s.Nodes[0].Size, t.snap.Nodes[t["a/x.log"]].Size + t.snap.Nodes[t["w.log"]].Size);
  // The hidden files are a/y.txt and b/z.txt, and the hidden folder is b.
  EXPECT_EQ(copy->Stats.HiddenFiles, 2u);
  EXPECT_EQ(copy->Stats.HiddenFolders, 1u);
  EXPECT_TRUE(t.snap.Reachable(t["b"]));  // the input is unchanged
}

TEST(AnalysisFilter, ExcludeHidesNamesAndFoldersButKeepsEmptyOnesUnlessIsolated) {
  auto t = buildTree("/r", {"node_modules/", "node_modules/m.js", "src/", "src/node_modules", "src/a.c", "docs/", "docs/x.tmp"});
  analysisFilter f;
  // The name hits a folder and also the plain file src/node_modules. docs holds nothing but x.tmp,
  // so it ends up empty and stays reachable until Isolate is set.
  f.Exclude = "node_modules; *.tmp";
  auto copy = f.apply(t.snap, base::Cancel{});
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_FALSE(copy->Snap.Reachable(t["node_modules"]));
  EXPECT_FALSE(copy->Snap.Reachable(t["src/node_modules"]));
  EXPECT_TRUE(copy->Snap.Reachable(t["src/a.c"]));
  EXPECT_TRUE(copy->Snap.Reachable(t["docs"]));
  f.Isolate = true;
  copy = f.apply(t.snap, base::Cancel{});
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->Snap.Reachable(t["docs"]));
}

TEST(AnalysisFilter, UnparsableIncludeIsTheParsersError) {
  auto t = buildTree("/r", {"a"});
  analysisFilter f;
  f.Include = "size:>lots";
  auto copy = f.apply(t.snap, base::Cancel{});
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().message(), "invalid size \"lots\"; try 500MB or 1GiB");
}

}  // namespace
}  // namespace ostrel::desktop
