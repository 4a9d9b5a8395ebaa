// The ways a query reaches the file list agree on duplicate mode, the way back
// to the tree, the run and the focus.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "desktop/ui/browse.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/searchbox.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

// A scan shown in an active window, in the given view, duplicate mode on or off.
struct Shown : Window {
  explicit Shown(viewMode view, bool duplicates = false) {
    showActive(testsupport::smallScan());
    if (duplicates) showDuplicates(*app, true);
    app->setViewMode(view);
    settle();
  }
  QLineEdit* input() { return win().browse().search->input(); }
  // Empties the search as the user does: Escape in the box.
  void escapeSearch() {
    input()->setFocus();
    settle();
    QTest::keyClick(input(), Qt::Key_Escape);
    settle();
  }
};

// The Search button of the Advanced Search dialog with a name typed into it.
QPushButton* advancedSearch(Shown& w, const QString& name) {
  w.app->exec("tools.search");
  w.settle();
  auto* d = w.win().findChild<modalDialog*>("search", Qt::FindDirectChildrenOnly);
  auto* field = d->findChild<QLineEdit*>("Name");
  field->selectAll();
  QTest::keyClicks(field, name);
  w.settle();
  return d->findChild<QPushButton*>("Search");
}

// The history entry of the search box's menu.
QAction* historyEntry(QMenu& m, const char* text) {
  for (QAction* a : m.actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

struct viewCase {
  viewMode view;
  bool keepsDuplicates, leftTree;
};
// A search of the box or its dialog narrows the duplicate groups while they are on
// screen and leaves the mode from any other view; one that took the view from the
// tree returns there when it is cleared.
const viewCase kViews[] = {
    {viewMode::tree, false, true}, {viewMode::files, true, false}, {viewMode::ext, false, false}};

TEST(ShowQuery, AdvancedSearchLeavesDuplicatesOffScreenAndRunsAtOnce) {
  for (const viewCase& c : kViews) {
    Shown w(c.view, true);
    QPushButton* search = advancedSearch(w, "one");
    ASSERT_TRUE(search->isEnabled());
    search->click();
    EXPECT_EQ(w.app->query.search, "one type:file") << int(c.view);
    EXPECT_EQ(w.app->settings.View, viewMode::files) << int(c.view);
    EXPECT_EQ(w.app->duplicates.active, c.keepsDuplicates) << int(c.view);
    EXPECT_EQ(w.app->query.searchLeftTree, c.leftTree) << int(c.view);
    EXPECT_TRUE(w.app->files.pinned) << int(c.view);
    w.settle();
    w.escapeSearch();
    EXPECT_EQ(w.app->settings.View, c.leftTree ? viewMode::tree : viewMode::files) << int(c.view);
  }
  // Outside duplicate mode the list starts its query with the click, not a frame later.
  Shown w(viewMode::tree);
  advancedSearch(w, "one")->click();
  EXPECT_FALSE(w.app->files.dirty);
  EXPECT_TRUE(w.app->files.busy);
}

TEST(ShowQuery, AHistoryEntryLeavesDuplicatesOffScreenAndFocusesTheList) {
  for (const viewCase& c : kViews) {
    Shown w(c.view, true);
    w.app->settings.SearchHistory = std::vector<std::string>{"one", "big"};
    w.input()->setFocus();
    w.settle();
    QMenu m;
    fillSearchMenu(*w.app, m);
    QAction* entry = historyEntry(m, "big");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    w.settle();
    EXPECT_EQ(w.app->query.search, "big") << int(c.view);
    EXPECT_EQ(w.app->settings.View, viewMode::files) << int(c.view);
    EXPECT_EQ(w.app->duplicates.active, c.keepsDuplicates) << int(c.view);
    EXPECT_EQ(w.app->query.searchLeftTree, c.leftTree) << int(c.view);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w.win().browse().files)) << int(c.view);
  }
}

TEST(ShowQuery, NothingHappensWithoutAScan) {
  Window w;
  w.ready();
  w.app->settings.SearchHistory = std::vector<std::string>{"big"};
  QMenu m;
  fillSearchMenu(*w.app, m);
  historyEntry(m, "big")->trigger();
  w.settle();
  EXPECT_EQ(w.app->query.search, "");
  EXPECT_EQ(w.app->settings.View, viewMode::tree);
}

TEST(ShowQuery, AnExtensionsFilesFromTheTreeReturnThereWhenCleared) {
  Shown w(viewMode::tree);
  w.app->showExtensionFiles(".txt");
  w.settle();
  EXPECT_EQ(w.app->query.search, "ext:txt type:file");
  EXPECT_EQ(w.app->settings.View, viewMode::files);
  w.escapeSearch();
  EXPECT_EQ(w.app->settings.View, viewMode::tree);
}

}  // namespace
}  // namespace ostrel::desktop
