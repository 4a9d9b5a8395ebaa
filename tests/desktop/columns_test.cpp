/*
 * Checks which columns a table shows for a given set of hidden titles, and what a click on a
 * header does to the sort order. The hidden sets are maps from title to flag, taken from
 * defaultPrefs() or written out in the test, and visibleColumns() filters a table's definitions by
 * them. clickSort() changes the order in place, so the sort cases click twice on one sortOrder to
 * see both directions.
 */
#include "desktop/columns.h"

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "desktop/prefs.h"

namespace ostrel::desktop {
namespace {

TEST(Columns, DefaultSettingsShowTheUsualColumns) {
  const prefs p = defaultPrefs();
  EXPECT_EQ(titlesOf(visibleColumns(treeColumnDefs(), p.TreeHidden)),
            (std::vector<std::string>{"Name", "% of Parent", "Size", "Files", "Modified"}));
  EXPECT_EQ(titlesOf(visibleColumns(fileColumnDefs(), p.FileHidden)),
            (std::vector<std::string>{"Name", "Size", "% of Scan", "Modified", "Folder"}));
}

TEST(Columns, OnlyHideableColumnsHide) {
  // "Name" stays although it is marked, "Size" goes, and "Files" stays because its flag is false.
  // A title missing from the map, such as "Allocated", is shown.
  const std::map<std::string, bool> hidden = {{"Name", true}, {"Size", true}, {"Files", false}};
  EXPECT_EQ(titlesOf(visibleColumns(treeColumnDefs(), hidden)),
            (std::vector<std::string>{"Name", "% of Parent", "Allocated", "% of Scan", "Files", "Folders",
                                      "Modified"}));
  EXPECT_EQ(visibleColumns(extColumnDefs(), {{"Extension", true}, {"Type", true}}).size(), 7u);
}

TEST(Columns, AHeaderClickSortsNamesFromAAndAmountsFromTheLargest) {
  struct Case {
    std::span<const column> defs;
    std::string_view id;
    bool firstDescending;
  };
  const Case cases[] = {
      {treeColumnDefs(), ColumnName, false},      {treeColumnDefs(), ColumnShare, true},
      {treeColumnDefs(), ColumnFolders, true},    {treeColumnDefs(), ColumnModified, true},
      {fileColumnDefs(), ColumnScanShare, true},  {fileColumnDefs(), ColumnFolder, false},
      {fileColumnDefs(), ColumnExtension, false}, {{&groupColumn(), 1}, ColumnGroup, false},
      {extColumnDefs(), ColumnType, false},       {extColumnDefs(), ColumnCategory, false},
      {extColumnDefs(), ColumnPercent, true},     {extColumnDefs(), ColumnAllocated, true},
  };
  for (const Case& c : cases) {
    const auto it = std::find_if(c.defs.begin(), c.defs.end(), [&](const column& d) { return d.id == c.id; });
    ASSERT_NE(it, c.defs.end()) << c.id;
    // Starts on another column with the direction opposite to the expected one, so a click that
    // merely kept the old direction would fail.
    sortOrder s{"Size", !c.firstDescending};
    clickSort(s, *it);
    EXPECT_EQ(s, (sortOrder{std::string(c.id), c.firstDescending})) << c.id;
    // A second click on the same column only turns the direction round.
    clickSort(s, *it);
    EXPECT_EQ(s, (sortOrder{std::string(c.id), !c.firstDescending})) << c.id;
  }
}

TEST(Columns, DefaultHiddenTellsTheTreeFromTheFileList) {
  const prefs p = defaultPrefs();
  EXPECT_EQ(defaultHidden(treeColumnDefs()), p.TreeHidden);
  EXPECT_EQ(defaultHidden(fileColumnDefs()), p.FileHidden);
}

}  // namespace
}  // namespace ostrel::desktop
