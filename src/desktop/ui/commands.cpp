/*
 * Builds the table of commands by id and routes key presses and menu picks through it. rows()
 * states the label, key text and predicates of the commands, and fromRow turns the key text into a
 * key with modifiers. takeShortcut only claims a press and queues it in app.pressedKeys; shortcuts
 * later empties the queue and runs the matches. Menu picks are posted, and both ways end in
 * App::exec, which tests the enabled predicate before it runs the command. The predicates read the
 * App at the time of the call, so the table needs no rebuild when the state changes.
 */
#include "desktop/ui/commands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <cmath>
#include <type_traits>

#include "desktop/helppages.h"
#include "desktop/ui/app.h"
#include "desktop/ui/basket.h"
#include "desktop/ui/compare.h"
#include "desktop/ui/delete.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/refresh.h"
#include "desktop/ui/insights.h"
#include "desktop/ui/itemcommands.h"
#include "desktop/ui/exports.h"
#include "desktop/ui/history.h"
#include "desktop/ui/report.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {

namespace {

using pred = std::function<bool(App&)>;
using handler = std::function<void(App&)>;

// The modifiers that count in a match. Qt also sets KeypadModifier for keys on the number pad;
// without this mask, Ctrl with the keypad's Enter would not equal the Ctrl+Enter of item.goInto.
constexpr Qt::KeyboardModifiers kModifierKeys =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The two Enter keys are one key to the table.
int unifiedKey(int key) { return key == Qt::Key_Enter ? Qt::Key_Return : key; }

// One entry as rows() writes it. Designated initializers must follow the order of the members, so
// moving a member here breaks rows(). An empty visible or enabled counts as true, and an empty
// checked gives a menu entry without a check mark.
struct row {
  std::string_view id = {}, label = {}, keys = {};
  bool inText = false;
  bool shownOnly = false;  // the keys text has no key of ours: another part of the window handles it
  pred visible = {}, enabled = {}, checked = {};
  bool radio = false;
  handler run = {};
};

// Takes the row by value so that its predicates can be moved into the command. shownOnly is used
// up here: such a command keeps its key text for the shortcut help but gets no key, so commandFor
// cannot find it.
command fromRow(row r) {
  command c;
  c.label = r.label;
  c.keys = r.keys;
  c.inText = r.inText;
  c.visible = std::move(r.visible);
  c.enabled = std::move(r.enabled);
  c.checked = std::move(r.checked);
  c.radio = r.radio;
  c.run = std::move(r.run);
  if (!r.keys.empty() && !r.shownOnly) {
    const QKeySequence seq = QKeySequence::fromString(QString::fromUtf8(r.keys.data(), qsizetype(r.keys.size())),
                                                      QKeySequence::PortableText);
    // Presses are compared one at a time, so only a single stroke can be matched; a text of
    // several strokes leaves the key unset. Ctrl+Shift+E is stored as the Control and Shift
    // modifiers with Key_E.
    if (seq.count() == 1) {
      c.mods = seq[0].keyboardModifiers();
      // The portable text "Enter" is read as Key_Enter and stored as Key_Return. Pressed keys go
      // through the same function, so Alt+Enter works from either Enter key.
      c.key = unifiedKey(seq[0].key());
    }
  }
  return c;
}

// b is asked only if a holds, so a precondition or the cheaper test belongs first. Both are kept
// by value inside the new predicate, which lets results be nested, as edit.rename does with
// mutableItems.
pred both(pred a, pred b) {
  return [a = std::move(a), b = std::move(b)](App& app) { return a(app) && b(app); };
}

// type_identity_t keeps value out of the template deduction. T comes from the field alone, so a
// literal such as "Decimal" is converted to the field's std::string instead of clashing with it.
template <typename T>
pred setting(T prefs::*field, std::type_identity_t<T> value) {
  return [field, value = std::move(value)](App& app) { return app.settings.*field == value; };
}

// Serves a choice that must also show as checked when the stored text is empty or unknown:
// units.binary is checked for anything but "Decimal".
pred settingNot(std::string prefs::*field, std::string value) {
  return [field, value = std::move(value)](App& app) { return app.settings.*field != value; };
}

template <typename T>
handler set(T prefs::*field, std::type_identity_t<T> value) {
  return [field, value = std::move(value)](App& app) { app.settings.*field = value; };
}

pred flag(bool prefs::*field) {
  return [field](App& app) { return app.settings.*field; };
}

handler toggle(bool prefs::*field) {
  return [field](App& app) { app.settings.*field = !(app.settings.*field); };
}

// Setting the page is all it takes to open the help: modalOpen treats a page other than helpNone
// as an open dialog and holds back the shortcuts.
handler helpAt(int page) {
  return [page](App& app) { app.dlg.help = page; };
}

// Needs exactly one selected entry and a folder as the current one. Id 0 is the scan root, which
// notRoot turns away, so item.scanHere and item.skip are not shown for it.
bool selectedFolderOnly(App& app, bool notRoot) {
  if (!singleItem(app) || !app.currentIsDir()) return false;
  return !notRoot || app.current() != 0;
}

bool folderOnly(App& app) { return selectedFolderOnly(app, false); }
bool folderNotRoot(App& app) { return selectedFolderOnly(app, true); }
bool folderInTree(App& app) { return app.settings.View == viewMode::tree && app.currentIsDir(); }
bool notInTreeView(App& app) { return app.settings.View != viewMode::tree; }
bool refreshable(App& app) { return liveScan(app) && folderOnly(app); }

// The lambdas live on in the command table after this call returns, so they capture locals such as
// currentPath and v by value; a reference would dangle. The order of the entries here has no
// bearing on menus, which pass their own lists of ids.
std::vector<row> rows() {
  const pred running = [](App& a) { return a.session.scanning; };
  // A target made of blanks counts as empty, so F5 starts no scan then.
  const pred canScan = [](App& a) { return !a.session.scanning && !trimSpace(a.target).empty(); };
  // The limits here and in zoomOut equal the clamp in setZoom. Change them together, or a zoom
  // command stays enabled without effect or stops before the limit.
  const pred zoomIn = [](App& a) { return zoom(a.settings) < 2; };
  const pred zoomOut = [](App& a) { return zoom(a.settings) > 0.75f; };
  const pred canBack = [](App& a) { return a.canBack(); };
  const pred canForward = [](App& a) { return a.canForward(); };
  const pred canUp = [](App& a) { return a.canUp(); };
  auto viewIs = [](viewMode v) -> pred { return [v](App& a) { return a.settings.View == v; }; };
  auto viewTo = [](viewMode v) -> handler { return [v](App& a) { a.setViewMode(v); }; };
  // itemsOnDisk comes first, so mutableCached is asked only when a live scan has a selection.
  const pred mutableItems = both(itemsOnDisk, mutableCached);
  // Evaluated when the command runs, not when the table is built, so the path is that of the entry
  // current at that moment.
  const auto currentPath = [](App& a) { return a.pathOf(a.current()); };
  return {
      {.id = "scan.folder",
       .label = "Scan Folder…",
       .keys = "Ctrl+O",
       .inText = true,
       .enabled = idle,
       .run = [](App& a) { a.chooseFolder(); }},
      {.id = "scan.rescan",
       .label = "Scan",
       .keys = "F5",
       .inText = true,
       .enabled = canScan,
       .run = [](App& a) { a.startScan(); }},
      {.id = "scan.stop",
       .label = "Stop Scan",
       .keys = "Esc",
       .shownOnly = true,
       .enabled = running,
       .run = [](App& a) { a.stopScan(); }},
      {.id = "file.newWindow",
       .label = "New Window",
       .keys = "Ctrl+N",
       .inText = true,
       .run = [](App& a) { a.newWindow(""); }},
      {.id = "file.openScan",
       .label = "Open Saved Scan…",
       .enabled = idle,
       .run = [](App& a) { a.openSnapshotDialog(); }},
      {.id = "file.saveScan",
       .label = "Save Scan As…",
       .keys = "Ctrl+S",
       .inText = true,
       .enabled = hasScan,
       .run = saveSnapshotDialog},
      {.id = "item.open", .label = "Open", .keys = "Enter", .shownOnly = true, .enabled = itemsOnDisk,
       .run = openItems},
      {.id = "item.explorer", .label = "Show in File Manager", .keys = "Ctrl+Shift+E", .enabled = itemsOnDisk,
       .run = showInExplorer},
      {.id = "item.properties", .label = "Properties", .keys = "Alt+Enter", .enabled = itemsOnDisk,
       .run = properties},
      {.id = "export.view",
       .label = "Export Current View…",
       .keys = "Ctrl+E",
       .inText = true,
       .enabled = hasScan,
       .run = exportView},
      {.id = "export.selection", .label = "Export Selection…", .enabled = hasItems, .run = exportSelection},
      {.id = "export.scan", .label = "Export Entire Scan…", .enabled = hasScan, .run = exportScan},
      {.id = "export.ext", .label = "Export Extension Summary…", .enabled = hasScan, .run = exportExtensions},
      {.id = "export.json", .label = "Export Scan as JSON…", .enabled = hasScan, .run = exportJSON},
      {.id = "file.exit",
       .label = "Exit",
       .keys = "Alt+F4",
       .shownOnly = true,
       .run =
           [](App& a) {
             // The App can be without a window, in which case there is nothing to close.
             if (a.win) a.win->close();
           }},
      {.id = "edit.copy", .label = "Copy", .keys = "Ctrl+C", .enabled = itemsOnDisk,
       .run = [](App& a) { clipboardFiles(a, false); }},
      {.id = "edit.cut", .label = "Cut", .keys = "Ctrl+X", .enabled = mutableItems,
       .run = [](App& a) { clipboardFiles(a, true); }},
      {.id = "edit.copyPath", .label = "Copy Full Path", .keys = "Ctrl+Alt+C", .enabled = hasItems, .run = copyPaths},
      {.id = "edit.copyName", .label = "Copy Name", .enabled = hasItems, .run = copyNames},
      {.id = "edit.copySize", .label = "Copy Size", .enabled = hasItems, .run = copySizes},
      {.id = "edit.copyRows", .label = "Copy Rows as Text", .keys = "Ctrl+Shift+C", .enabled = hasItems,
       .run = copyRows},
      {.id = "edit.selectAll", .label = "Select All", .keys = "Ctrl+A", .enabled = hasScan, .run = selectAll},
      {.id = "edit.find", .label = "Find", .keys = "Ctrl+F", .inText = true, .run = focusSearch},
      {.id = "edit.rename",
       .label = "Rename…",
       .keys = "F2",
       .visible = mutableCached,
       .enabled = both(singleItem, mutableItems),
       .run = beginRename},
      {.id = "edit.delete", .label = "Delete", .keys = "Del", .visible = mutableCached,
       .enabled = mutableItems, .run = [](App& a) { deleteItems(a, false); }},
      {.id = "edit.deletePerm", .label = "Delete Permanently…", .keys = "Shift+Del", .visible = mutableCached,
       .enabled = mutableItems, .run = [](App& a) { deleteItems(a, true); }},
      {.id = "item.reveal",
       .label = "Reveal in Tree",
       .keys = "Ctrl+Shift+T",
       .visible = notInTreeView,
       .enabled = singleItem,
       .run = [](App& a) { a.reveal(a.current()); }},
      {.id = "item.treemap", .label = "Focus in Treemap", .enabled = singleItem, .run = focusInTreemap},
      {.id = "item.goInto",
       .label = "Go Into Folder",
       .keys = "Ctrl+Enter",
       .visible = folderOnly,
       .enabled = singleItem,
       .run = [](App& a) { a.navigateTo(a.current(), true); }},
      {.id = "item.searchHere", .label = "Search in This Folder", .visible = folderOnly,
       .enabled = singleItem, .run = searchHere},
      {.id = "item.scanHere",
       .label = "Scan This Folder",
       .visible = folderNotRoot,
       .enabled = both(idle, itemsOnDisk),
       .run = [currentPath](App& a) { a.scanPath(currentPath(a)); }},
      {.id = "item.scanWindow",
       .label = "Scan This Folder in New Window",
       .visible = folderNotRoot,
       .enabled = itemsOnDisk,
       .run = [currentPath](App& a) { a.newWindow(currentPath(a)); }},
      {.id = "tree.expandAll",
       .label = "Expand Subtree",
       .keys = "Shift+Right",
       .shownOnly = true,
       .visible = folderInTree,
       .enabled = inTree,
       .run = [](App& a) { a.tree.expandSubtree(a.current()); }},
      {.id = "tree.collapseSub",
       .label = "Collapse Subtree",
       .keys = "Shift+Left",
       .shownOnly = true,
       .visible = folderInTree,
       .enabled = inTree,
       .run = [](App& a) { a.tree.collapseSubtree(a.current()); }},
      {.id = "view.tree",
       .label = "Tree View",
       .keys = "Ctrl+1",
       .inText = true,
       .checked = viewIs(viewMode::tree),
       .radio = true,
       .run = viewTo(viewMode::tree)},
      {.id = "view.files",
       .label = "File View",
       .keys = "Ctrl+2",
       .inText = true,
       .checked = viewIs(viewMode::files),
       .radio = true,
       .run = viewTo(viewMode::files)},
      {.id = "view.ext",
       .label = "Extensions",
       .keys = "Ctrl+3",
       .inText = true,
       .checked = viewIs(viewMode::ext),
       .radio = true,
       .run = viewTo(viewMode::ext)},
      {.id = "nav.back",
       .label = "Back",
       .keys = "Alt+Left",
       .inText = true,
       .enabled = canBack,
       .run = [](App& a) { a.back(); }},
      {.id = "nav.forward",
       .label = "Forward",
       .keys = "Alt+Right",
       .inText = true,
       .enabled = canForward,
       .run = [](App& a) { a.forward(); }},
      {.id = "nav.up",
       .label = "Up One Level",
       .keys = "Alt+Up",
       .inText = true,
       .enabled = canUp,
       .run = [](App& a) { a.up(); }},
      {.id = "nav.location", .label = "Edit Location", .keys = "Ctrl+L", .inText = true,
       .run = [](App& a) { a.editLocation(); }},
      {.id = "nav.root",
       .label = "Go to Scan Root",
       .keys = "Alt+Home",
       .inText = true,
       .enabled = canUp,
       .run = [](App& a) { a.navigateTo(0, true); }},
      {.id = "tree.expandLevel", .label = "Expand One Level", .keys = "Ctrl+Shift+Right", .enabled = inTree,
       .run = [](App& a) { a.tree.expandLevel(); }},
      {.id = "tree.collapseLvl", .label = "Collapse One Level", .keys = "Ctrl+Shift+Left", .enabled = inTree,
       .run = [](App& a) { a.tree.collapseLevel(); }},
      {.id = "tree.collapseAll", .label = "Collapse All", .keys = "Ctrl+Shift+Up", .enabled = inTree,
       .run = [](App& a) { a.tree.collapseAll(); }},
      {.id = "view.treemap",
       .label = "Treemap",
       .keys = "Ctrl+T",
       .inText = true,
       .checked = flag(&prefs::ShowTreemap),
       .run =
           [](App& a) {
             // Hiding and showing both end the maximized state, so a treemap that is switched on
             // again comes back at its normal size.
             a.settings.ShowTreemap = !a.settings.ShowTreemap;
             a.tm.maximized = false;
           }},
      {.id = "view.types",
       .label = "File Types Panel",
       .keys = "F8",
       .inText = true,
       .checked = flag(&prefs::ShowTypes),
       .run = toggleTypes},
      {.id = "view.maxTreemap",
       .label = "Maximize Treemap",
       .keys = "Ctrl+Shift+M",
       .inText = true,
       .enabled = hasScan,
       .checked = [](App& a) { return a.tm.maximized; },
       .run =
           [](App& a) {
             // Maximizing a hidden treemap has to show it too. Leaving the maximized state also
             // sets ShowTreemap, so the map stays visible at its normal size.
             a.tm.maximized = !a.tm.maximized;
             a.settings.ShowTreemap = true;
           }},
      {.id = "view.resetLayout", .label = "Restore Default Layout", .run = resetLayout},
      {.id = "metric.logical",
       .label = "Logical Size",
       .checked = setting(&prefs::Metric, sizeMetric::logical),
       .radio = true,
       .run = [](App& a) { setMetric(a, sizeMetric::logical); }},
      {.id = "metric.allocated",
       .label = "Allocated Size",
       .checked = setting(&prefs::Metric, sizeMetric::allocated),
       .radio = true,
       .run = [](App& a) { setMetric(a, sizeMetric::allocated); }},
      {.id = "color.ext",
       .label = "By Extension",
       .checked = setting(&prefs::TreemapColors, "Extension"),
       .radio = true,
       .run = set(&prefs::TreemapColors, "Extension")},
      {.id = "color.folder",
       .label = "By Top-Level Folder",
       .checked = setting(&prefs::TreemapColors, "Folder"),
       .radio = true,
       .run = set(&prefs::TreemapColors, "Folder")},
      {.id = "color.mono",
       .label = "Monochrome",
       .checked = setting(&prefs::TreemapColors, "Mono"),
       .radio = true,
       .run = set(&prefs::TreemapColors, "Mono")},
      {.id = "units.binary",
       .label = "Binary (KiB, MiB, GiB)",
       .checked = settingNot(&prefs::Units, "Decimal"),
       .radio = true,
       .run = set(&prefs::Units, "Binary")},
      {.id = "units.decimal",
       .label = "Decimal (KB, MB, GB)",
       .checked = setting(&prefs::Units, "Decimal"),
       .radio = true,
       .run = set(&prefs::Units, "Decimal")},
      {.id = "zoom.in",
       .label = "Larger Text",
       .keys = "Ctrl+=",
       .inText = true,
       .enabled = zoomIn,
       .run = [](App& a) { setZoom(a, zoom(a.settings) + 0.1f); }},
      {.id = "zoom.out",
       .label = "Smaller Text",
       .keys = "Ctrl+-",
       .inText = true,
       .enabled = zoomOut,
       .run = [](App& a) { setZoom(a, zoom(a.settings) - 0.1f); }},
      {.id = "zoom.reset",
       .label = "Default Text Size",
       .keys = "Ctrl+0",
       .inText = true,
       .run = [](App& a) { a.settings.Zoom = 1; }},
      {.id = "view.compact", .label = "Compact Rows", .checked = flag(&prefs::Compact), .run = toggle(&prefs::Compact)},
      {.id = "theme.system",
       .label = "Use System Setting",
       .checked = setting(&prefs::Theme, themeMode::system),
       .radio = true,
       .run = [](App& a) { setTheme(a, themeMode::system); }},
      {.id = "theme.dark",
       .label = "Dark",
       .checked = setting(&prefs::Theme, themeMode::dark),
       .radio = true,
       .run = [](App& a) { setTheme(a, themeMode::dark); }},
      {.id = "theme.light",
       .label = "Light",
       .checked = setting(&prefs::Theme, themeMode::light),
       .radio = true,
       .run = [](App& a) { setTheme(a, themeMode::light); }},
      {.id = "tools.search",
       .label = "Advanced Search…",
       .keys = "Ctrl+Shift+F",
       .inText = true,
       .enabled = hasScan,
       .run = openSearch},
      {.id = "tools.filter",
       .label = "Show/Hide Filter…",
       .keys = "Ctrl+Shift+L",
       .inText = true,
       .enabled = hasScan,
       .run = openFilter},
      {.id = "tools.clearFilter",
       .label = "Clear Filter",
       .enabled = [](App& a) { return a.session.filter.active(); },
       .run = clearFilter},
      {.id = "tools.dups", .label = "Find Duplicates", .enabled = hasScan, .run = [](App& a) { showDuplicates(a, true); }},
      {.id = "tools.compare", .label = "Compare with Saved Scan…", .enabled = hasScan, .run = compareDialog},
      {.id = "tools.issues",
       .label = "Scan Issues…",
       .enabled = [](App& a) { return a.session.snap != nullptr && a.session.snap->Errors != 0; },
       .run = [](App& a) { a.dlg.issues = true; }},
      {.id = "tools.info", .label = "Scan Information…", .enabled = hasScan, .run = [](App& a) { a.dlg.info = true; }},
      {.id = "tools.basket", .label = "Cleanup Basket…", .keys = "Ctrl+Shift+B", .inText = true,
       .run = reviewBasket},
      {.id = "tools.insights", .label = "Storage Insights…", .keys = "Ctrl+I", .inText = true, .enabled = hasScan,
       .run = [](App& a) { openInsights(a, 0, insightsTabOverview); }},
      {.id = "tools.age", .label = "File Age…", .enabled = hasScan,
       .run = [](App& a) { openInsights(a, insightScope(a), insightsTabAge); }},
      {.id = "tools.categories", .label = "Storage Categories…", .enabled = hasScan,
       .run = [](App& a) { openInsights(a, insightScope(a), insightsTabCategories); }},
      {.id = "tools.history", .label = "Scan History…", .run = openHistory},
      {.id = "export.report", .label = "Report (HTML)…", .enabled = hasScan, .run = openReport},
      {.id = "item.basketAdd", .label = "Add to Cleanup Basket", .keys = "Ctrl+B", .visible = liveScan,
       .enabled = itemsOnDisk, .run = addToBasket},
      {.id = "item.basketRemove", .label = "Remove from Cleanup Basket", .visible = selectionInBasket,
       .enabled = hasItems, .run = removeFromBasket},
      {.id = "item.details", .label = "Folder Details…", .visible = folderOnly,
       .enabled = singleItem, .run = [](App& a) { openInsights(a, a.current(), insightsTabOverview); }},
      {.id = "item.refresh",
       .label = "Refresh This Folder",
       .visible = refreshable,
       .enabled = [](App& a) { return !a.session.scanning && !a.session.refreshing && itemsOnDisk(a); },
       .run = [](App& a) { a.refreshFolder(a.current()); }},
      {.id = "item.skip", .label = "Skip This Folder in Future Scans…", .visible = folderNotRoot,
       .enabled = singleItem, .run = [](App& a) { skipFolder(a, a.current()); }},
      {.id = "view.mapMatches",
       .label = "Highlight Matches in Treemap",
       .checked = flag(&prefs::MapMatches),
       .run =
           [](App& a) {
             // The setting flips before the treemap is told, so a handler that reads it sees the
             // new value.
             a.settings.MapMatches = !a.settings.MapMatches;
             a.tm.matchesChanged();
           }},
      {.id = "opt.exclusions", .label = "Skip During Scan…", .run = openExclusions},
      {.id = "opt.useExcl",
       .label = "Apply Skip List",
       .checked = flag(&prefs::UseExclusions),
       .run = toggle(&prefs::UseExclusions)},
      {.id = "opt.scanAuto",
       .label = "Automatic (direct MFT read when permitted)",
       .checked = setting(&prefs::ScanMode, scanMode::automatic),
       .radio = true,
       .run = set(&prefs::ScanMode, scanMode::automatic)},
      {.id = "opt.scanEnum",
       .label = "Directory Enumeration Only",
       .checked = setting(&prefs::ScanMode, scanMode::enumerate),
       .radio = true,
       .run = set(&prefs::ScanMode, scanMode::enumerate)},
      {.id = "opt.admin",
       .label = "Restart as Root",
       .enabled = [](App& a) { return !a.admin && !a.session.scanning; },
       .run = [](App& a) { a.restartElevated(); }},
      {.id = "opt.explorer",
       .label = "Add “Analyze with Ostrel” to the File Manager",
       .checked = [](App& a) { return a.explorerVerb; },
       .run = toggleExplorerVerb},
      {.id = "opt.showMeta",
       .label = "Show NTFS Metadata Files",
       .checked = flag(&prefs::ShowMetadata),
       .run =
           [](App& a) {
             // The flip comes before the filter is applied again; in the other order the filter
             // would still work with the old setting.
             a.settings.ShowMetadata = !a.settings.ShowMetadata;
             a.applyFilter();
           }},
      {.id = "opt.confirm",
       .label = "Confirm Before Moving to Trash",
       .checked = flag(&prefs::ConfirmRecycle),
       .run = toggle(&prefs::ConfirmRecycle)},
      {.id = "opt.history",
       .label = "Remember Scans for Trends",
       .checked = flag(&prefs::KeepHistory),
       .run = toggleHistory},
      {.id = "help.keys", .label = "Keyboard Shortcuts", .keys = "F1", .inText = true, .run = helpAt(helpKeys)},
      {.id = "help.syntax", .label = "Search Syntax", .run = helpAt(helpSyntax)},
      {.id = "help.cli", .label = "Command Line", .run = helpAt(helpCommandLine)},
      {.id = "help.about", .label = "About Ostrel", .run = helpAt(helpAbout)},
  };
}

// Gives zero without a snapshot and in views other than the tree and the file list. That disables
// the commands resting on hasItems or singleItem there, even if entries were selected before the
// view changed.
size_t selectedCount(App& app) {
  if (!app.session.snap || (app.settings.View != viewMode::tree && app.settings.View != viewMode::files)) return 0;
  return app.selected().size();
}

}  // namespace

commandTable newCommands() {
  commandTable t;
  for (row& r : rows()) {
    // emplace keeps the first of two rows with the same id and silently drops the later one, so
    // ids must be unique.
    const std::string id(r.id);
    t.emplace(id, fromRow(std::move(r)));
  }
  return t;
}

bool hasScan(const App& app) { return app.session.snap != nullptr; }
bool idle(const App& app) { return !app.session.scanning; }
bool hasItems(App& app) { return selectedCount(app) >= 1; }
bool singleItem(App& app) { return selectedCount(app) == 1; }
bool inTree(const App& app) { return app.settings.View == viewMode::tree && app.session.snap != nullptr; }
// A snapshot counts as live only while session.source is empty. With a source set, itemsOnDisk and
// refreshable are false too, which disables opening, cutting, deleting and refreshing.
bool liveScan(const App& app) { return app.session.snap != nullptr && app.session.source.empty(); }
// facts() is reached only after the two tests before it hold, so it is not asked without a
// selection.
bool itemsOnDisk(App& app) { return hasItems(app) && liveScan(app) && app.facts().onDisk; }
bool mutableCached(App& app) { return app.mutableCached(); }

// An unknown id gives false, and a command without an enabled predicate gives true. visible is not
// consulted: it decides whether contextItems lists the command, not whether it can run.
bool App::can(std::string_view id) {
  auto it = cmds.find(id);
  if (it == cmds.end()) return false;
  return !it->second.enabled || it->second.enabled(*this);
}

void App::exec(std::string_view id) {
  // Done before the enabled test, so that the test does not rest on selection data kept from
  // earlier.
  invalidateSelections();
  auto it = cmds.find(id);
  if (it == cmds.end()) return;
  // A queued key or a posted menu pick arrives later than the moment it was made. The state may
  // have changed since, so a command that looked enabled then can still be refused here.
  if (it->second.enabled && !it->second.enabled(*this)) return;
  // Placed after the checks: a refused command leaves the last error standing, while one that runs
  // starts with a clear state and can report its own.
  clearError();
  it->second.run(*this);
  requestFrame();
}

// Tells whether the focus is inside the location or search slot. Commands without inText, such as
// Ctrl+A, Ctrl+C and Del, then leave the key to the text field. Without a window or a focused
// widget the answer is false.
bool typing(const App& app) {
  if (!app.win) return false;
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return false;
  for (const char* key : {"location", "search"}) {
    QWidget* slot = app.win->widget(key);
    // isAncestorOf is false for the widget itself, so a slot that holds the focus directly needs
    // its own comparison.
    if (slot != nullptr && (focus == slot || slot->isAncestorOf(focus))) return true;
  }
  return false;
}

namespace {

// Gathers the open states of the dialogs. While one is set, takeShortcut claims no key and
// shortcuts runs no command. A new dialog needs its flag here, or keys would act on the window
// behind it.
bool modalOpen(const App& app) {
  const dialogs& d = app.dlg;
  return app.underModal || app.modalUp || d.rename.open || d.filter.open || d.search.open || d.exclusions.open ||
         d.issues || d.info || d.help != helpNone || d.skip.open ||
         app.insights.open || app.historyView.open || d.report.open || app.basket.open ||
         app.compareView.open;
}

const command* commandFor(const App& app, Qt::KeyboardModifiers mods, int key) {
  for (const auto& [id, c] : app.cmds) {
    // Key 0 marks a command without a key of its own. Skipping it keeps an event that carries key
    // code 0 from matching such a command.
    if (c.key != 0 && c.key == key && c.mods == mods) return &c;
  }
  return nullptr;
}

}  // namespace

// Claims a press without running anything; true means it was queued for shortcuts. A disabled
// command's key is claimed as well, since enabled is tested only in exec.
bool takeShortcut(App& app, const QKeyEvent& e) {
  if (modalOpen(app)) return false;
  const Qt::KeyboardModifiers mods = e.modifiers() & kModifierKeys;
  const int key = unifiedKey(e.key());
  const command* c = commandFor(app, mods, key);
  // While the focus is in the search box, Ctrl+A is refused here and stays with the text, whereas
  // Ctrl+F has inText and is taken.
  if (c == nullptr || (!c->inText && typing(app))) return false;
  app.pressedKeys.emplace_back(mods, key);
  return true;
}

void shortcuts(App& app) {
  // The queue is moved out first because a command may run an event loop of its own, and presses
  // queued meanwhile would disturb the loop below. They wait for the next call instead. A
  // moved-from vector has no promised content, hence the clear.
  auto pressed = std::move(app.pressedKeys);
  app.pressedKeys.clear();
  for (const auto& [mods, key] : pressed) {
    // Tested before each press, since the one before may have opened a dialog. With F1 and F5
    // queued together, F1 sets the help page and F5 is dropped with the rest of the batch.
    if (modalOpen(app)) return;
    for (const auto& [id, c] : app.cmds) {
      // The typing test is repeated because the focus can move between queuing and running, for
      // example through an earlier command of the same batch.
      if (c.key == key && c.mods == mods && (c.inText || !typing(app))) {
        app.exec(id);
        // One press runs at most one command, even if two share a key; the first in table order
        // wins.
        break;
      }
    }
  }
}

// Builds the text from the parsed key, so it follows the platform's own key names. A command
// without a parsed key, which includes the shownOnly ones, gives an empty text.
QString acceleratorText(const command& c) {
  if (c.key == 0) return {};
  return QKeySequence(QKeyCombination(c.mods, Qt::Key(c.key))).toString(QKeySequence::NativeText);
}

// Appends the listed commands to the menu, leaving out unknown ids and those whose visible
// predicate fails. Disabled commands stay in the menu but are greyed out.
void contextItems(App& app, QMenu& menu, std::span<const std::string_view> ids) {
  bool added = false, separator = false;
  for (std::string_view id : ids) {
    if (id == "-") {
      // The separator is only noted here and drawn before the next visible entry, so none appears
      // at the top, at the end or twice in a row. For "-", A, "-", hidden B, "-", C the menu gets
      // A, one separator and C.
      separator = added;
      continue;
    }
    auto it = app.cmds.find(id);
    if (it == app.cmds.end()) continue;
    const command& c = it->second;
    if (c.visible && !c.visible(app)) continue;
    if (separator) menu.addSeparator();
    separator = false;
    added = true;
    QString text = QString::fromStdString(c.label);
    // Qt shows the text after the tab in the menu's shortcut column. No shortcut is set on the
    // action itself, so the key still goes through takeShortcut alone.
    if (const QString accel = acceleratorText(c); !accel.isEmpty()) text += '\t' + accel;
    QAction* a = menu.addAction(text);
    a->setObjectName(QString::fromUtf8(id.data(), qsizetype(id.size())));
    a->setEnabled(app.can(id));
    if (c.checked) {
      a->setCheckable(true);
      a->setChecked(c.checked(app));
    }
    App* self = &app;
    // Posting lets the menu finish handling the click before the command runs, which matters if
    // the command opens a dialog. The id is copied because the view may be gone by then; the App
    // is held by a plain pointer and must outlive the menu.
    QObject::connect(a, &QAction::triggered, a,
                     [self, name = std::string(id)] { self->post([self, name] { self->exec(name); }); });
  }
}

// Looks for at least one visible command first, so that no empty submenu and no stray separator is
// added. A "-" finds no command and does not count.
void moreItems(App& app, QMenu& menu, std::span<const std::string_view> ids) {
  bool any = false;
  for (std::string_view id : ids) {
    auto it = app.cmds.find(id);
    if (it != app.cmds.end() && (!it->second.visible || it->second.visible(app))) any = true;
  }
  if (!any) return;
  menu.addSeparator();
  QMenu* more = menu.addMenu("More");
  contextItems(app, *more, ids);
}

// Hands out the key text as written in rows(), not the parsed key, so shownOnly keys such as Esc
// for scan.stop are available too. An unknown id gives two empty strings.
std::vector<helpSection> shortcutHelp(const App& app) {
  return shortcutSections([&app](std::string_view id) -> std::pair<std::string, std::string> {
    auto it = app.cmds.find(id);
    if (it == app.cmds.end()) return {};
    return {it->second.keys, it->second.label};
  });
}

void setZoom(App& app, float z) {
  // Rounding to tenths keeps float errors from piling up over repeated steps. From 1.0, one step
  // up gives 1.1; from 0.8, one step down gives 0.7, which the clamp raises to 0.75.
  const float tenth = std::floor(z * 10 + 0.5f) / 10;
  app.settings.Zoom = std::clamp(tenth, 0.75f, 2.0f);
}

}  // namespace ostrel::desktop
