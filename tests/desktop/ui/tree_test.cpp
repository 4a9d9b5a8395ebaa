#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include "desktop/ui/treetable.h"
#include "tree_support.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using testsupport::sampleScan;
using testsupport::Shown;

constexpr const char* kTop = "0:/r 1:big 1:mid 1:f.txt 1:empty";

TEST(TreeModel, ANewScanShowsTheRootAndItsChildrenAsPrepared) {
  Shown w;
  w.show(sampleScan());
  EXPECT_EQ(w.rows(), kTop);
  // Adopted: the only sorted list is the prepared one, nothing sorted here.
  EXPECT_EQ(w.tree().kids.size(), 1u);
  EXPECT_EQ(w.cursorName(), "/r");
  EXPECT_TRUE(w.tree().rows[0].kids);
  EXPECT_FALSE(w.tree().rows[4].kids);  // an empty folder has no expander
}

TEST(TreeModel, APreparedTreeInAnotherOrderIsDropped) {
  Shown w;
  auto s = sampleScan();
  w.snap = s;
  index::Sort byName{"Name", false, false};
  w.app->setPreparedBase(s, "", {}, false, prepareInitialTree(*s, byName));
  EXPECT_EQ(w.rows(), kTop);  // sorted by the tree's own order, size descending
}

TEST(TreeModel, ExpandingAgainRestoresTheExpansionBelow) {
  Shown w;
  w.show(sampleScan());
  w.tree().expandRow(w.row("big"));
  w.tree().expandRow(w.row("big/sub"));
  const std::string open = "0:/r 1:big 2:sub 3:deep.bin 2:x.bin 2:y.bin 1:mid 1:f.txt 1:empty";
  EXPECT_EQ(w.rows(), open);
  w.tree().toggle(w.row("big"));
  EXPECT_EQ(w.rows(), kTop);
  w.tree().toggle(w.row("big"));
  EXPECT_EQ(w.rows(), open);
  w.tree().toggle(w.row("empty"));  // no children: nothing happens
  w.tree().toggle(99);
  EXPECT_EQ(w.rows(), open);
}

TEST(TreeModel, CollapsingMovesTheCursorAndSelectionInsideToTheFolder) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  t.expandRow(w.row("big"));
  t.expandRow(w.row("big/sub"));
  ASSERT_TRUE(t.selectOnly(w.id("big/sub/deep.bin")));
  t.sel.insert(w.id("big/x.bin"));
  t.sel.insert(w.id("mid"));
  t.collapseRow(w.row("big"));
  EXPECT_EQ(w.cursorName(), "big");
  EXPECT_EQ(t.sel.size(), 2u);
  EXPECT_TRUE(t.sel.contains(w.id("big")));
  EXPECT_TRUE(t.sel.contains(w.id("mid")));
}

TEST(TreeModel, RightAndLeftKeys) {
  struct {
    const char* start;  // the cursor's entry; the rows are kTop with big open
    bool left;
    const char* cursor;
    bool bigOpen;
  } cases[] = {
      {"", true, "/r", true},          // Left on the open top row does nothing
      {"big", true, "big", false},     // Left on an open folder closes it
      {"big/x.bin", true, "big", true},  // Left on a file moves to its parent
      {"big/sub", true, "big", true},    // ... and on a closed folder
      {"mid", false, "mid", true},       // Right on a closed folder opens it
      {"big", false, "sub", true},       // Right on an open one moves to its first child
      {"f.txt", false, "f.txt", true},   // Right on a file does nothing
  };
  for (const auto& c : cases) {
    Shown w;
    w.show(sampleScan());
    treeModel& t = w.tree();
    t.expandRow(w.row("big"));
    ASSERT_TRUE(t.selectOnly(w.id(c.start)));
    if (c.left) {
      t.keyLeft();
    } else {
      t.keyRight();
    }
    EXPECT_EQ(w.cursorName(), c.cursor) << c.start;
    EXPECT_EQ(t.isOpen(w.id("big")), c.bigOpen) << c.start;
    EXPECT_TRUE(t.sel.contains(t.cursorID())) << c.start;
    if (std::string(c.start) == "mid") {
      EXPECT_EQ(t.rows.size(), 9u);
    }
  }
}

TEST(TreeModel, ExpandSubtreeStopsAtTheRowBudgetWithItsNotice) {
  // 400 folders of 1,000 files: the budget opens the nearest 200 of them.
  auto s = std::make_shared<index::Snapshot>(index::New("/wide"));
  for (int f = 0; f < 400; ++f) {
    const ID dir = *s->Add(0, "d" + std::to_string(f), 0, 0, 0, index::FlagDir);
    for (int i = 0; i < 1000; ++i) (void)s->Add(dir, "f" + std::to_string(i), uint64_t(1 + i + f), 4096, 0, 0);
  }
  s->Finalize();
  Shown w;
  w.show(s);
  treeModel& t = w.tree();
  t.expandSubtree(0);
  const std::string notice =
      "Expansion stopped at about 200,000 rows to keep Ostrel responsive. Expand deeper folders individually.";
  EXPECT_EQ(t.notice, notice);
  EXPECT_EQ(w.app->message, notice);
  EXPECT_GE(t.rows.size(), 200'000u);
  EXPECT_LE(t.rows.size(), 201'401u);
  size_t openFolders = 0;
  for (const treeRow& r : t.rows) openFolders += r.depth == 1 && t.isOpen(r.id);
  EXPECT_EQ(openFolders, 200u);

  // A later expansion that completes clears the notice.
  t.collapseSubtree(0);
  EXPECT_EQ(t.rows.size(), 401u);
  t.expandSubtree(t.rows[1].id);
  EXPECT_EQ(t.notice, "");
}

TEST(TreeModel, CollapseSubtreeClosesEverythingBelowAndKeepsTheTopOpen) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  t.expandSubtree(0);
  EXPECT_EQ(t.rows.size(), 10u);
  ASSERT_TRUE(t.selectOnly(w.id("big/sub/deep.bin")));
  t.sel.insert(w.id("big/x.bin"));
  t.sel.insert(w.id("mid"));
  t.collapseSubtree(w.id("big"));
  EXPECT_FALSE(t.isOpen(w.id("big")));
  EXPECT_FALSE(t.isOpen(w.id("big/sub")));
  EXPECT_EQ(w.cursorName(), "big");
  EXPECT_EQ(t.sel.size(), 2u);
  EXPECT_TRUE(t.sel.contains(w.id("big")) && t.sel.contains(w.id("mid")));
  t.expandRow(w.row("big"));
  EXPECT_EQ(t.rows.size(), 9u);  // sub stays closed

  t.collapseSubtree(0);  // the location: its top row stays open, the selection stays
  EXPECT_EQ(w.rows(), kTop);
  EXPECT_TRUE(t.isOpen(0));
  EXPECT_EQ(t.sel.size(), 2u);
  t.collapseSubtree(NoID);
  EXPECT_EQ(w.rows(), kTop);
}

TEST(TreeModel, LevelsOpenAndCloseOneDepthAtATime) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  t.collapseLevel();  // only the top row is open: nothing
  EXPECT_EQ(w.rows(), kTop);
  t.expandLevel();
  EXPECT_EQ(w.rows(), "0:/r 1:big 2:sub 2:x.bin 2:y.bin 1:mid 2:m.txt 1:f.txt 1:empty");
  t.expandLevel();
  EXPECT_TRUE(t.isOpen(w.id("big/sub")));
  t.collapseLevel();
  EXPECT_FALSE(t.isOpen(w.id("big/sub")));
  EXPECT_TRUE(t.isOpen(w.id("big")) && t.isOpen(w.id("mid")));
  t.collapseLevel();
  EXPECT_EQ(w.rows(), kTop);

  // The scope is a selected folder under the cursor: only its subtree changes.
  t.expandLevel();
  t.expandLevel();
  ASSERT_TRUE(t.selectOnly(w.id("big")));
  t.collapseLevel();
  EXPECT_FALSE(t.isOpen(w.id("big/sub")));
  t.collapseLevel();
  EXPECT_FALSE(t.isOpen(w.id("big")));
  EXPECT_TRUE(t.isOpen(w.id("mid")));
  EXPECT_EQ(w.cursorName(), "big");
}

TEST(TreeModel, CollapseLevelMovesALostCursorToItsFolder) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  t.expandSubtree(0);
  ASSERT_TRUE(t.selectOnly(w.id("big/sub/deep.bin")));
  t.sel.insert(0);
  t.cursor = 0;  // the scope is the root, the selection stays below
  t.collapseLevel();
  EXPECT_FALSE(t.isOpen(w.id("big/sub")));
  EXPECT_EQ(w.cursorName(), "/r");
}

TEST(TreeModel, CollapseAllKeepsTheLocationOpenAndSelectsIt) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  t.expandSubtree(0);
  ASSERT_TRUE(t.selectOnly(w.id("big/sub/deep.bin")));
  t.collapseAll();
  EXPECT_EQ(w.rows(), kTop);
  EXPECT_EQ(w.cursorName(), "/r");
  EXPECT_EQ(t.kids.size(), 1u);
  EXPECT_EQ(t.list.scroll, scrollKind::top);
}

TEST(TreeModel, NavigatingReRootsTheTreeAndUpSelectsTheFolderLeft) {
  Shown w;
  w.show(sampleScan());
  w.app->navigate(w.id("big"));
  EXPECT_EQ(w.rows(), "0:big 1:sub 1:x.bin 1:y.bin");
  EXPECT_EQ(w.tree().list.scroll, scrollKind::center);
  w.app->up();
  EXPECT_EQ(w.tree().rows[0].id, 0u);
  EXPECT_EQ(w.cursorName(), "big");
  EXPECT_EQ(w.tree().sel.size(), 1u);
}

TEST(TreeModel, RemovedEntriesLeaveTheSelection) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  ASSERT_TRUE(t.selectOnly(w.id("mid")));
  t.sel.insert(w.id("f.txt"));
  auto edited = std::make_shared<index::Snapshot>(w.snap->Clone());
  const ID mid = w.id("mid");
  edited->Remove(std::span<const ID>(&mid, 1));
  w.snap = edited;
  w.app->replaceBase(edited);
  EXPECT_EQ(w.rows(), "0:/r 1:big 1:f.txt 1:empty");
  EXPECT_EQ(t.sel.size(), 1u);
  EXPECT_TRUE(t.sel.contains(w.id("f.txt")));
}

TEST(TreeModel, SelectedIDsLeaveOutHiddenEntriesUnlessOneIsAlone) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  const ID deep = w.id("big/sub/deep.bin");
  auto selected = [&] {
    t.selCache.invalidate();
    const auto ids = t.selectedIDs();
    return std::vector<ID>(ids.begin(), ids.end());
  };
  t.sel.clear();
  t.sel.insert(deep);  // hidden: its folder is closed
  EXPECT_EQ(selected(), std::vector<ID>{deep});
  t.sel.insert(w.id("big"));
  EXPECT_EQ(selected(), std::vector<ID>{w.id("big")});
  // As many selected as there are rows, one of them hidden: the unselected
  // visible row must not be taken for selected.
  t.sel.clear();
  for (const char* p : {"", "big", "mid", "f.txt"}) t.sel.insert(w.id(p));
  t.sel.insert(deep);
  ASSERT_EQ(t.sel.size(), t.rows.size());
  EXPECT_EQ(selected(), (std::vector<ID>{0, w.id("big"), w.id("mid"), w.id("f.txt")}));
  t.selectAll();
  EXPECT_EQ(selected().size(), 5u);
}

TEST(TreeModel, SortingByShareOfScanSortsBySize) {
  Shown w;
  w.show(sampleScan());
  treeModel& t = w.tree();
  t.sort = {"% of Scan", false};
  t.kids.clear();
  t.rebuild();
  EXPECT_EQ(w.rows(), "0:/r 1:empty 1:f.txt 1:mid 1:big");
  t.sort = {"Name", false};
  t.kids.clear();
  t.rebuild();
  EXPECT_EQ(w.rows(), "0:/r 1:big 1:empty 1:f.txt 1:mid");
}

// Qt's own checks of the item model over the tree's rows, through every kind
// of change; a failed check is reported as a warning.
TEST(TreeItemModel, PassesQtsModelChecksThroughEveryChange) {
  testsupport::qtApp();
  static int failures = 0;
  failures = 0;
  auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && msg.contains("FAIL")) ++failures;
  });
  {
    Shown w;
    treeItemModel model(*w.app, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    w.show(sampleScan());
    EXPECT_EQ(model.rowCount(), 5);
    treeModel& t = w.tree();
    t.expandRow(w.row("big"));
    t.expandRow(w.row("big/sub"));
    EXPECT_EQ(model.rowCount(), 9);
    EXPECT_EQ(model.data(model.index(2, 0), Qt::DisplayRole).toString(), "sub");
    t.collapseRow(w.row("big"));
    t.sort = {"Name", false};
    t.kids.clear();
    t.rebuild();
    t.expandSubtree(0);
    t.collapseSubtree(w.id("big"));
    t.expandLevel();
    t.collapseLevel();
    t.collapseAll();
    w.show(testsupport::scanOf("/other", {{"a/b", 1}}));  // a base replaced
    EXPECT_EQ(model.rowCount(), 2);
    w.app->navigate(w.id("a"));
    EXPECT_EQ(model.rowCount(), 2);
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace ostrel::desktop
