/*
 * Checks the window's menu bar: which items it holds and in what order, how drives and recent
 * locations turn into items, and when items are enabled or checked. The tests change the App's
 * state directly or trigger an action, then call settle() so that the bar catches up before it is
 * read again. Items are reached either by walking the actions down from the bar or by command id
 * through the menu's items map. A rebuild puts a new QMenuBar in place, so menus and actions have
 * to be looked up again after one.
 */
#include "desktop/ui/menubar.h"

#include <gtest/gtest.h>

#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <string>
#include <vector>

#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

// Reads the bar through the app on each call, because a rebuild swaps the QMenuBar and a reference
// kept from before would no longer be the window's bar.
QMenuBar& bar(Window& w) { return *w.app->menu->menu; }

// The title must equal the action's text exactly. Null means no submenu has that text, and
// layout() dereferences what it is given, so a renamed submenu has to be renamed here too.
QMenu* submenu(QMenu* m, const QString& title) {
  for (QAction* a : m->actions()) {
    if (a->menu() != nullptr && a->text() == title) return a->menu();
  }
  return nullptr;
}

// Top-level titles carry their mnemonic mark, so "&File" finds a menu and "File" does not.
QMenu* top(Window& w, const QString& title) {
  for (QAction* a : bar(w).actions()) {
    if (a->text() == title) return a->menu();
  }
  return nullptr;
}

// Ids of the command items, "-" for separators and the title of a submenu in brackets.
std::vector<std::string> layout(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions()) {
    // The order of these tests matters: a submenu must be recognised before its object name is
    // looked at, so that it is listed by its title.
    if (a->isSeparator()) {
      out.emplace_back("-");
    } else if (a->menu() != nullptr) {
      out.push_back("[" + a->text().toStdString() + "]");
    } else if (!a->objectName().isEmpty()) {
      out.push_back(a->objectName().toStdString());
    } else {
      // Items without an object name, such as drives and recent locations, appear as their raw
      // text in quotes, so a doubled ampersand stays visible to the tests.
      out.push_back("'" + a->text().toStdString() + "'");
    }
  }
  return out;
}

using L = std::vector<std::string>;

TEST(MenuBar, SixMenusInTheirOrder) {
  Window w;
  w.ready();
  std::vector<std::string> titles;
  for (QAction* a : bar(w).actions()) titles.push_back(a->text().toStdString());
  // The parentheses around L{...} are needed because the preprocessor would otherwise split the
  // braced list at its commas into several macro arguments.
  EXPECT_EQ(titles, (L{"&File", "&Edit", "&View", "&Tools", "&Options", "&Help"}));
  EXPECT_EQ(layout(top(w, "&File")),
            (L{"[Scan Drive]", "scan.folder", "scan.rescan", "scan.stop", "-", "[Recent Locations]", "-", "item.open",
               "item.explorer", "item.properties", "-", "file.openScan", "file.saveScan", "[Export]", "-",
               "file.newWindow", "-", "file.exit"}));
  // Submenu titles hold no mnemonic mark, unlike those of the top menus.
  EXPECT_EQ(layout(submenu(top(w, "&File"), "Export")),
            (L{"export.view", "export.selection", "export.scan", "export.ext", "export.json", "-", "export.report"}));
  EXPECT_EQ(layout(top(w, "&Edit")),
            (L{"edit.cut", "edit.copy", "edit.copyPath", "edit.copyName", "edit.copySize", "edit.copyRows", "-",
               "edit.selectAll", "-", "edit.rename", "edit.delete", "edit.deletePerm", "-", "edit.find"}));
  EXPECT_EQ(layout(top(w, "&View")), (L{"view.tree",
                                        "view.files",
                                        "view.ext",
                                        "-",
                                        "nav.back",
                                        "nav.forward",
                                        "nav.up",
                                        "nav.root",
                                        "nav.location",
                                        "-",
                                        "tree.expandLevel",
                                        "tree.collapseLvl",
                                        "tree.collapseAll",
                                        "-",
                                        "view.treemap",
                                        "view.maxTreemap",
                                        "view.types",
                                        "view.resetLayout",
                                        "-",
                                        "[Size Metric]",
                                        "[Treemap Colors]",
                                        "view.mapMatches",
                                        "[Size Units]",
                                        "-",
                                        "zoom.in",
                                        "zoom.out",
                                        "zoom.reset",
                                        "view.compact",
                                        "[Theme]"}));
  EXPECT_EQ(layout(submenu(top(w, "&View"), "Theme")), (L{"theme.system", "theme.dark", "theme.light"}));
  EXPECT_EQ(layout(top(w, "&Tools")), (L{"tools.search", "tools.filter", "tools.clearFilter", "-", "tools.insights",
                                         "tools.age", "tools.categories", "tools.dups", "-", "tools.basket", "-",
                                         "tools.compare", "tools.history", "-", "tools.issues", "tools.info"}));
  EXPECT_EQ(layout(top(w, "&Options")), (L{"opt.exclusions", "opt.useExcl", "-", "[Scan Method]", "opt.admin", "-",
                                           "opt.showMeta", "opt.explorer", "opt.confirm", "-", "opt.history"}));
  EXPECT_EQ(layout(top(w, "&Help")), (L{"help.keys", "help.syntax", "help.cli", "-", "help.about"}));
}

TEST(MenuBar, ItemLabelsCarryTheirShortcutText) {
  Window w;
  w.ready();
  // In a Qt menu the text after a tab is drawn in the shortcut column. An item without a shortcut,
  // such as tools.info below, has no tab at all.
  EXPECT_EQ(w.app->menu->items.at("file.saveScan")->text(), "Save Scan As…\tCtrl+S");
  EXPECT_EQ(w.app->menu->items.at("scan.stop")->text(), "Stop Scan\tEsc");
  EXPECT_EQ(w.app->menu->items.at("tools.info")->text(), "Scan Information…");
  // Commands on items are offered by the tables' menus, not the bar.
  EXPECT_EQ(w.app->menu->items.size(), 82u);
  EXPECT_FALSE(w.app->menu->items.contains("item.goInto"));
}

TEST(MenuBar, DrivesAndRecentLocations) {
  prefs p = defaultPrefs();
  // Both paths hold a character that a Qt menu label would interpret: "&" marks a mnemonic and a
  // tab starts the shortcut column.
  p.Recent = std::vector<std::string>{"/home/ann/R&D", "/srv/tab\there"};
  Window w(p);
  w.ready();
  // The sizes are total, then free: 10ull << 30 bytes is 10 GiB and 4ull << 30 is 4 GiB. The
  // second drive has neither label nor sizes, to show that those parts are left out.
  w.app->drives = {{"/", "Local disk", "ext4", 10ull << 30, 4ull << 30}, {"/mnt/x&y", "", "ext4", 0, 0}};
  // The drives were assigned by hand here, so the flag is raised by hand as well to have the next
  // frame rebuild the bar.
  w.app->menu->recentChanged = true;
  w.settle();
  QMenu* file = top(w, "&File");
  EXPECT_EQ(layout(submenu(file, "Scan Drive")), (L{"'/  Local disk  (4.0 GiB free of 10.0 GiB)'", "'/mnt/x&&y'"}));
  // The tab is replaced by the visible symbol U+2409; a real one would push "here" into the
  // shortcut column. The ampersand is doubled so that Qt draws a single one.
  EXPECT_EQ(layout(submenu(file, "Recent Locations")),
            (L{"'/home/ann/R&&D'", "'/srv/tab\u2409here'", "-", "'Clear Recent Locations'"}));
  // Clearing rebuilds the bar in the next frame.
  QMenuBar* before = &bar(w);
  // The clearing item comes last, after the separator, so back() finds it however many locations
  // are listed.
  submenu(file, "Recent Locations")->actions().back()->trigger();
  // The setting changes within the trigger, before any frame. It stays an engaged optional that
  // holds an empty list, which differs from having no value.
  EXPECT_TRUE(w.app->settings.Recent.has_value() && w.app->settings.Recent->empty());
  w.settle();
  // Only the addresses are compared. The old bar may be gone by now, so before must not be
  // dereferenced.
  EXPECT_NE(&bar(w), before);
  // The window's layout has to hold the new bar too, or the window would go on showing a different
  // one from the app's.
  EXPECT_EQ(w.win().layout()->menuBar(), &bar(w));
  QMenu* recent = submenu(top(w, "&File"), "Recent Locations");
  // An ASSERT, because the lines below index the first action.
  ASSERT_EQ(recent->actions().size(), 1);
  EXPECT_EQ(recent->actions()[0]->text(), "(none)");
  EXPECT_FALSE(recent->actions()[0]->isEnabled());
}

TEST(MenuBar, TheFirstDriveListRebuildsTheBar) {
  // With false the window waits for open() below, which leaves time to replace listDrives before
  // the drives are asked for.
  Window w(defaultPrefs(), false);
  w.app->listDrives = [] { return std::vector<platform::Drive>{{"/", "Local disk", "ext4", 0, 0}}; };
  w.open();
  (void)QTest::qWaitFor([&] { return w.app->drivesReady; }, 5000);
  w.settle();
  // A total size of 0 drops the bracketed part of the label, while the drive's name is kept.
  EXPECT_EQ(layout(submenu(top(w, "&File"), "Scan Drive")), (L{"'/  Local disk'"}));
}

TEST(MenuBar, ACompletedScanPutsItsRootFirstInRecentLocations) {
  prefs p = defaultPrefs();
  p.Recent = std::vector<std::string>{"/srv/old"};
  Window w(p);
  w.ready();
  // Stands in for the real scan and reads no disk. The empty snapshot takes its root from the path
  // it was given, so the test can tell which path was scanned.
  w.app->runScan = [](const base::Cancel&, const std::string& path, scan::Progress*,
                      scan::Options) -> base::Result<index::Snapshot> {
    index::Snapshot s = index::New(path);
    s.Finalize();
    return s;
  };
  // Clicking a recent location scans the stored path, not its label.
  w.app->settings.Recent = std::vector<std::string>{"/srv/R&D", "/srv/old"};
  w.app->menu->recentChanged = true;
  w.settle();
  QAction* item = submenu(top(w, "&File"), "Recent Locations")->actions()[0];
  // The label has the doubled ampersand while the root checked below has a single one, which shows
  // that the path does not come from the label.
  EXPECT_EQ(item->text(), "/srv/R&&D");
  item->trigger();
  (void)QTest::qWaitFor([&] { return w.app->session.snap != nullptr; }, 5000);
  w.settle();
  EXPECT_EQ(w.app->session.snap->Root, "/srv/R&D");
  // The scanned path was already listed, and it still appears just once.
  EXPECT_EQ(layout(submenu(top(w, "&File"), "Recent Locations")),
            (L{"'/srv/R&&D'", "'/srv/old'", "-", "'Clear Recent Locations'"}));
  // The snapshot of the first scan is still set, so the next wait has to compare the root; a null
  // check would pass at once.
  w.app->scanPath("/srv/new");
  (void)QTest::qWaitFor([&] { return w.app->session.snap->Root == "/srv/new"; }, 5000);
  w.settle();
  EXPECT_EQ(layout(submenu(top(w, "&File"), "Recent Locations")).front(), "'/srv/new'");
}

TEST(MenuBar, DriveAndRecentItemsDoNothingWhileScanning) {
  prefs p = defaultPrefs();
  p.Recent = std::vector<std::string>{"/srv/a"};
  Window w(p);
  w.ready();
  // No scan runs here; the flag alone has to block the click. The target "/old" serves as a marker
  // that a started scan would replace with "/srv/a".
  w.app->session.scanning = true;
  w.app->target = "/old";
  submenu(top(w, "&File"), "Recent Locations")->actions()[0]->trigger();
  EXPECT_EQ(w.app->target, "/old");
}

// One row of the state table: whether a snapshot is shown, whether it came from a file, and
// whether a scan is running. The name is printed when an expectation fails.
struct stateCase {
  const char* name;
  bool snap, saved, scanning;
};

TEST(MenuBar, StatesAfterAScanInASavedScanAndWhileScanning) {
  const stateCase cases[] = {
      {"after a scan", true, false, false},
      {"a saved scan", true, true, false},
      {"while scanning", true, false, true},
      {"first scan running", false, false, true},
  };
  for (const stateCase& c : cases) {
    Window w;
    w.ready();
    App& a = *w.app;
    // The snapshot gets two errors because tools.issues is expected to be enabled wherever there
    // is a snapshot.
    if (c.snap) a.session.snap = a.session.baseSnap = testsupport::smallScan([](index::Snapshot& s) { s.Errors = 2; });
    if (c.saved) a.session.source = "/tmp/home.ostrel";
    a.session.scanning = c.scanning;
    a.target = "/r";
    w.settle();
    // Compares each item in the bar with its command, so a new command is covered without a change
    // here. A command without a checked function has no mark to compare.
    for (const auto& [id, item] : a.menu->items) {
      EXPECT_EQ(item->isEnabled(), a.can(id)) << c.name << ": " << id;
      if (const command& cmd = a.cmds.at(id); cmd.checked) {
        EXPECT_EQ(item->isChecked(), cmd.checked(a)) << c.name << ": " << id;
      }
    }
    // The loop above only shows that items agree with can(). These fixed expectations also catch a
    // wrong answer from can() itself.
    auto on = [&](const char* id) { return a.menu->items.at(id)->isEnabled(); };
    EXPECT_EQ(on("scan.stop"), c.scanning) << c.name;
    EXPECT_EQ(on("scan.rescan"), !c.scanning) << c.name;
    EXPECT_EQ(on("scan.folder"), !c.scanning) << c.name;
    EXPECT_EQ(on("file.openScan"), !c.scanning) << c.name;
    EXPECT_EQ(on("tools.info"), c.snap) << c.name;
    EXPECT_EQ(on("tools.issues"), c.snap) << c.name;
    // Saving depends on the snapshot alone: it stays enabled during a scan that has one, and is
    // disabled while a first scan runs.
    EXPECT_EQ(on("file.saveScan"), c.snap) << c.name;
    EXPECT_EQ(on("opt.admin"), !c.scanning) << c.name;
    EXPECT_TRUE(on("help.keys")) << c.name;
    EXPECT_FALSE(on("edit.rename")) << c.name;
  }
}

TEST(MenuBar, MarksFollowTheSettingsWithinAFrame) {
  Window w;
  w.ready();
  App& a = *w.app;
  // These pointers are used across several frames, which works because a changed setting updates
  // the marks of the existing items without a rebuild.
  QAction* dark = a.menu->items.at("theme.dark");
  QAction* system = a.menu->items.at("theme.system");
  EXPECT_TRUE(system->isChecked());
  EXPECT_FALSE(dark->isChecked());
  // A shortcut or a context menu changes the setting; the next frame shows it.
  a.exec("theme.dark");
  w.settle();
  EXPECT_TRUE(dark->isChecked());
  EXPECT_FALSE(system->isChecked());
  // Clicking an item the command does not change keeps the command's mark: here
  // the verb cannot be added, its folder being a file.
  testsupport::TempDir data;
  testsupport::writeText(data.file("file"), "");
  // Declared after data and so destroyed before it, which ends the override before the folder it
  // points into goes away.
  testsupport::ScopedEnv xdg("XDG_DATA_HOME", data.file("file").c_str());
  QAction* verb = a.menu->items.at("opt.explorer");
  EXPECT_FALSE(verb->isChecked());
  // Triggering a checkable QAction flips its mark by itself, whatever the command achieves. The
  // next frame has to set it back from the command's state.
  verb->trigger();
  w.settle();
  EXPECT_FALSE(verb->isChecked());
  QAction* compact = a.menu->items.at("view.compact");
  EXPECT_TRUE(compact->isChecked());
  compact->trigger();
  // The setting changes at once, but the mark is only compared after a frame.
  EXPECT_FALSE(a.settings.Compact);
  w.settle();
  EXPECT_FALSE(compact->isChecked());
  // Radio items of a submenu form one group.
  EXPECT_NE(a.menu->items.at("color.ext")->actionGroup(), nullptr);
  // A shared QActionGroup lets one color be checked at a time. A plain toggle such as view.compact
  // must stay outside, or it could affect other marks.
  EXPECT_EQ(a.menu->items.at("color.ext")->actionGroup(), a.menu->items.at("color.mono")->actionGroup());
  EXPECT_EQ(a.menu->items.at("view.compact")->actionGroup(), nullptr);
}

TEST(MenuBar, ClickRunsTheCommand) {
  Window w;
  w.ready();
  // A disabled QAction ignores trigger(), so tools.info needs a snapshot and a frame to become
  // enabled first.
  w.app->session.snap = w.app->session.baseSnap = testsupport::smallScan();
  w.settle();
  // Leaves an error standing, to show that running a command clears it.
  w.app->fail("old error");
  w.app->menu->items.at("tools.info")->trigger();
  EXPECT_TRUE(w.app->dlg.info);
  EXPECT_FALSE(w.app->errorMsg);
}

TEST(MenuBar, AltLetterOpensItsMenu) {
  Window w;
  w.ready();
  QApplication::setActiveWindow(&w.win());
  // Without an active window the Alt keys might not open a menu, so the test stops here if
  // activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.win(), 2000));
  for (auto [key, title] :
       {std::pair{Qt::Key_F, "&File"}, std::pair{Qt::Key_T, "&Tools"}, std::pair{Qt::Key_H, "&Help"}}) {
    QTest::keyClick(&w.win(), key, Qt::AltModifier);
    QMenu* m = top(w, title);
    (void)QTest::qWaitFor([&] { return m->isVisible(); }, 2000);
    EXPECT_TRUE(m->isVisible()) << title;
    QTest::keyClick(m, Qt::Key_Escape);        // closes the menu
    QTest::keyClick(&bar(w), Qt::Key_Escape);  // and leaves the bar's keyboard mode
    (void)QTest::qWaitFor([&] { return !m->isVisible(); }, 2000);
    // The popup may have taken the focus, so the window is made active again before the next
    // letter is sent.
    QApplication::setActiveWindow(&w.win());
    (void)QTest::qWaitForWindowActive(&w.win(), 2000);
  }
}

}  // namespace
}  // namespace ostrel::desktop
