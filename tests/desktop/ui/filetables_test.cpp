// What the file list, the type panel and the duplicate bar show: tooltips, the header menu, the bar's fields.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "../scans.h"
#include "../snapshots.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/dupbar.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/viewtabs.h"
#include "platform/filetypes.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::Window;

// Fixture with a main window over one small tree. The tree holds three .log files and two files
// named k.bin in different folders, which is what gives the type counts and the single duplicate
// group expected below.
struct Tables : Window {
  testsupport::builtTree t = testsupport::buildTree(
      "/r", {"a/", "a/deep/", "a/deep/k.bin", "a/empty/", "b/", "b/deep/", "b/deep/k.bin", "a/one.log", "two.log",
             "x.log"});
  Tables() {
    ready();
    win().resize(1000, 700);
    // Moves only the snapshot out of t. The lookup from path to ID stays behind in t, and
    // FileListEmpty still uses it to pin a folder.
    app->setPreparedBase(std::make_shared<index::Snapshot>(std::move(t.snap)), "", {}, false, nullptr);
    settle();
  }
  fileTable& files() { return *win().browse().files; }
  typeTable& types() { return *win().browse().types; }
  duplicateBar& bar() { return *win().browse().dupBar; }
  // Needs a list that ends up with at least one row, so a test that expects an empty list calls
  // this first and narrows the list afterwards. A failed ASSERT here leaves only this helper, and
  // the calling test runs on.
  void showFiles() {
    app->setViewMode(viewMode::files);
    ASSERT_TRUE(wait([&] { return !app->files.busy && !app->files.rows.empty(); }));
  }
  // The tooltip over the middle of a cell, by column title.
  template <typename Table>
  std::string tipAt(Table& table, int row, std::string_view title) {
    // Finds the column by its title, not by a fixed index, so a test names the column it means and
    // does not depend on the model's column order.
    for (int c = 0; c < table.model()->columnCount(); ++c) {
      if (table.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() == title) {
        // The scroll has to come before visualRect, which gives viewport coordinates: the centre
        // of a cell that is scrolled away would lie outside the visible area.
        table.scrollTo(table.model()->index(row, c));
        return table.tooltipAt(table.visualRect(table.model()->index(row, c)).center());
      }
    }
    // Records a failure besides returning an empty string, because several callers expect an empty
    // tooltip and would otherwise pass on a mistyped title.
    ADD_FAILURE() << "no column " << title;
    return {};
  }
  // The header menu's column entries.
  std::vector<std::string> headerColumns() {
    QHeaderView* h = files().horizontalHeader();
    // Emits the header's signal directly, so no mouse event is needed. The position is arbitrary,
    // as the test reads only the entries and not where the menu opens.
    emit h->customContextMenuRequested(QPoint(5, 5));
    const auto menus = files().findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    // EXPECT with a return of its own, since ASSERT needs a function returning void and this one
    // returns the list.
    EXPECT_FALSE(menus.empty());
    std::vector<std::string> out;
    if (menus.empty()) return out;
    for (QAction* a : menus.back()->actions()) {
      // Checkable entries are the ones that show or hide a column; other actions in the same menu
      // are left out.
      if (a->isCheckable()) out.push_back(a->text().toStdString());
    }
    menus.back()->close();
    // Deletes the menu at once so that the next call, which takes the last child menu, cannot pick
    // up this one.
    delete menus.back();
    return out;
  }
};

// The Folder cell's tooltip must be the full path of the row's parent folder, while the Size cell
// has none. The expected path comes from the snapshot's Parent link, so the order of the rows does
// not matter.
TEST(FileListCells, FolderShowsItsWholeTextAsTooltip) {
  Tables w;
  w.showFiles();
  const fileModel& m = w.app->files;
  for (int row = 0; row < int(m.rows.size()); ++row) {
    const ID id = m.rows[size_t(row)];
    EXPECT_EQ(w.tipAt(w.files(), row, "Folder"), w.app->pathOf(w.app->session.snap->Nodes[id].Parent)) << row;
    EXPECT_EQ(w.tipAt(w.files(), row, "Size"), "") << row;
  }
}

// Compares the header menu before and during duplicate mode: both must offer the same columns,
// without Group, although the Group column itself appears and disappears with the mode.
TEST(FileListHeader, GroupIsNeverOfferedForHiding) {
  Tables w;
  w.showFiles();
  const std::vector<std::string> outside = w.headerColumns();
  EXPECT_EQ(std::ranges::count(outside, "Group"), 0);
  EXPECT_GT(std::ranges::count(outside, "Modified"), 0);
  showDuplicates(*w.app, true);
  // A cleared busy flag alone would also fit a check that has no result yet, so the wait asks for
  // forSnap as well.
  ASSERT_TRUE(w.wait([&] { return !w.app->duplicates.busy && w.app->duplicates.forSnap != nullptr; }));
  const std::vector<std::string> inside = w.headerColumns();
  EXPECT_EQ(inside, outside);
  // The column itself is there while the mode is on.
  EXPECT_FALSE(w.files().horizontalHeader()->isSectionHidden(0));
  showDuplicates(*w.app, false);
  w.settle();
  EXPECT_TRUE(w.files().horizontalHeader()->isSectionHidden(0));
}

// The rows are identified by the extension they show, not by position. The tree gives 3 files for
// .log (a/one.log, two.log, x.log) and 2 for .bin (the two k.bin).
TEST(TypePanelCells, FileTypeTooltipNamesTheTypeAndCountsItsFiles) {
  Tables w;
  w.app->settings.ShowTypes = true;
  w.app->setViewMode(viewMode::tree);
  ASSERT_TRUE(w.wait([&] { return w.types().model()->rowCount() == 2; }));
  // The type's name arrives when the shell resolved it; the tooltip follows it.
  auto agrees = [&](int row, const std::string& ext, const std::string& files) {
    // Asks for the cached name again on each attempt. A name read once before the wait could be
    // outdated by the time the tooltip shows the resolved one.
    return w.wait([&] {
      const std::string name = platform::CachedFileTypeName(ext);
      return w.tipAt(w.types(), row, "File Type") == name + "\n" + files + " · double-click to list them";
    });
  };
  for (int row = 0; row < 2; ++row) {
    const std::string ext = w.types().model()->index(row, 0).data().toString().toStdString();
    ASSERT_TRUE(ext == ".log" || ext == ".bin") << ext;
    EXPECT_TRUE(agrees(row, ext, ext == ".log" ? "3 files" : "2 files")) << w.tipAt(w.types(), row, "File Type");
  }
  EXPECT_EQ(w.tipAt(w.types(), 0, "Size"), "");
}

// Uses a plain Window because the shared tree has no type with a single file. The text must read
// "1 file", not "1 files".
TEST(TypePanelCells, OneFileIsSaidInTheSingular) {
  Window w;
  w.ready();
  auto t = testsupport::buildTree("/r", {"only.txt"});
  w.app->setPreparedBase(std::make_shared<index::Snapshot>(std::move(t.snap)), "", {}, false, nullptr);
  w.app->settings.ShowTypes = true;
  w.settle();
  typeTable& types = *w.win().browse().types;
  auto tip = [&] { return types.tooltipAt(types.visualRect(types.model()->index(0, 0)).center()); };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        const std::string name = platform::CachedFileTypeName(".txt");
        // The row count is tested first, so the tooltip is not asked for until there is a row 0 to
        // point at.
        return types.model()->rowCount() == 1 && tip() == name + "\n1 file · double-click to list them";
      },
      10000))
      << tip();
}

// Unlike the type panel, where the tip depends on the cell, this table gives one fixed hint. Two
// different rows and columns are sampled to show that.
TEST(ExtensionsCells, EveryCellGivesTheTablesTip) {
  Tables w;
  w.app->setViewMode(viewMode::ext);
  typeTable& ext = *w.win().browse().ext;
  ASSERT_TRUE(w.wait([&] { return ext.model()->rowCount() == 2; }));
  EXPECT_EQ(w.tipAt(ext, 0, "Extension"), "Double-click an extension or press Enter to list its files");
  EXPECT_EQ(w.tipAt(ext, 1, "Size"), "Double-click an extension or press Enter to list its files");
}

// Takes the bar through its states in one window: finished check, skipped files, narrowed by a
// search, canceled, and checked again. Each step builds on the state the one before it left.
TEST(DuplicateBar, FieldsAndTheSkippedFilesDetail) {
  Tables w;
  w.showFiles();
  showDuplicates(*w.app, true);
  ASSERT_TRUE(w.wait([&] { return !w.app->duplicates.busy && w.app->files.result.ids != nullptr; }));
  duplicateBar& bar = w.bar();
  // Reports a field that is missing and one that is hidden alike as "-", so a single comparison
  // covers both ways of not showing it.
  auto field = [&](const char* key) {
    auto* f = bar.findChild<infoFieldWidget*>(key);
    return f != nullptr && f->isVisible() ? f->value()->text().toStdString() : std::string("-");
  };
  EXPECT_EQ(field("dup-groups"), "1");
  EXPECT_EQ(field("dup-files"), "2");
  // One group of two files: one copy is not counted as waste, so the figure is the size of the
  // other copy alone.
  EXPECT_EQ(field("dup-waste"), "1012 B");
  EXPECT_EQ(bar.findChild<infoFieldWidget*>("dup-waste")->toolTip(), "Space taken by all but one file of each group");
  EXPECT_EQ(bar.status()->text(), "Matched by name and size; contents not compared");
  EXPECT_FALSE(bar.skipped()->isVisible());
  struct tc {
    std::vector<index::Issue> issues;
    std::string label, detail;
  };
  for (const tc& c : {tc{{{"/r/a/deep/k.bin", "permission denied"}}, "1 file skipped",
                         "/r/a/deep/k.bin: permission denied"},
                      tc{{{"/r/x", "gone"}, {"/r/y", "busy"}}, "2 files skipped", "/r/x: gone\n/r/y: busy"}}) {
    // The issues are put into the result by hand, since a check by name and size compares no
    // contents and reported none here. The detail has one "path: message" per issue, parted by a
    // newline with none at the end.
    w.app->duplicates.result.Issues = c.issues;
    w.settle();
    EXPECT_TRUE(bar.skipped()->isVisible()) << c.label;
    EXPECT_EQ(bar.skipped()->text()->text().toStdString(), c.label);
    EXPECT_EQ(bar.skipped()->toolTip().toStdString(), c.detail);
  }
  // A search narrows the listed files but not the groups; the bar says so.
  w.app->query.search = "path:a";
  // The search is set directly on the query, so the list has to be told to recompute. Of the pair
  // only a/deep/k.bin matches, which leaves 1 file while the group count stays 1.
  w.app->files.invalidate();
  ASSERT_TRUE(w.wait([&] { return !w.app->files.busy && field("dup-files") == "1"; }));
  EXPECT_EQ(field("dup-groups"), "1");
  bool saysFiltered = false;
  for (QLabel* l : bar.findChildren<QLabel*>()) {
    if (l->text() == "· filtered by the search" && l->isVisible()) saysFiltered = true;
  }
  EXPECT_TRUE(saysFiltered);
  // Stopped: no fields, the notice and its link.
  cancelDuplicates(*w.app);
  w.settle();
  EXPECT_EQ(field("dup-groups"), "-");
  EXPECT_EQ(bar.status()->text(), "Check canceled.");
  auto* retry = bar.findChild<QAbstractButton*>("dup-retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isVisible());
  EXPECT_EQ(retry->text(), "Check again");
  // Clicks the real button instead of calling the check, so the link's connection is covered too.
  // The bar must return to the same status as after the first check.
  QTest::mouseClick(retry, Qt::LeftButton);
  w.settle();
  ASSERT_TRUE(w.wait([&] { return !w.app->duplicates.busy && w.app->duplicates.forSnap != nullptr; }));
  EXPECT_EQ(bar.status()->text(), "Matched by name and size; contents not compared");
}

// A content check counts as verified even when no file could be read. Choosing another minimum
// size then starts a check by name and size, which drops the verified state and the warning and
// offers verification again.
TEST(DuplicateBar, AnotherMinimumSizeAfterAContentCheckSearchesByNameAndSize) {
  Tables w;
  w.showFiles();
  refreshDuplicates(*w.app, true);
  ASSERT_TRUE(w.wait([&] { return !w.app->duplicates.busy && w.app->duplicates.forSnap != nullptr; }));
  duplicateBar& bar = w.bar();
  // The files are not on this disk: each one read is skipped, and the warning lists them.
  EXPECT_TRUE(w.app->duplicates.verified);
  EXPECT_EQ(bar.status()->text(), "Contents verified: 0 compared, 2 skipped");
  EXPECT_EQ(bar.skipped()->text()->text(), "2 files skipped");
  EXPECT_TRUE(bar.skipped()->toolTip().startsWith("/r/"));
  // One newline means two lines, one for each skipped file.
  EXPECT_EQ(bar.skipped()->toolTip().count('\n'), 1);
  auto* verify = bar.findChild<QAbstractButton*>("dup-verify");
  EXPECT_FALSE(verify->isVisible());
  auto* min = bar.findChild<QComboBox*>("dup-min");
  ASSERT_NE(min, nullptr);
  EXPECT_EQ(min->currentText(), "Any size");
  min->setCurrentIndex(1);
  // QComboBox emits activated only when the user picks an entry, not on setCurrentIndex, so the
  // test emits it itself.
  emit min->activated(1);
  ASSERT_TRUE(w.wait([&] {
    // The new minSize must be part of the condition: the earlier check already satisfies the other
    // two, and the wait could end before the new one has started.
    return w.app->duplicates.minSize == "1KB" && !w.app->duplicates.busy && w.app->duplicates.forSnap != nullptr;
  }));
  EXPECT_FALSE(w.app->duplicates.verified);
  EXPECT_EQ(bar.status()->text(), "Matched by name and size; contents not compared");
  EXPECT_FALSE(bar.skipped()->isVisible());
  EXPECT_TRUE(verify->isVisible());
  EXPECT_EQ(min->currentText(), "1 KB");
}

// Checks the text of an empty list for each cause. A stopped check, a check by contents and one by
// name each have their own wording, and a search names the folder or "Entire scan".
TEST(FileListEmpty, SaysWhyNothingIsListed) {
  struct tc {
    const char* name;
    std::string folder, query, exclude;
    bool dups;
    int dupState;  // 0 name and size, 1 contents, 2 stopped
    std::string want;
  };
  const std::string syntax = ". Search is case-insensitive; use * and ? as wildcards (Help → Search Syntax).";
  // An empty folder field means the whole scan. Folder "a" has no duplicates because it holds only
  // one k.bin; its twin lies under b, outside the scope.
  const tc cases[] = {
      {"no match in a folder", "a", "nothing", "", false, 0, "No matches for “nothing” in /r/a" + syntax},
      {"and a filter", "a", "nothing", "*.tmp", false, 0,
       "No matches for “nothing” in /r/a" + syntax + " An analysis filter is also hiding entries."},
      {"whole scan", "", "nothing", "", false, 0, "No matches for “nothing” in Entire scan" + syntax},
      {"an empty folder", "a/empty", "", "", false, 0, "No files in this scope."},
      {"no groups by name", "a", "", "", true, 0, "No files with matching names and sizes in this scope."},
      {"no groups by contents", "a", "", "", true, 1, "No files with identical contents in this scope."},
      {"stopped", "a", "", "", true, 2, "The duplicate check did not finish."},
  };
  for (const tc& c : cases) {
    Tables w;
    App& app = *w.app;
    // Set before the first listing. The pattern *.tmp matches nothing in the tree, so showFiles
    // still finds rows, yet the filter's presence adds the last sentence to the text.
    app.session.filter.Exclude = c.exclude;
    w.showFiles();
    if (!c.folder.empty()) {
      ASSERT_TRUE(w.t.at.contains(c.folder)) << c.folder;
      app.files.pinScope(w.t[c.folder]);
    }
    app.query.search = c.query;
    app.files.invalidate();
    if (c.dups) {
      if (c.dupState == 1) {
        refreshDuplicates(app, true);
      } else {
        showDuplicates(app, true);
      }
      ASSERT_TRUE(w.wait([&] { return !app.duplicates.busy && app.duplicates.forSnap != nullptr; })) << c.name;
      // Canceled only after the wait, so the stopped state replaces a finished result and the
      // outcome does not depend on timing.
      if (c.dupState == 2) cancelDuplicates(app);
    }
    EXPECT_TRUE(w.wait([&] { return w.files().emptyText() == c.want; }))
        << c.name << ": " << w.files().emptyText();
  }
}

// The search leaves the two folders named deep. Activating the second must switch to the tree with
// that folder both under the cursor and selected.
TEST(FileListActivate, AFolderIsShownSelectedInTheTree) {
  Tables w;
  App& app = *w.app;
  w.app->query.search = "type:folder deep";
  w.showFiles();
  ASSERT_TRUE(w.wait([&] { return app.files.rows.size() == 2; }));
  // Remembered before activating, so the expected folder does not depend on what the list holds
  // after the view has changed.
  const ID folder = app.files.rows[1];
  w.files().fileActivate(1);
  w.settle();
  EXPECT_EQ(app.settings.View, viewMode::tree);
  EXPECT_EQ(app.tree.cursorID(), folder);
  EXPECT_TRUE(app.tree.sel.contains(folder));
  // Rows beyond the list do nothing.
  app.setViewMode(viewMode::files);
  // The list has two rows, so 99 is out of range. Going back to the files view first makes a
  // wrongly handled row visible as a change of view.
  w.files().fileActivate(99);
  EXPECT_EQ(app.settings.View, viewMode::files);
}

// All files are empty, so the share of each extension is zero out of zero and must still read "0
// %". The row without a known category then leads to the list of its category through the context
// menu.
TEST(ExtensionsCells, AnExtensionOfNoCategoryAndAZeroTotal) {
  Window w;
  w.ready();
  w.app->setPreparedBase(testsupport::scanOf("/r", {{"a.k9z", 0}, {"b.k9z", 0}, {"c.txt", 0}}), "", {}, false,
                         nullptr);
  w.app->setViewMode(viewMode::ext);
  typeTable& ext = *w.win().browse().ext;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        return ext.model()->rowCount() == 2;
      },
      10000));
  auto cell = [&](int row, const char* title) {
    for (int c = 0; c < ext.model()->columnCount(); ++c) {
      if (ext.model()->headerData(c, Qt::Horizontal).toString() == title) return ext.model()->index(row, c).data().toString();
    }
    return QString("-");
  };
  int odd = -1;
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(cell(row, "Percent"), "0 %") << "a zero total";
    // The row is found by its text, as extensions of equal size give no order to rely on.
    if (cell(row, "Extension") == ".k9z") odd = row;
  }
  ASSERT_GE(odd, 0);
  EXPECT_EQ(cell(odd, "Category"), "Other");
  const QRect r = ext.visualRect(ext.model()->index(odd, 0));
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, r.center(), ext.viewport()->mapToGlobal(r.center()));
  // Sent to the viewport, whose coordinates visualRect uses. sendEvent delivers at once, so the
  // menu can be looked up right after it.
  QApplication::sendEvent(ext.viewport(), &menuEvent);
  const auto menus = ext.findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(menus.empty());
  QAction* category = nullptr;
  for (QAction* a : menus.back()->actions()) {
    if (a->text() == "Show Files in Category: Other") category = a;
  }
  ASSERT_NE(category, nullptr);
  category->trigger();
  menus.back()->close();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        return w.app->query.search == "cat:other type:file";
      },
      5000))
      << w.app->query.search;
  EXPECT_EQ(w.app->settings.View, viewMode::files);
}

// The label counts kinds of filter and not single terms, leaves plain words out, and the button
// gives way to the bar in duplicate mode.
TEST(FiltersButton, CountsTheTermGroupsAndOpensItsMenu) {
  Tables w;
  w.showFiles();
  QAbstractButton* chips = w.win().browse().tabs->filterChips();
  struct tc {
    std::string search, label;
  };
  // A negated term counts, min and max together count once, and ext, age and size make three. The
  // colon in "C:\Users" belongs to a path and must not be taken for a filter.
  for (const tc& c : {tc{"", "Filters"}, tc{"report", "Filters"}, tc{"-size:>1MB", "Filters · 1"},
                      tc{"x min:1KB max:1MB", "Filters · 1"}, tc{"ext:log age:>1y size:<1MB", "Filters · 3"},
                      tc{"C:\\Users", "Filters"}}) {
    w.app->query.search = c.search;
    w.settle();
    EXPECT_TRUE(chips->isVisible()) << c.search;
    EXPECT_EQ(chips->text().toStdString(), c.label) << c.search;
    EXPECT_EQ(chips->accessibleName(), "Filters");
  }
  QTest::mouseClick(chips, Qt::LeftButton);
  w.settle();
  const auto menus = w.win().browse().tabs->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(menus.empty());
  std::vector<std::string> items;
  for (QAction* a : menus.back()->actions()) {
    // A leading "!" marks a disabled entry. Clear Filters is disabled here because the last search
    // of the loop, a path, contains no filter term.
    if (!a->isSeparator()) items.push_back((a->isEnabled() ? "" : "!") + a->text().toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Size", "Modified", "Kind", "Quick Filters", "!Clear Filters"}));
  menus.back()->close();
  // Hidden in duplicate mode, where the bar takes its place.
  showDuplicates(*w.app, true);
  w.settle();
  EXPECT_FALSE(chips->isVisible());
}

}  // namespace
}  // namespace ostrel::desktop
