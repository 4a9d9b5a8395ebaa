/*
 * Checks the command table and what its commands do to a window. kRows is the expected table: the
 * first tests compare newCommands with it field by field and work out from plain App fields which
 * commands are enabled. Later tests run commands through exec, key events and menus. Key presses
 * and picked menu entries take effect in a frame, so those tests call settle before they look at
 * the result. The last tests use Selecting, a window with a small scan and a chosen selection, for
 * commands that depend on selection, navigation or a running scan.
 */
#include "desktop/ui/commands.h"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/helppages.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/theme.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

// none is a command without a checked function, check has one, and radio has one with the radio
// flag set as well.
enum mark { none, check, radio };

// The shown keys and the firing keys are separate facts. item.open shows Enter but leaves it to
// other code (fires is false), while item.explorer both shows and fires Ctrl+Shift+E.
struct expectedRow {
  const char* id;
  const char* label;
  // The shortcut as text for the user; empty if there is none to show.
  const char* keys;
  // True if the shortcut also fires while a text box has the focus. Copy and Select All are false,
  // so the box keeps Ctrl+C and Ctrl+A for its own text.
  bool inText;
  bool fires;  // the shortcut handler fires the keys (not only shown)
  mark marked;
  // Names a rule of expectedEnabled. "-" means that the command has no enabled function and can
  // run in any state.
  const char* enabled;
};

// Every row of the table, as the user sees it.
const expectedRow kRows[] = {
    {"scan.folder", "Scan Folder…", "Ctrl+O", true, true, none, "idle"},
    {"scan.rescan", "Scan", "F5", true, true, none, "rescan"},
    {"scan.stop", "Stop Scan", "Esc", false, false, none, "scanning"},
    {"file.newWindow", "New Window", "Ctrl+N", true, true, none, "-"},
    {"file.openScan", "Open Saved Scan…", "", false, false, none, "idle"},
    {"file.saveScan", "Save Scan As…", "Ctrl+S", true, true, none, "hasScan"},
    {"item.open", "Open", "Enter", false, false, none, "itemsOnDisk"},
    {"item.explorer", "Show in File Manager", "Ctrl+Shift+E", false, true, none, "itemsOnDisk"},
    {"item.properties", "Properties", "Alt+Enter", false, true, none, "itemsOnDisk"},
    {"export.view", "Export Current View…", "Ctrl+E", true, true, none, "hasScan"},
    {"export.selection", "Export Selection…", "", false, false, none, "hasItems"},
    {"export.scan", "Export Entire Scan…", "", false, false, none, "hasScan"},
    {"export.ext", "Export Extension Summary…", "", false, false, none, "hasScan"},
    {"export.json", "Export Scan as JSON…", "", false, false, none, "hasScan"},
    {"file.exit", "Exit", "Alt+F4", false, false, none, "-"},
    {"edit.copy", "Copy", "Ctrl+C", false, true, none, "itemsOnDisk"},
    {"edit.cut", "Cut", "Ctrl+X", false, true, none, "mutableItems"},
    {"edit.copyPath", "Copy Full Path", "Ctrl+Alt+C", false, true, none, "hasItems"},
    {"edit.copyName", "Copy Name", "", false, false, none, "hasItems"},
    {"edit.copySize", "Copy Size", "", false, false, none, "hasItems"},
    {"edit.copyRows", "Copy Rows as Text", "Ctrl+Shift+C", false, true, none, "hasItems"},
    {"edit.selectAll", "Select All", "Ctrl+A", false, true, none, "hasScan"},
    {"edit.find", "Find", "Ctrl+F", true, true, none, "-"},
    {"edit.rename", "Rename…", "F2", false, true, none, "renameable"},
    {"edit.delete", "Delete", "Del", false, true, none, "mutableItems"},
    {"edit.deletePerm", "Delete Permanently…", "Shift+Del", false, true, none, "mutableItems"},
    {"item.reveal", "Reveal in Tree", "Ctrl+Shift+T", false, true, none, "singleItem"},
    {"item.treemap", "Focus in Treemap", "", false, false, none, "singleItem"},
    {"item.goInto", "Go Into Folder", "Ctrl+Enter", false, true, none, "singleItem"},
    {"item.searchHere", "Search in This Folder", "", false, false, none, "singleItem"},
    {"item.scanHere", "Scan This Folder", "", false, false, none, "idleOnDisk"},
    {"item.scanWindow", "Scan This Folder in New Window", "", false, false, none, "itemsOnDisk"},
    {"tree.expandAll", "Expand Subtree", "Shift+Right", false, false, none, "inTree"},
    {"tree.collapseSub", "Collapse Subtree", "Shift+Left", false, false, none, "inTree"},
    {"view.tree", "Tree View", "Ctrl+1", true, true, radio, "-"},
    {"view.files", "File View", "Ctrl+2", true, true, radio, "-"},
    {"view.ext", "Extensions", "Ctrl+3", true, true, radio, "-"},
    {"nav.back", "Back", "Alt+Left", true, true, none, "canBack"},
    {"nav.forward", "Forward", "Alt+Right", true, true, none, "canForward"},
    {"nav.up", "Up One Level", "Alt+Up", true, true, none, "canUp"},
    {"nav.location", "Edit Location", "Ctrl+L", true, true, none, "-"},
    {"nav.root", "Go to Scan Root", "Alt+Home", true, true, none, "canUp"},
    {"tree.expandLevel", "Expand One Level", "Ctrl+Shift+Right", false, true, none, "inTree"},
    {"tree.collapseLvl", "Collapse One Level", "Ctrl+Shift+Left", false, true, none, "inTree"},
    {"tree.collapseAll", "Collapse All", "Ctrl+Shift+Up", false, true, none, "inTree"},
    {"view.treemap", "Treemap", "Ctrl+T", true, true, check, "-"},
    {"view.types", "File Types Panel", "F8", true, true, check, "-"},
    {"view.maxTreemap", "Maximize Treemap", "Ctrl+Shift+M", true, true, check, "hasScan"},
    {"view.resetLayout", "Restore Default Layout", "", false, false, none, "-"},
    {"metric.logical", "Logical Size", "", false, false, radio, "-"},
    {"metric.allocated", "Allocated Size", "", false, false, radio, "-"},
    {"color.ext", "By Extension", "", false, false, radio, "-"},
    {"color.folder", "By Top-Level Folder", "", false, false, radio, "-"},
    {"color.mono", "Monochrome", "", false, false, radio, "-"},
    {"units.binary", "Binary (KiB, MiB, GiB)", "", false, false, radio, "-"},
    {"units.decimal", "Decimal (KB, MB, GB)", "", false, false, radio, "-"},
    {"zoom.in", "Larger Text", "Ctrl+=", true, true, none, "zoomIn"},
    {"zoom.out", "Smaller Text", "Ctrl+-", true, true, none, "zoomOut"},
    {"zoom.reset", "Default Text Size", "Ctrl+0", true, true, none, "-"},
    {"view.compact", "Compact Rows", "", false, false, check, "-"},
    {"theme.system", "Use System Setting", "", false, false, radio, "-"},
    {"theme.dark", "Dark", "", false, false, radio, "-"},
    {"theme.light", "Light", "", false, false, radio, "-"},
    {"tools.search", "Advanced Search…", "Ctrl+Shift+F", true, true, none, "hasScan"},
    {"tools.filter", "Show/Hide Filter…", "Ctrl+Shift+L", true, true, none, "hasScan"},
    {"tools.clearFilter", "Clear Filter", "", false, false, none, "filterActive"},
    {"tools.dups", "Find Duplicates", "", false, false, none, "hasScan"},
    {"tools.compare", "Compare with Saved Scan…", "", false, false, none, "hasScan"},
    {"tools.issues", "Scan Issues…", "", false, false, none, "hasErrors"},
    {"tools.info", "Scan Information…", "", false, false, none, "hasScan"},
    {"tools.basket", "Cleanup Basket…", "Ctrl+Shift+B", true, true, none, "-"},
    {"tools.insights", "Storage Insights…", "Ctrl+I", true, true, none, "hasScan"},
    {"tools.age", "File Age…", "", false, false, none, "hasScan"},
    {"tools.categories", "Storage Categories…", "", false, false, none, "hasScan"},
    {"tools.history", "Scan History…", "", false, false, none, "-"},
    {"export.report", "Report (HTML)…", "", false, false, none, "hasScan"},
    {"item.basketAdd", "Add to Cleanup Basket", "Ctrl+B", false, true, none, "itemsOnDisk"},
    {"item.basketRemove", "Remove from Cleanup Basket", "", false, false, none, "hasItems"},
    {"item.details", "Folder Details…", "", false, false, none, "singleItem"},
    {"item.refresh", "Refresh This Folder", "", false, false, none, "refresh"},
    {"item.skip", "Skip This Folder in Future Scans…", "", false, false, none, "singleItem"},
    {"view.mapMatches", "Highlight Matches in Treemap", "", false, false, check, "-"},
    {"opt.exclusions", "Skip During Scan…", "", false, false, none, "-"},
    {"opt.useExcl", "Apply Skip List", "", false, false, check, "-"},
    {"opt.scanAuto", "Automatic (direct MFT read when permitted)", "", false, false, radio, "-"},
    {"opt.scanEnum", "Directory Enumeration Only", "", false, false, radio, "-"},
    {"opt.admin", "Restart as Root", "", false, false, none, "admin"},
    {"opt.explorer", "Add “Analyze with Ostrel” to the File Manager", "", false, false, check, "-"},
    {"opt.showMeta", "Show NTFS Metadata Files", "", false, false, check, "-"},
    {"opt.confirm", "Confirm Before Moving to Trash", "", false, false, check, "-"},
    {"opt.history", "Remember Scans for Trends", "", false, false, check, "-"},
    {"help.keys", "Keyboard Shortcuts", "F1", true, true, none, "-"},
    {"help.syntax", "Search Syntax", "", false, false, none, "-"},
    {"help.cli", "Command Line", "", false, false, none, "-"},
    {"help.about", "About Ostrel", "", false, false, none, "-"},
};

// Commands whose label ends in "…": exactly those that open a dialog.
const std::set<std::string> kOpensDialog = {
    "scan.folder",      "file.openScan", "file.saveScan", "export.view",     "export.selection", "export.scan",
    "export.ext",       "export.json",   "edit.rename",   "edit.deletePerm", "tools.search",     "tools.filter",
    "tools.compare",    "tools.issues",  "tools.info",    "tools.basket",    "tools.insights",   "tools.age",
    "tools.categories", "tools.history", "export.report", "item.details",    "item.skip",        "opt.exclusions",
};

// Returns the ellipsis or an empty string instead of a bool, so a failed comparison prints both
// sides as text. Three plain dots do not count, as they are other bytes than the single character.
std::string endsWithEllipsis(const std::string& s) { return s.ends_with("…") ? "…" : ""; }

TEST(Commands, TableHoldsEveryRowAsTheUserSeesIt) {
  const commandTable t = newCommands();
  EXPECT_EQ(t.size(), std::size(kRows));
  // The check above ties the table to kRows. The fixed number also fails when a row is added to,
  // or dropped from, both of them.
  EXPECT_EQ(t.size(), 95u);
  std::set<std::string> seen;
  for (const expectedRow& r : kRows) {
    // With no ID listed twice and both sizes equal, finding each row in the table also proves that
    // the table has no further commands.
    EXPECT_TRUE(seen.insert(r.id).second) << "listed twice: " << r.id;
    auto it = t.find(r.id);
    // An ASSERT, because the lines below would dereference the end iterator.
    ASSERT_NE(it, t.end()) << r.id;
    const command& c = it->second;
    EXPECT_EQ(c.label, r.label) << r.id;
    EXPECT_EQ(c.keys, r.keys) << r.id;
    EXPECT_EQ(c.inText, r.inText) << r.id;
    // A key of 0 leaves the handler nothing to fire, even where a text is shown, as with Alt+F4
    // for file.exit.
    EXPECT_EQ(c.key != 0, r.fires) << r.id;
    EXPECT_EQ(bool(c.checked), r.marked != none) << r.id;
    EXPECT_EQ(c.radio, r.marked == radio) << r.id;
    EXPECT_EQ(bool(c.enabled), std::string(r.enabled) != "-") << r.id;
    EXPECT_TRUE(bool(c.run)) << r.id;
    // Works both ways: a label with the ellipsis must be listed in kOpensDialog, and a listed
    // command must have the ellipsis.
    EXPECT_EQ(endsWithEllipsis(c.label), kOpensDialog.contains(r.id) ? "…" : "") << r.id;
    // The part before the first dot, such as "view" for "view.files". A misspelt group would
    // otherwise go unseen if kRows had the same mistake.
    const std::string prefix = std::string(r.id).substr(0, std::string(r.id).find('.'));
    EXPECT_TRUE((std::set<std::string>{"scan", "file", "item", "export", "edit", "tree", "view", "nav", "metric",
                                       "color", "units", "zoom", "theme", "tools", "opt", "help"})
                    .contains(prefix))
        << r.id;
  }
}

// True if indexing a non-const Table with a string literal compiles. The expression is only
// checked by the compiler and does not run.
template <typename Table>
concept indexable = requires(Table& t) { t["edit.renam"]; };

TEST(Commands, AMisspelledIdAddsNothingToTheTable) {
  // A plain map would make an empty command of it.
  static_assert(indexable<std::map<std::string, command, std::less<>>>);
  // The table must not offer operator[], which in std::map inserts a default value for an absent
  // key. The check above shows that the concept can hold, so a false here means something.
  static_assert(!indexable<commandTable>);
  Window w;
  App& a = *w.app;
  a.session.snap = a.session.baseSnap = testsupport::smallScan();
  const size_t before = a.cmds.size();
  EXPECT_FALSE(a.can("edit.renam"));
  // Misspelt too, as the real ID is view.files. The view must stay on the tree and the table must
  // keep its size.
  a.exec("view.file");
  EXPECT_EQ(a.settings.View, viewMode::tree);
  EXPECT_EQ(a.cmds.size(), before);
  EXPECT_FALSE(a.cmds.contains("edit.renam"));
}

TEST(Commands, NoTwoShortcutsShareACombination) {
  const commandTable t = newCommands();
  // Pairs of modifiers and key, so Ctrl+T and Ctrl+Shift+T count as different.
  std::set<std::pair<int, int>> combos;
  for (const auto& [id, c] : t) {
    // Commands that fire nothing all have key 0 and would clash with each other. Keys that are
    // only shown are therefore not compared here.
    if (c.key == 0) continue;
    EXPECT_TRUE(combos.insert({int(c.mods.toInt()), c.key}).second) << id;
  }
}

// What each enabled column of the table means, from the App's own fields.
bool expectedEnabled(const std::string& kind, App& a) {
  const bool shown = a.session.snap != nullptr;
  // The zoom in use, which can differ from the stored number: a setting of 7 is out of range and
  // leaves both zoom commands enabled.
  const float z = zoomOf(a.settings.Zoom);
  if (kind == "-") return true;
  if (kind == "idle") return !a.session.scanning;
  if (kind == "rescan") return !a.session.scanning && !a.target.empty();
  if (kind == "scanning") return a.session.scanning;
  // Does not ask about scanning: during a rescan the earlier snapshot is still shown and can be
  // used.
  if (kind == "hasScan") return shown;
  if (kind == "inTree") return shown && a.settings.View == viewMode::tree;
  if (kind == "zoomIn") return z < 2;
  if (kind == "zoomOut") return z > 0.75f;
  if (kind == "hasErrors") return shown && a.session.snap->Errors != 0;
  // Restarting as root makes sense only for a window that is not root yet, and it must not break
  // off a running scan.
  if (kind == "admin") return !a.admin && !a.session.scanning;
  // Nothing can be selected without a table, nor navigated without a history.
  return false;
}

TEST(Commands, EnabledPredicatesFollowTheAppState) {
  // One app state to try with the whole table. The fields are independent, so a state can combine
  // a shown scan with a running one, as a rescan does.
  struct state {
    const char* name;
    bool snap, saved, scanning, admin;
    const char* target;
    float zoom;
    // Cast to viewMode: 0 is the tree and 2 the Extensions view.
    int64_t view;
    uint64_t errors;
  };
  const state states[] = {
      {"nothing yet", false, false, false, false, "", 1, 0, 0},
      {"a target, no scan", false, false, false, false, "/srv", 1, 0, 0},
      {"first scan", false, false, true, false, "/srv", 1, 0, 0},
      {"a live scan", true, false, false, false, "/srv", 1, 0, 0},
      {"a live scan with errors", true, false, false, false, "/srv", 1, 1, 3},
      {"rescanning", true, false, true, false, "/srv", 1, 0, 0},
      {"a saved scan", true, true, false, false, "/srv", 2, 2, 0},
      {"root", true, false, false, true, "/srv", 0.75f, 0, 0},
      {"zoom out of range", true, false, false, false, "  ", 7, 0, 0},
  };
  for (const state& s : states) {
    // A new window for each state, so nothing set for one state carries over to the next.
    Window w;
    App& a = *w.app;
    if (s.snap) {
      a.session.snap = a.session.baseSnap =
          testsupport::smallScan([&](index::Snapshot& snap) { snap.Errors = s.errors; });
    }
    // A source is what tells a saved scan from a live one.
    if (s.saved) a.session.source = "/tmp/home.ostrel";
    a.session.scanning = s.scanning;
    a.admin = s.admin;
    a.target = s.target;
    a.settings.Zoom = s.zoom;
    a.settings.View = viewMode(s.view);
    for (const expectedRow& r : kRows) {
      std::string kind = r.enabled;
      bool want = expectedEnabled(kind, a);
      if (kind == "rescan") {
        // A target of blanks counts as no target. "  " is not empty, so the plain rule would allow
        // a rescan, but find_first_not_of finds nothing in it and the command must be off.
        want = !a.session.scanning && std::string(s.target).find_first_not_of(' ') != std::string::npos;
      }
      EXPECT_EQ(a.can(r.id), want) << s.name << ": " << r.id;
    }
  }
}

TEST(Commands, SharedPredicatesInEveryView) {
  Window w;
  App& a = *w.app;
  EXPECT_FALSE(hasScan(a));
  EXPECT_FALSE(liveScan(a));
  EXPECT_FALSE(inTree(a));
  // idle is true with no scan at all; it asks only whether one is running.
  EXPECT_TRUE(idle(a));
  a.session.snap = a.session.baseSnap = testsupport::smallScan();
  // Only inTree changes with the view. The selection predicates stay false in all three views.
  for (int64_t view : {0, 1, 2}) {
    a.settings.View = viewMode(view);
    EXPECT_TRUE(hasScan(a));
    EXPECT_EQ(inTree(a), view == 0);
    EXPECT_FALSE(hasItems(a)) << view;  // nothing selected
    EXPECT_FALSE(singleItem(a)) << view;
    EXPECT_FALSE(itemsOnDisk(a)) << view;
  }
  EXPECT_TRUE(liveScan(a));
  // The same snapshot turns from live to saved just by getting a source.
  a.session.source = "/x/home.ostrel";
  EXPECT_FALSE(liveScan(a));
  a.session.scanning = true;
  EXPECT_FALSE(idle(a));
}

TEST(Commands, ExecRefusesADisabledCommandAndKeepsTheError) {
  Window w;
  App& a = *w.app;
  // Leaves an error on show, which a refused command must not wipe: the user would lose the text
  // without anything having been done.
  a.fail("cannot read {}", "/x");
  a.exec("tools.info");  // disabled without a scan
  EXPECT_FALSE(a.dlg.info);
  EXPECT_TRUE(a.errorMsg);
  EXPECT_EQ(a.message, "cannot read /x");
  // An unknown ID is treated like a disabled command: nothing is run and the error stays.
  a.exec("no.such.command");
  EXPECT_TRUE(a.errorMsg);
  a.session.snap = a.session.baseSnap = testsupport::smallScan();
  // Enabled now, so it runs, and the old error goes together with its text.
  a.exec("tools.info");
  EXPECT_TRUE(a.dlg.info);
  EXPECT_FALSE(a.errorMsg);
  EXPECT_TRUE(a.message.empty());
  // A plain notice stays.
  a.notify("hello");
  // Running a command clears an error but not a notice, so "hello" survives the opening of the
  // help page.
  a.exec("help.about");
  EXPECT_EQ(a.message, "hello");
  EXPECT_EQ(a.dlg.help, helpAbout);
  EXPECT_FALSE(a.can("no.such.command"));
}

TEST(Commands, SettingCommandsAndTheirMarks) {
  Window w;
  App& a = *w.app;
  struct Case {
    const char* id;
    std::function<bool(const prefs&)> after;
  };
  // The order matters, as all cases share one window. units.binary starts from Decimal and
  // metric.logical from allocated, so a command that did nothing would fail. The toggles run once
  // each: opt.showMeta must turn its setting on, the other four must turn theirs off.
  const Case cases[] = {
      {"color.folder", [](const prefs& p) { return p.TreemapColors == "Folder"; }},
      {"color.mono", [](const prefs& p) { return p.TreemapColors == "Mono"; }},
      {"units.decimal", [](const prefs& p) { return p.Units == "Decimal"; }},
      {"units.binary", [](const prefs& p) { return p.Units == "Binary"; }},
      {"opt.scanEnum", [](const prefs& p) { return p.ScanMode == scanMode::enumerate; }},
      {"opt.scanAuto", [](const prefs& p) { return p.ScanMode == scanMode::automatic; }},
      {"metric.allocated", [](const prefs& p) { return p.Metric == sizeMetric::allocated; }},
      {"metric.logical", [](const prefs& p) { return p.Metric == sizeMetric::logical; }},
      {"theme.dark", [](const prefs& p) { return p.Theme == themeMode::dark; }},
      {"theme.light", [](const prefs& p) { return p.Theme == themeMode::light; }},
      {"view.compact", [](const prefs& p) { return !p.Compact; }},
      {"opt.useExcl", [](const prefs& p) { return !p.UseExclusions; }},
      {"opt.confirm", [](const prefs& p) { return !p.ConfirmRecycle; }},
      {"view.mapMatches", [](const prefs& p) { return !p.MapMatches; }},
      {"opt.showMeta", [](const prefs& p) { return p.ShowMetadata; }},
  };
  for (const Case& c : cases) {
    a.exec(c.id);
    EXPECT_TRUE(c.after(a.settings)) << c.id;
    const command& cmd = a.cmds.at(c.id);
    // Only a radio command must be marked after it has run. A toggle such as view.compact was just
    // switched off, so its mark is rightly gone.
    if (cmd.radio) {
      EXPECT_TRUE(cmd.checked(a)) << c.id;
    }
  }
  // A metric name that is not known must count as logical size, so that the radio group is not
  // left without a mark.
  a.settings.Metric = decodePrefs(R"({"Metric": "Something"})")->Metric;
  EXPECT_TRUE(a.cmds.at("metric.logical").checked(a));
  EXPECT_FALSE(a.cmds.at("metric.allocated").checked(a));
}

TEST(Commands, TreemapToggles) {
  Window w;
  App& a = *w.app;
  a.session.snap = a.session.baseSnap = testsupport::smallScan();
  // Set directly, so that the toggle starts from a maximised treemap and has both states to undo.
  a.tm.maximized = true;
  a.exec("view.treemap");  // hides, and always leaves the maximised state
  EXPECT_FALSE(a.settings.ShowTreemap);
  EXPECT_FALSE(a.tm.maximized);
  // Maximising a hidden treemap must also show it. The second run ends only the maximised state
  // and leaves the treemap visible.
  a.exec("view.maxTreemap");
  EXPECT_TRUE(a.tm.maximized);
  EXPECT_TRUE(a.settings.ShowTreemap);
  a.exec("view.maxTreemap");
  EXPECT_FALSE(a.tm.maximized);
  EXPECT_TRUE(a.settings.ShowTreemap);
}

TEST(Commands, ZoomStepsAndLimits) {
  struct Case {
    float from;
    const char* id;
    float to;
    bool enabledAfter;
  };
  // The step is 0.1 and the limits are 0.75 and 2. From 0.8 a step down would give 0.7 and is held
  // at 0.75, where the command turns itself off. A start outside the range counts as 1, so 7
  // becomes 1.1 and 0.5 becomes 0.9.
  const Case cases[] = {
      {1, "zoom.in", 1.1f, true},    {1, "zoom.out", 0.9f, true}, {0.8f, "zoom.out", 0.75f, false},
      {1.9f, "zoom.in", 2, false},   {7, "zoom.in", 1.1f, true},  {0.5f, "zoom.out", 0.9f, true},
      {1.5f, "zoom.reset", 1, true},
  };
  for (const Case& c : cases) {
    Window w;
    App& a = *w.app;
    a.settings.Zoom = c.from;
    a.exec(c.id);
    // Compared with a tolerance, because steps of 0.1 are not exact in a float.
    EXPECT_FLOAT_EQ(a.settings.Zoom, c.to) << c.from << " " << c.id;
    EXPECT_EQ(a.can(c.id), c.enabledAfter) << c.from << " " << c.id;
  }
  Window w;
  // The limits also hold for a stored setting that no step has led to.
  w.app->settings.Zoom = 2;
  EXPECT_FALSE(w.app->can("zoom.in"));
  w.app->settings.Zoom = 0.75f;
  EXPECT_FALSE(w.app->can("zoom.out"));
}

TEST(Commands, ViewCommandsAndTheTypesPanel) {
  Window w;
  App& a = *w.app;
  a.exec("view.files");
  EXPECT_EQ(a.settings.View, viewMode::files);
  EXPECT_TRUE(a.cmds.at("view.files").checked(a));
  EXPECT_FALSE(a.cmds.at("view.tree").checked(a));
  // Opening the types panel from another view goes to the tree; closing it stays.
  a.settings.ShowTypes = false;
  a.exec("view.types");
  EXPECT_TRUE(a.settings.ShowTypes);
  EXPECT_EQ(a.settings.View, viewMode::tree);
  // Starts from the other side: the panel is open and the view is not the tree, so the same
  // command now closes it.
  a.exec("view.ext");
  a.exec("view.types");
  EXPECT_FALSE(a.settings.ShowTypes);
  EXPECT_EQ(a.settings.View, viewMode::ext);
}

TEST(Commands, RestoreDefaultLayoutKeepsEverythingElse) {
  Window w;
  App& a = *w.app;
  // A reference to the live settings, so the checks below see what the command changed.
  prefs& p = a.settings;
  // Moved away from the defaults first, so that a field the reset forgets would differ from d
  // below.
  p.ShowTreemap = false;
  p.TreemapPct = 30;
  p.ShowInfo = false;
  p.Zoom = 1.5f;
  p.ShowTypes = false;
  p.TypesPct = 50;
  p.TreeHidden.clear();
  p.FileColumns.Order = std::vector<std::string>{"Name"};
  p.View = viewMode::ext;
  p.Theme = themeMode::dark;
  p.Units = "Decimal";
  p.FileSort = {"Name", false};
  a.tm.maximized = true;
  a.exec("view.resetLayout");
  const prefs d = defaultPrefs();
  EXPECT_EQ(p.ShowTreemap, d.ShowTreemap);
  EXPECT_EQ(p.TreemapPct, d.TreemapPct);
  EXPECT_EQ(p.ShowInfo, d.ShowInfo);
  EXPECT_EQ(p.Zoom, d.Zoom);
  EXPECT_EQ(p.ShowTypes, d.ShowTypes);
  EXPECT_EQ(p.TypesPct, d.TypesPct);
  EXPECT_EQ(p.TreeHidden, d.TreeHidden);
  EXPECT_EQ(p.FileColumns, d.FileColumns);
  EXPECT_FALSE(a.tm.maximized);
  // From here on the values are the ones set above: view, theme, units and sort order must survive
  // the reset.
  EXPECT_EQ(p.View, viewMode::ext);
  EXPECT_EQ(p.Theme, themeMode::dark);
  EXPECT_EQ(p.Units, "Decimal");
  EXPECT_EQ(p.FileSort, (sortOrder{"Name", false}));
}

TEST(Commands, EveryCommandHasItsHandler) {
  for (const auto& [id, c] : newCommands()) EXPECT_TRUE(bool(c.run)) << id;
  Window w;
  App& a = *w.app;
  a.session.snap = a.session.baseSnap = testsupport::smallScan();
  // A handler that is present could still do nothing, so this one is also run and its effect
  // checked.
  a.exec("tools.basket");
  EXPECT_TRUE(a.basket.open) << "the basket is built: its command opens it";
}

TEST(Commands, ExitClosesTheWindow) {
  Window w;
  // Run by its ID, since the handler does not fire Alt+F4; the table only shows it.
  w.app->exec("file.exit");
  EXPECT_TRUE(w.app->closed);
}

// Real key events through the window reach the commands once per frame.
TEST(Commands, ShortcutsFireThroughTheFrame) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::function<bool(App&)> fired;
  };
  // Each case gets its own window, so the order is free here. The zoom bounds 1.05 and 0.95 lie
  // halfway to the results of one step from 1, which are 1.1 and 0.9, so rounding cannot decide
  // the test.
  const Case cases[] = {
      {Qt::Key_F1, Qt::NoModifier, [](App& a) { return a.dlg.help == helpKeys; }},
      {Qt::Key_2, Qt::ControlModifier, [](App& a) { return a.settings.View == viewMode::files; }},
      {Qt::Key_Equal, Qt::ControlModifier, [](App& a) { return a.settings.Zoom > 1.05f; }},
      {Qt::Key_Minus, Qt::ControlModifier, [](App& a) { return a.settings.Zoom < 0.95f; }},
      {Qt::Key_T, Qt::ControlModifier, [](App& a) { return !a.settings.ShowTreemap; }},
      {Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, [](App& a) { return a.tm.maximized; }},
      {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, [](App& a) { return a.dlg.search.open; }},
      {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, [](App& a) { return a.dlg.filter.open; }},
      {Qt::Key_F8, Qt::NoModifier, [](App& a) { return !a.settings.ShowTypes; }},
  };
  for (const Case& c : cases) {
    Window w;
    // The treemap, search and filter shortcuts among the cases need a scan; without one their
    // commands are disabled and the keys would do nothing.
    w.app->session.snap = w.app->session.baseSnap = testsupport::smallScan();
    w.settle();
    QTest::keyClick(&w.win(), c.key, c.mods);
    w.settle();
    EXPECT_TRUE(c.fired(*w.app)) << QKeySequence(c.key | c.mods).toString().toStdString();
  }
}

TEST(Commands, ExactCombinationsOnly) {
  Window w;
  w.app->session.snap = w.app->session.baseSnap = testsupport::smallScan();
  w.settle();
  // Ctrl+Shift+1 is not Ctrl+1, and Alt+F1 is not F1.
  w.app->settings.View = viewMode::ext;
  // The view was set to Extensions first, so a Ctrl+1 that fired by mistake would show as a change
  // to the tree.
  QTest::keyClick(&w.win(), Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&w.win(), Qt::Key_F1, Qt::AltModifier);
  w.settle();
  EXPECT_EQ(w.app->settings.View, viewMode::ext);
  EXPECT_EQ(w.app->dlg.help, helpNone);
}

TEST(Commands, TypingInTheSearchBoxKeepsItsKeys) {
  Window w;
  w.app->session.snap = w.app->session.baseSnap = testsupport::smallScan();
  w.settle();
  // A stand-in for the search box in its slot.
  auto* box = new QLineEdit(w.win().widget("search"));
  box->show();
  box->setFocus();
  // Qt gives the keyboard focus only to a widget in the active window, so the window is activated
  // before the wait for the focus.
  QApplication::setActiveWindow(&w.win());
  (void)QTest::qWaitFor([&] { return box->hasFocus(); }, 2000);
  // Without the focus in the box, the checks below would say nothing about typing, so the test
  // stops here.
  ASSERT_TRUE(typing(*w.app));
  // Ctrl+T is not for text boxes but fires; Ctrl+C and Ctrl+A stay with the box.
  box->setText("abc");
  // Select All has inText false, so the key reaches the box, which selects its own text.
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(box->selectedText(), "abc");
  // The view commands have inText true and fire although the key goes to the box. The scan needs
  // no selection for this, and the box's text is not involved.
  QTest::keyClick(box, Qt::Key_3, Qt::ControlModifier);
  w.settle();
  EXPECT_EQ(w.app->settings.View, viewMode::ext);
  QTest::keyClick(box, Qt::Key_F1);
  w.settle();
  EXPECT_EQ(w.app->dlg.help, helpKeys);
}

TEST(Commands, ShortcutsDoNothingWhileADialogIsOpen) {
  Window w;
  w.app->session.snap = w.app->session.baseSnap = testsupport::smallScan();
  // With the Scan Information dialog open, both keys below must be ignored, although their
  // commands have no enabled condition that could stop them.
  w.app->dlg.info = true;
  w.settle();
  QTest::keyClick(&w.win(), Qt::Key_2, Qt::ControlModifier);
  QTest::keyClick(&w.win(), Qt::Key_F1);
  w.settle();
  EXPECT_EQ(w.app->settings.View, viewMode::tree);
  EXPECT_EQ(w.app->dlg.help, helpNone);
}

TEST(Commands, DisabledShortcutDoesNothingAndKeepsTheError) {
  Window w;  // no scan: Advanced Search is disabled
  w.settle();
  w.app->fail("broken");
  // The refused shortcut must not touch the error, just as exec leaves it for a disabled command.
  QTest::keyClick(&w.win(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  w.settle();
  EXPECT_FALSE(w.app->dlg.search.open);
  EXPECT_TRUE(w.app->errorMsg);
  // Help can run in any state, so this key press does run a command, and the error is cleared.
  QTest::keyClick(&w.win(), Qt::Key_F1);
  w.settle();
  EXPECT_FALSE(w.app->errorMsg);
}

// Turns a menu into a list that can be compared at once: "-" for a separator, the title in
// brackets for a submenu, and otherwise the text of the entry, with the tab and keys if it has
// them.
std::vector<std::string> menuTexts(const QMenu& m) {
  std::vector<std::string> out;
  for (QAction* a : m.actions()) {
    if (a->isSeparator()) {
      out.emplace_back("-");
    } else if (a->menu() != nullptr) {
      out.push_back("[" + a->text().toStdString() + "]");
    } else {
      out.push_back(a->text().toStdString());
    }
  }
  return out;
}

TEST(Commands, ContextItemsSeparatorsAndVisibility) {
  Window w;
  App& a = *w.app;
  a.session.snap = a.session.baseSnap = testsupport::smallScan();
  {
    QMenu m;
    // Separators at both ends must go, and a run of them between two entries must shrink to one:
    // seven IDs leave three lines.
    const std::string_view ids[] = {"-", "-", "tools.info", "-", "-", "help.keys", "-"};
    contextItems(a, m, ids);
    // Qt menus set the part after a tab apart as the shortcut. Scan Information has no keys, so it
    // has no tab.
    EXPECT_EQ(menuTexts(m), (std::vector<std::string>{"Scan Information…", "-", "Keyboard Shortcuts\tF1"}));
  }
  {
    // Invisible entries leave no menu, and no "More".
    a.settings.View = viewMode::tree;  // "item.reveal" is not offered in the tree
    QMenu m;
    // Nothing is selected, so rename and the basket entry are not offered either, and the unknown
    // ID is passed over without an error.
    const std::string_view ids[] = {"item.reveal", "-", "edit.rename", "item.basketRemove", "no.such"};
    contextItems(a, m, ids);
    EXPECT_TRUE(m.actions().isEmpty());
    // The separator before "More" depends on the submenu having entries, so with none of them
    // visible the menu stays untouched.
    moreItems(a, m, ids);
    EXPECT_TRUE(m.actions().isEmpty());
  }
  {
    QMenu m;
    const std::string_view ids[] = {"color.ext", "color.mono", "tools.clearFilter"};
    moreItems(a, m, ids);
    // The separator and the "More" submenu; the three commands themselves sit one level down.
    ASSERT_EQ(m.actions().size(), 2);
    EXPECT_TRUE(m.actions()[0]->isSeparator());
    QMenu* more = m.actions()[1]->menu();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(m.actions()[1]->text(), "More");
    ASSERT_EQ(more->actions().size(), 3);
    EXPECT_TRUE(more->actions()[0]->isChecked());  // a check item, with no radio group
    EXPECT_FALSE(more->actions()[1]->isChecked());
    // Disabled but not hidden: with no active filter the entry keeps its place in the menu.
    EXPECT_FALSE(more->actions()[2]->isEnabled());
    // Picking an entry runs it after the frame.
    more->actions()[1]->trigger();
    EXPECT_EQ(a.settings.TreemapColors, "Extension");
    w.settle();
    EXPECT_EQ(a.settings.TreemapColors, "Mono");
  }
}

TEST(Commands, ShortcutHelpFromTheTable) {
  Window w;
  const auto sections = shortcutHelp(*w.app);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "");
  EXPECT_FALSE(sections[0].stacked);
  ASSERT_EQ(sections[0].rows.size(), 44u);
  for (size_t i = 0; i < sections[0].rows.size(); ++i) {
    // The rows follow the order of shortcutHelpIds, so index i names the same command in both
    // lists.
    const std::string_view id = shortcutHelpIds()[i];
    ASSERT_TRUE(w.app->cmds.contains(id)) << id;
    EXPECT_FALSE(sections[0].rows[i].term.empty()) << id;
    // The description is the label without its ellipsis: "Advanced Search…" is listed as "Advanced
    // Search".
    EXPECT_FALSE(sections[0].rows[i].desc.ends_with("…")) << id;
  }
  EXPECT_EQ(sections[0].rows[1].term, "Ctrl+Shift+F");
  EXPECT_EQ(sections[0].rows[1].desc, "Advanced Search");
  EXPECT_EQ(sections[1].title, "Tree View and mouse");
  EXPECT_EQ(sections[1].rows.size(), 7u);
}

}  // namespace
}  // namespace ostrel::desktop

#include "../snapshots.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;

// A live or saved scan of /r: a folder "a" holding "f", and a file "b".
struct Selecting : Window {
  // An empty source gives a live scan, a path gives a saved one.
  explicit Selecting(const std::string& source = "") {
    ready();
    testsupport::builtTree t = testsupport::buildTree("/r", {"a/", "a/f", "b"});
    at = t.at;
    // Takes the snapshot out of t, whose map of IDs was copied just before.
    app->setPreparedBase(std::make_shared<index::Snapshot>(std::move(t.snap)), source, {}, false, nullptr);
    // Opened and rebuilt so that a/f gets a row of its own; select looks up the row of the entry
    // to place the cursor.
    app->tree.open[at["a"]] = true;
    app->tree.rebuild();
    settle();
  }
  // Selects exactly these paths and puts the cursor on the last one. An empty list leaves nothing
  // selected.
  void select(const std::vector<std::string>& paths) {
    app->tree.sel.clear();
    ID last = NoID;
    for (const std::string& p : paths) {
      // at throws for a path that is not in the scan, so a misspelt path ends the test instead of
      // selecting a wrong entry.
      app->tree.sel.insert(at.at(p));
      last = at.at(p);
    }
    // NoID means that the list was empty; the cursor then gets -1, which is no row.
    app->tree.cursor = last == NoID ? -1 : app->tree.indexOf(last);
    app->invalidateSelections();
  }
  bool visible(const char* id) {
    const command& c = app->cmds.at(id);
    // A command without a visible function is offered in any state, so the empty function must be
    // tested before the call.
    return !c.visible || c.visible(*app);
  }
  std::map<std::string, ID> at;
};

TEST(Commands, SelectionPredicatesAndWhatTheMenusOffer) {
  struct Case {
    const char* name;
    std::vector<std::string> sel;
    int64_t view;
    bool saved;
    // The expected answers of hasItems, singleItem, itemsOnDisk and mutableCached, in this order.
    bool items, single, onDisk, mut;
    bool goInto, scanHere;  // offered in context menus
  };
  // Three cases set the limits. The root is on disk but not mutable, so it cannot be renamed or
  // cut. In the Extensions view the selected b does not count as an item at all. A saved scan has
  // items but none on disk, so only commands such as copying the path remain.
  const Case cases[] = {
      {"a file", {"b"}, 0, false, true, true, true, true, false, false},
      {"a folder", {"a"}, 0, false, true, true, true, true, true, true},
      {"the root", {""}, 0, false, true, true, true, false, true, false},
      {"two entries", {"a", "b"}, 0, false, true, false, true, true, false, false},
      {"nothing", {}, 0, false, false, false, false, false, false, false},
      {"the Extensions view", {"b"}, 2, false, false, false, false, false, false, false},
      {"a saved scan", {"b"}, 0, true, true, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    Selecting w(c.saved ? "/tmp/r.ostrel" : "");
    App& a = *w.app;
    a.settings.View = viewMode(c.view);
    w.select(c.sel);
    EXPECT_EQ(hasItems(a), c.items) << c.name;
    EXPECT_EQ(singleItem(a), c.single) << c.name;
    EXPECT_EQ(itemsOnDisk(a), c.onDisk) << c.name;
    EXPECT_EQ(mutableCached(a), c.mut) << c.name;
    // Renaming needs all three: two selected entries fail on single, the root on mut, a saved scan
    // on onDisk.
    EXPECT_EQ(a.can("edit.rename"), c.single && c.onDisk && c.mut) << c.name;
    EXPECT_EQ(a.can("edit.cut"), c.onDisk && c.mut) << c.name;
    EXPECT_EQ(a.can("edit.copyPath"), c.items) << c.name;
    EXPECT_EQ(a.can("item.reveal"), c.single) << c.name;
    EXPECT_EQ(a.can("item.scanHere"), c.onDisk) << c.name;
    EXPECT_EQ(w.visible("item.goInto"), c.goInto) << c.name;
    // Narrower than the enabled rule above. For the file b and for the root the command can run,
    // but the menu offers it only for a folder below the root.
    EXPECT_EQ(w.visible("item.scanHere"), c.scanHere) << c.name;
    EXPECT_EQ(w.visible("edit.delete"), c.mut) << c.name;
    // Depends on the scan alone, so it is offered even with nothing selected, although the command
    // is disabled then.
    EXPECT_EQ(w.visible("item.basketAdd"), !c.saved) << c.name;
    EXPECT_EQ(w.visible("item.reveal"), c.view != 0) << c.name;  // the tree shows it already
  }
}

TEST(Commands, RenameOpensForTheCurrentEntryAndRefusesTheRoot) {
  Selecting w;
  w.select({"a/f"});
  QTest::keyClick(&w.win(), Qt::Key_F2);
  w.settle();
  const renameDialog& d = w.app->dlg.rename;
  EXPECT_TRUE(d.open);
  // The dialog takes its entry from the selection and starts with the present name, without the
  // path.
  EXPECT_EQ(d.id, w.at["a/f"]);
  EXPECT_EQ(d.name, "f");
  EXPECT_TRUE(d.err.empty());
  // The root is blocked: the command is disabled, and opening says why.
  w.app->dlg.rename.open = false;
  w.select({""});
  EXPECT_FALSE(w.app->can("edit.rename"));
  // Called past the disabled command to reach the refusal that the function itself gives.
  beginRename(*w.app);
  EXPECT_FALSE(w.app->dlg.rename.open);
  EXPECT_EQ(w.app->message, "Ostrel does not rename the scan root.");
  EXPECT_TRUE(w.app->errorMsg);
}

TEST(Commands, NavigationThroughItsShortcuts) {
  Selecting w;
  App& a = *w.app;
  // At the start the location is the root and nothing has been visited, so neither Back nor Up has
  // anywhere to go.
  EXPECT_FALSE(a.can("nav.back"));
  EXPECT_FALSE(a.can("nav.up"));
  w.select({"a"});
  QTest::keyClick(&w.win(), Qt::Key_Return, Qt::ControlModifier);  // Go Into Folder
  w.settle();
  EXPECT_EQ(a.browse.location, w.at["a"]);
  EXPECT_TRUE(a.can("nav.back"));
  EXPECT_TRUE(a.can("nav.root"));
  QTest::keyClick(&w.win(), Qt::Key_Left, Qt::AltModifier);
  w.settle();
  // 0 is the ID of the root, where the window was before it went into a.
  EXPECT_EQ(a.browse.location, 0u);
  EXPECT_TRUE(a.can("nav.forward"));
  QTest::keyClick(&w.win(), Qt::Key_Right, Qt::AltModifier);
  w.settle();
  EXPECT_EQ(a.browse.location, w.at["a"]);
  // Leaves a by another way than Back. At the root again, Up must be disabled.
  QTest::keyClick(&w.win(), Qt::Key_Home, Qt::AltModifier);
  w.settle();
  EXPECT_EQ(a.browse.location, 0u);
  EXPECT_FALSE(a.can("nav.up"));
}

TEST(Commands, ScanCommandsStartAndStopTheScan) {
  Selecting w;
  App& a = *w.app;
  std::atomic<bool> release{false};
  std::string scanned;
  // Replaces the scanner with one that blocks until it is cancelled, so the test can look at the
  // commands while a scan is running.
  a.runScan = [&](const base::Cancel& c, const std::string& p, scan::Progress*,
                  scan::Options) -> base::Result<index::Snapshot> {
    // exec returns while this function still blocks, so it runs on another thread. The test reads
    // scanned only after scanning has turned false.
    scanned = p;
    while (!release && !c.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::unexpected(base::Cancelled());
  };
  a.exec("scan.rescan");
  EXPECT_TRUE(a.session.scanning);
  EXPECT_FALSE(a.can("scan.rescan"));
  EXPECT_FALSE(a.can("scan.folder"));
  EXPECT_TRUE(a.can("scan.stop"));
  // Only asks the scan to stop. Its end comes in later through the event loop, hence the wait of
  // up to five seconds.
  a.exec("scan.stop");
  (void)QTest::qWaitFor([&] { return !a.session.scanning; }, 5000);
  EXPECT_FALSE(a.session.scanning);
  // The rescan took the root of the scan on show as its target.
  EXPECT_EQ(scanned, "/r");
  EXPECT_EQ(a.message, "Scan stopped. The previous results are unchanged.");
}

}  // namespace
}  // namespace ostrel::desktop
