#pragma once
// The one application object: every piece of window state, touched only on
// the UI thread. Background tasks reach it through post alone.

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>

#include <fmt/format.h>

#include "base/cancel.h"
#include "desktop/basket.h"
#include "desktop/compareview.h"
#include "desktop/dialogstate.h"
#include "desktop/filter.h"
#include "desktop/handoff.h"
#include "desktop/insights.h"
#include "desktop/historyview.h"
#include "desktop/mutable.h"
#include "desktop/prefs.h"
#include "desktop/query.h"
#include "desktop/type_summary.h"
#include "desktop/selection.h"
#include "desktop/ui/clock.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/models.h"
#include "desktop/ui/treemap.h"
#include "desktop/ui/tree.h"
#include "index/snapshot.h"
#include "platform/drives.h"
#include "scan/progress.h"

namespace ostrel::desktop {

class MainWindow;
class frameClock;
struct menuBar;
struct App;

// A native message box: the buttons by label, the one Enter and the one
// Escape choose, and the icon ("question" or "warning").
struct question {
  std::string icon = "question";
  std::string title, message, detail;
  std::vector<std::string> buttons;
  int defaultButton = 0;
  int cancelButton = -1;
};

// Shows q owned by the window without blocking the loop.
void ask(App& app, const question& q, std::function<void(int)> done);

// What showQuery puts into the file list, and how the request came.
struct queryShow {
  std::optional<std::string> text{};  // the new search text; none keeps the box's
  enum class scopes { keep, location, folder } scope = scopes::keep;
  index::ID folder = 0;  // with scopes::folder; a folder gone or detached means the whole scan
  // off leaves duplicate mode; narrow keeps it while the file list shows it, since a
  // search of the box or its dialog then narrows the groups on screen; on enters it.
  enum class dups { off, narrow, on } duplicates = dups::off;
  // Typed in the search box: the list waits for the typing to pause and the box keeps the focus.
  std::optional<uiClock::time_point> typedAt{};
  bool partial = false;  // typed, but an operator still waits for its value: the view stays
};

// The search box: its texts, and what its widget takes in the next frame (the
// widget keeps the focus and the caret).
struct searchState {
  std::string search, extFilter;
  // Written by showQuery, searchCleared and setViewMode only.
  bool searchLeftTree = false;
  bool searchCaretEnd = false, wantSearch = false;
};

// The scan session: the scan that runs, the base snapshot it gave, and the
// snapshot shown, which the analysis filter makes of the base.
struct scanSession {
  bool scanning = false;
  std::shared_ptr<scan::Progress> progress;
  uiClock::time_point scanStart{};
  std::optional<base::CancelSource> cancelScan;
  uint64_t scanGen = 0;
  std::shared_ptr<const index::Snapshot> baseSnap, snap;  // the base snapshot and the one shown
  std::string source, stale;
  bool refreshing = false;  // a single-folder refresh runs

  // The base's NTFS metadata entries, and whether they are detached in it.
  std::vector<index::ID> meta;
  bool metaHidden = false;
  analysisFilter filter;
  bool filterBusy = false;
  uint64_t filterGen = 0;
  std::optional<base::CancelSource> filterCancel;
  std::optional<base::CancelSource> refreshCancel;  // the folder refresh's; only shutdown fires it
  uint64_t openGen = 0;  // of the latest saved scan being opened; only its load is installed
};

// Where the user is in the shown snapshot: the folder, the way back and
// forward, and what the keyboard and the pointer are on.
struct browseState {
  index::ID location = 0;
  std::vector<index::ID> history;
  int64_t histPos = 0;
  bool focusTable = false;  // set through askTableFocus, spent by takeTableFocus
  std::map<std::string, bool> focused;  // which table holds the keyboard focus, by table key
  index::ID hover = index::NoID;  // under the pointer in the treemap or a table
  bool hoverOther = false;
};

// The location bar's typed path, while it is edited.
struct locationEdit {
  std::string locText;
  bool locEdit = false, locArmed = false, wantLoc = false;
};

struct App {
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::unique_ptr<MainWindow> win;  // none until the when-ready work
  bool closed = false;
  handoff queue;   // closures on their way to the UI thread
  taskGroup tasks;  // joined by shutdown, before anything they use goes

  prefs settings;
  commandTable cmds = newCommands();
  std::unique_ptr<menuBar> menu;  // none until the window has one
  bool admin = false;
  std::vector<platform::Drive> drives;
  bool drivesReady = false;
  bool startupStarted = false;
  bool explorerVerb = false;
  std::map<std::string, QImage> shellIcons;
  std::string target;

  scanSession session;

  treemapModel tm;

  treeModel tree;
  fileModel files;
  extModel ext;
  duplicateModel duplicates;
  // The whole-scan type summaries of the shown and the treemap's snapshot.
  std::array<std::shared_ptr<rootTypeSummary>, 2> typeSummaries;
  browseState browse;
  searchState query;
  locationEdit loc;
  selectionFacts selFacts;
  mutableMemo mutMemo;

  bool underModal = false, modalUp = false;
  dialogs dlg;
  // Command combinations pressed since the last frame.
  std::vector<std::pair<Qt::KeyboardModifiers, int>> pressedKeys;

  std::string message;
  std::optional<uiClock::time_point> messageAt;
  bool errorMsg = false;

  bool trimPending = false;
  std::optional<uiClock::time_point> trimAt;

  // Any thread: hands c to the UI thread; nothing runs once the window closed.
  void post(handoff::closure c) const { queue.post(std::move(c)); }
  // Runs what was posted before the window existed; true when something ran.
  bool drain() const { return queue.drain(); }

  template <typename... Args>
  void notify(fmt::format_string<Args...> f, Args&&... args) {
    setMessage(fmt::format(f, std::forward<Args>(args)...), false);
  }
  template <typename... Args>
  void fail(fmt::format_string<Args...> f, Args&&... args) {
    setMessage(fmt::format(f, std::forward<Args>(args)...), true);
  }
  void clearError();
  // Whether the command may run now; false for an id that is not in the table.
  bool can(std::string_view id);
  // Runs the command when it may run, after clearing an error in the status line.
  void exec(std::string_view id);
  void setMessage(std::string text, bool error);

  void loadStartupInfo();
  void setDrives(std::vector<platform::Drive> list);
  // Reads the drives again on a task, so that the usage shown follows a change on disk.
  void relistDrives();
  void trimAfterShown(uiClock::time_point frameTime);
  void shutdown();

  // The scan lifecycle and the shown snapshot.
  void startScan();
  void stopScan();
  void scanPath(const std::string& path);
  void chooseFolder();
  void rescan();
  // Gives the base with its metadata entries present, callable on any thread.
  std::function<std::shared_ptr<const index::Snapshot>()> completeScan() const;
  void setPreparedBase(std::shared_ptr<const index::Snapshot> s, std::string source, std::vector<index::ID> ids,
                       bool hidden, std::shared_ptr<const initialTree> prepared);
  void replaceBase(std::shared_ptr<const index::Snapshot> s);
  void applyFilter();
  void setView(std::shared_ptr<const index::Snapshot> s);
  void newWindow(const std::string& path);
  void restartElevated();
  void openSnapshot(const std::string& path);
  void openSnapshotDialog();
  // Files dropped on the window: a saved scan opens, a folder is scanned.
  void dropped(const std::vector<std::string>& paths);
  // One folder of the live scan read again and grafted into the base (refresh.cpp).
  void refreshFolder(index::ID id);
  // Refreshes the deepest folder of the base that holds path.
  void retryIssue(const std::string& path);

  // Navigation.
  void navigateTo(index::ID id, bool record);
  void navigate(index::ID id) { navigateTo(id, true); }
  bool canBack() const;
  bool canForward() const;
  bool canUp() const;
  void back();
  void forward();
  void up();
  void reveal(index::ID id);
  void setViewMode(viewMode view);
  // The table of the current view takes the keyboard focus in the next frame
  // (false withdraws the request: the search box keeps the focus).
  void askTableFocus(bool want = true) { browse.focusTable = want; }
  // For the table of a view: whether it should take the focus now; the request is then spent.
  bool takeTableFocus(viewMode view);
  std::string pathOf(index::ID id) const { return desktop::pathOf(session.snap.get(), id); }
  std::string shortName(index::ID id) const;

  // The location bar and the search box.
  void editLocation();
  void goToLocation(std::string_view text);
  std::pair<index::ID, bool> findPath(std::string_view path) const;
  void searchCleared(uiClock::time_point at);
  // The file list's search aids (filesearch.cpp). Every way a query or the
  // duplicate groups reach the file list goes through showQuery.
  void showQuery(const queryShow& q);
  // The query over a folder: the scope follows the location when it is the location, else it is pinned.
  void showQuery(const std::string& query, index::ID folder);
  void setQueryGroup(fieldSet fields, std::string_view replacement);
  void clearQueryGroups();
  void showExtensionFiles(const std::string& ext);
  std::shared_ptr<rootTypeSummary> rootTypes(const std::shared_ptr<const index::Snapshot>& s);
  std::shared_ptr<rootTypeSummary> cachedRootTypes(const index::Snapshot* s) const;
  void pruneTypeSummaries();
  void clearTypeSummaries();

  // Selection.
  std::span<const index::ID> selected();
  index::ID current();
  bool currentIsDir();
  std::vector<std::string> paths(std::span<const index::ID> ids) const;
  std::vector<index::ID> topLevel(std::span<const index::ID> ids) const;
  uint64_t selectionVersion() const;
  void invalidateSelections();
  const selectionFacts& facts();
  bool selectionOnDisk(std::span<const index::ID> ids) const;

  // The safety rules, against the shown snapshot.
  std::string blocked(index::ID id) const;
  std::string caution(index::ID id) const;
  bool mutableSelection(std::span<const index::ID> ids) const;
  bool isMutable();
  bool mutableCached();
  base::Result<std::string> verify(index::ID id);
  base::Result<std::vector<std::string>> verifyAll(std::span<const index::ID> ids);
  // Saves the settings (with the tables' live state once tables exist).
  base::Status savePrefs();

  // Frames: coalesced into one pass of the view.
  void requestFrame();
  void requestFrameAt(uiClock::time_point when);

  // Writes the scan's record into the history; set by the history panel.
  std::function<void(std::shared_ptr<const index::Snapshot>)> recordHistoryHook;
  // The detailed comparison of the saved scan at path with the base snapshot.
  void compareWith(const std::string& path, const std::string& label);

  // For tests: replace the scanner, the native dialogs and the programs started.
  std::function<base::Result<index::Snapshot>(const base::Cancel&, const std::string&, scan::Progress*,
                                              scan::Options)>
      runScan;
  // Calls done with the chosen path, or "" when nothing was chosen.
  std::function<void(const std::string& start, std::function<void(std::string)> done)> pickFolder, pickScanFile;
  std::function<base::Status(const std::string& program, const std::vector<std::string>& args)> startProgram;
  // Calls done with the index of the button chosen, or -1 when the box failed.
  std::function<void(const question& q, std::function<void(int)> done)> askQuestion;
  std::function<base::Status(const std::string& path)> relaunchElevatedHook;

  // For tests: replaces the work of the start-up tasks.
  std::function<std::vector<platform::Drive>()> listDrives;
  std::function<bool()> verbInstalled;
  std::function<std::map<std::string, QImage>()> renderShellIcons;

  // For tests: the shell's work on entries (revealItems runs on a task).
  std::function<base::Status(const std::string& path)> openFolder;
  std::function<base::Status(std::span<const std::string> paths)> revealItems, showProperties;

  insightsView insights;
  // For tests: the save dialog (title, default name, filter text "Name (*.ext)");
  // calls done with the chosen path, or "" when nothing was chosen.
  std::function<void(const std::string& title, const std::string& name, const std::string& filter,
                     std::function<void(std::string)> done)>
      pickSaveFile;
  historyState historyView;  // the Scan History panel
  basketModel basket;  // the cleanup basket; paths only, never saved
  comparisonView compareView;  // the comparison with a saved scan
};

std::unique_ptr<App> newAppState();

// Creates the window hidden, shows it invisibly and then for real once its
// first frame is drawn; startPath opens once it shows.
// dispatcher lives as long as the application object and outlives the window.
void whenReady(App& app, QObject& dispatcher, std::string startPath);

// Processes the UI thread's events while a task that may wait on it ends.
void pumpEvents();

// A file dialog owned by the window, shown without blocking the loop: a
// folder, or one saved scan; done gets "" when nothing was chosen.
void showFileDialog(App& app, const QString& title, const std::string& start, bool folder,
                    std::function<void(std::string)> done);

}  // namespace ostrel::desktop
