#include "desktop/columns.h"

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
  const std::map<std::string, bool> hidden = {{"Name", true}, {"Size", true}, {"Files", false}};
  EXPECT_EQ(titlesOf(visibleColumns(treeColumnDefs(), hidden)),
            (std::vector<std::string>{"Name", "% of Parent", "Allocated", "% of Scan", "Files", "Folders",
                                      "Modified"}));
  EXPECT_EQ(visibleColumns(extColumnDefs(), {{"Extension", true}, {"Type", true}}).size(), 7u);
}

TEST(Columns, DefaultHiddenTellsTheTreeFromTheFileList) {
  const prefs p = defaultPrefs();
  EXPECT_EQ(defaultHidden(treeColumnDefs()), p.TreeHidden);
  EXPECT_EQ(defaultHidden(fileColumnDefs()), p.FileHidden);
}

}  // namespace
}  // namespace ostrel::desktop
