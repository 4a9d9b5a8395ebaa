/*
 * Drives a real window and its App through starting, stopping, filtering, opening, dropping and
 * restarting scans, with a fake scanner in place of disk reads. A test sets the target or calls an
 * App method. The scan or filter then runs on a task, and its result reaches the session once the
 * event loop runs. So the tests check the immediate effects first, then wait for the scanning and
 * filterBusy flags to clear and check the installed snapshot. The session's scanGen counts what
 * was started or overtaken, which shows whether a call began work or was refused. Tests about late
 * results let the tasks end first and then pump events by hand, so that the stale result is really
 * delivered.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>

#include <gtest/gtest.h>

#include "../snapshots.h"
#include "base/readfile.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/treetable.h"
#include "index/snapshotfile.h"
#include "platform/dates.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using index::ID;
using index::Snapshot;
using testsupport::buildTree;
using testsupport::TempDir;
using testsupport::writeText;
namespace fs = std::filesystem;
using testsupport::Window;

// Stands in for the scanner: records what it was asked and answers with
// make, once let through (a cancelled scan is let through at once).
struct fakeScanner {
  // Guards the fields below while a scan's task and the test's thread both use them.
  std::mutex mu;
  // Wakes held scans on release. Cancelling doesn't signal it, so the wait in install also looks
  // at the token every 5 ms.
  std::condition_variable cv;
  // False makes new scans wait before they build a result.
  bool open = true;
  int calls = 0;
  std::vector<std::string> paths;
  std::vector<scan::Options> options;
  // The result a scan gives, replaceable by a test between scans. It gets the cancel token, so it
  // can mark its snapshot as cancelled.
  std::function<base::Result<Snapshot>(const base::Cancel&, const std::string&)> make = [](const base::Cancel&,
                                                                                             const std::string& p) {
    return base::Result<Snapshot>(buildTree(p, {"a/", "a/one.txt", "b.bin"}).snap);
  };

  // The closure keeps a pointer to this scanner, so the tests declare the scanner before the
  // Window, which makes it outlive the window.
  void install(App& app) {
    app.runScan = [this](const base::Cancel& c, const std::string& p, scan::Progress*, scan::Options o) {
      std::unique_lock lock(mu);
      // The call is counted and its arguments stored before the wait, so a held scan is already
      // visible to called().
      ++calls;
      paths.push_back(p);
      options.push_back(std::move(o));
      while (!open && !c.cancelled()) cv.wait_for(lock, 5ms);
      // make is copied under the lock but run after unlocking, so building a tree doesn't block
      // hold, release or called.
      auto m = make;
      lock.unlock();
      return m(c, p);
    };
  }
  // A scan started after this stays in progress until release or its own cancellation, which gives
  // a test time to act during the scan.
  void hold() {
    std::lock_guard lock(mu);
    open = false;
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int called() {
    std::lock_guard lock(mu);
    return calls;
  }
};

// Runs the event loop until cond holds.
bool waitFor(const std::function<bool()>& cond) { return QTest::qWaitFor(cond, 10000); }

// Waits for the window's tasks without running what they post.
void joinTasksOnly(App& app) {
  while (app.tasks.running() > 0) std::this_thread::sleep_for(1ms);
}

// Runs one whole scan. The generation must rise by exactly one inside startScan, before any event
// is processed. Waiting for filterBusy as well matters when a filter is set, because the result is
// then shown only after the filter job. A failed ASSERT here leaves this helper but not the test
// that called it.
void scanNow(Window& w, const std::string& target) {
  const uint64_t gen = w.app->session.scanGen;
  w.app->target = target;
  w.app->startScan();
  ASSERT_EQ(w.app->session.scanGen, gen + 1);
  ASSERT_TRUE(waitFor([&] { return !w.app->session.scanning && !w.app->session.filterBusy; }));
}

// The cleaned target is written back to the app as well as handed to the scanner, so both are
// compared.
TEST(ScanLifecycle, TargetIsTrimmedAndABareDriveGetsItsRoot) {
  struct Case {
    const char* typed;
    const char* scanned;
  };
  // For the first case the outer spaces go, then the quotes, and the space inside the path stays.
  // Repeated quotes go too: ""/srv" gives /srv. A single letter with a colon gains a backslash and
  // keeps its case, so "  c: " becomes c:\, while 1: is no drive and stays as typed.
  const Case cases[] = {
      {" \"/data/x y\" ", "/data/x y"}, {"\"C:\"", "C:\\"}, {"  c: ", "c:\\"},     {"/tmp/ a", "/tmp/ a"},
      {"ab", "ab"},                     {"1:", "1:"},       {"\"\"/srv\"", "/srv"}, {"D:\\x", "D:\\x"},
      {"\\\\", "\\\\"},
  };
  for (const Case& c : cases) {
    fakeScanner scanner;
    Window w;
    scanner.install(*w.app);
    w.app->target = c.typed;
    w.app->startScan();
    // startScan rewrites the target before it returns, so this needs no wait.
    EXPECT_EQ(w.app->target, c.scanned) << c.typed;
    ASSERT_TRUE(waitFor([&] { return !w.app->session.scanning; }));
    ASSERT_EQ(scanner.paths.size(), 1u);
    EXPECT_EQ(scanner.paths[0], c.scanned) << c.typed;
  }
}

// Blanks and a pair of quotes count as empty after trimming. The call then ends before a
// generation is used or a task reaches the scanner.
TEST(ScanLifecycle, EmptyTargetAsksForOne) {
  for (const char* typed : {"", "   ", " \"\" "}) {
    fakeScanner scanner;
    Window w;
    scanner.install(*w.app);
    w.app->target = typed;
    w.app->startScan();
    EXPECT_FALSE(w.app->session.scanning);
    EXPECT_EQ(w.app->session.scanGen, 0u);
    EXPECT_TRUE(w.app->errorMsg);
    EXPECT_EQ(w.app->message, "Choose a drive or folder to scan.");
    EXPECT_EQ(scanner.called(), 0);
  }
}

// Two scans with different settings in one window show that the options are made anew at each
// start.
TEST(ScanLifecycle, OptionsFollowTheSettings) {
  fakeScanner scanner;
  prefs p = defaultPrefs();
  p.ScanMode = scanMode::enumerate;
  p.Exclusions = std::vector<std::string>{"node_modules", "*.tmp"};
  Window w(p);
  scanner.install(*w.app);
  scanNow(w, "/data");
  // The mode comes from the settings decoder here, since the point is how the lower-case spelling
  // in a settings text is read. It must not force a walk.
  w.app->settings.ScanMode = decodePrefs(R"({"ScanMode": "enumerate"})")->ScanMode;
  // Switching exclusions off leaves the list in the settings, yet the scan must get an empty one.
  w.app->settings.UseExclusions = false;
  scanNow(w, "/data");
  ASSERT_EQ(scanner.options.size(), 2u);
  EXPECT_TRUE(scanner.options[0].ForceWalk);
  EXPECT_TRUE(scanner.options[0].AllowFallback);
  EXPECT_EQ(scanner.options[0].Workers, 0);
  EXPECT_EQ(scanner.options[0].Exclude, (std::vector<std::string>{"node_modules", "*.tmp"}));
  EXPECT_FALSE(scanner.options[1].ForceWalk);  // exactly "Enumerate" only
  EXPECT_TRUE(scanner.options[1].Exclude.empty());
}

TEST(ScanLifecycle, CompletedScanIsShown) {
  fakeScanner scanner;
  scanner.make = [](const base::Cancel&, const std::string& p) {
    auto t = buildTree(p, {"a/", "a/one.txt", "b.bin"});
    // A known duration makes the completion text exact: 1500 ms is shown as 1.50 s.
    t.snap.Elapsed = 1500ms;
    return base::Result<Snapshot>(std::move(t.snap));
  };
  Window w;
  scanner.install(*w.app);
  std::vector<std::string> recorded;
  w.app->recordHistoryHook = [&](std::shared_ptr<const Snapshot> s) { recorded.push_back(s->Root); };
  // The scanned path is already second in the list. It must move to the front without a second
  // entry, giving /data, /old.
  w.app->settings.Recent = std::vector<std::string>{"/old", "/data"};
  w.app->startScan();  // no target yet
  EXPECT_FALSE(w.app->session.scanning);
  scanNow(w, "/data");
  App& app = *w.app;
  ASSERT_TRUE(app.session.snap);
  // These are compared as pointers: with no filter the shown snapshot is the base itself, not a
  // copy.
  EXPECT_EQ(app.session.snap, app.session.baseSnap);
  EXPECT_EQ(app.session.snap->Root, "/data");
  EXPECT_EQ(app.session.source, "");
  // The cancel token belongs to a running scan and must be gone once the scan has ended.
  EXPECT_FALSE(app.session.cancelScan.has_value());
  EXPECT_EQ(app.message, "Scan completed in 1.50 s.");
  EXPECT_FALSE(app.errorMsg);
  EXPECT_EQ(recorded, std::vector<std::string>{"/data"});
  EXPECT_EQ(app.settings.Recent, (std::vector<std::string>{"/data", "/old"}));
  EXPECT_TRUE(app.trimPending);
  EXPECT_EQ(app.browse.location, 0u);
  EXPECT_EQ(app.browse.history, std::vector<ID>{0});
  EXPECT_EQ(w.win().windowTitle(), "/data - Ostrel");
  // The tree adopted the rows prepared on the scan's task: the root, then its children by size.
  ASSERT_EQ(app.tree.rows.size(), 3u);
  EXPECT_EQ(app.tree.rows[0], (treeRow{0, 0, true}));
  EXPECT_EQ(app.session.snap->NameView(app.tree.rows[1].id), "a");  // 1009 bytes before 1005
  EXPECT_EQ(app.session.snap->NameView(app.tree.rows[2].id), "b.bin");
  EXPECT_EQ(std::vector<ID>(app.selected().begin(), app.selected().end()), std::vector<ID>{0});
  // The tree table took the focus the new scan asked for.
  EXPECT_FALSE(app.browse.focusTable);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w.win().browse().tree));
}

// Separates three endings. A stopped scan that still returns a snapshot is shown as partial but
// kept out of the history. A cancellation returned as an error keeps the old results and is no
// error to the user. Another failure keeps them too but sets the error flag.
TEST(ScanLifecycle, HowAScanEnds) {
  struct Case {
    const char* name;
    std::function<base::Result<Snapshot>(const std::string&)> result;
    const char* message;
    bool error, installed, recorded;
  };
  const Case cases[] = {
      {"a stopped walk",
       [](const std::string& p) {
         auto t = buildTree(p, {"part"});
         t.snap.Cancelled = true;
         t.snap.Elapsed = 2s;
         return base::Result<Snapshot>(std::move(t.snap));
       },
       "Scan stopped after 2.00 s. Results are partial.", false, true, false},
      {"a stopped table read",
       [](const std::string&) -> base::Result<Snapshot> {
         // The cancellation is wrapped in another error's text, so it has to be recognised beneath
         // the wrapping and not by the outer message.
         return std::unexpected(base::Error::wrap("MFT scan unavailable", base::Cancelled()));
       },
       "Scan stopped. The previous results are unchanged.", false, false, false},
      {"a failure",
       [](const std::string&) -> base::Result<Snapshot> { return base::fail("choose a folder or drive"); },
       "Scan failed: choose a folder or drive", true, false, false},
  };
  for (const Case& c : cases) {
    fakeScanner scanner;
    Window w;
    scanner.install(*w.app);
    int recorded = 0;
    w.app->recordHistoryHook = [&](std::shared_ptr<const Snapshot>) { ++recorded; };
    // A completed scan comes first, so that there are earlier results to keep or replace.
    scanNow(w, "/before");
    const auto before = w.app->session.snap;
    // The first scan was recorded as well, so the count starts again from zero.
    recorded = 0;
    scanner.make = [&](const base::Cancel&, const std::string& p) { return c.result(p); };
    scanNow(w, "/after");
    EXPECT_EQ(w.app->message, c.message) << c.name;
    EXPECT_EQ(w.app->errorMsg, c.error) << c.name;
    EXPECT_EQ(recorded, c.recorded ? 1 : 0) << c.name;
    if (c.installed) {
      EXPECT_NE(w.app->session.snap, before) << c.name;
      EXPECT_EQ(w.app->session.snap->Root, "/after") << c.name;
    } else {
      EXPECT_EQ(w.app->session.snap, before) << c.name;
      EXPECT_EQ(w.app->session.baseSnap, before) << c.name;
      EXPECT_EQ(w.win().windowTitle(), "/before - Ostrel") << c.name;
    }
  }
}

TEST(ScanLifecycle, OneScanAtATimeAndEscapeLetsTheNextStart) {
  fakeScanner scanner;
  scanner.make = [](const base::Cancel& c, const std::string& p) {
    auto t = buildTree(p, {"x"});
    // Passes the token's state on, so a scan ended by Escape returns a partial snapshot rather
    // than an error.
    t.snap.Cancelled = c.cancelled();
    return base::Result<Snapshot>(std::move(t.snap));
  };
  Window w;
  scanner.install(*w.app);
  scanner.hold();
  w.app->target = "/one";
  w.app->startScan();
  ASSERT_TRUE(w.app->session.scanning);
  const uint64_t gen = w.app->session.scanGen;
  w.app->target = "/two";
  // Both calls must be refused while the first scan is held. The target stays /two, which shows
  // that scanPath gives up before it stores its own path.
  w.app->startScan();
  w.app->scanPath("/three");
  EXPECT_EQ(w.app->session.scanGen, gen);
  EXPECT_EQ(w.app->target, "/two");
  // The scanner is still on hold, so only the cancellation can end this scan.
  QTest::keyClick(&w.win(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !w.app->session.scanning; }));
  EXPECT_EQ(w.app->message, "Scan stopped after 0 ms. Results are partial.");
  EXPECT_EQ(scanner.called(), 1);
  // The hold outlasts the cancelled scan, and without this the next one would wait too.
  scanner.release();
  w.app->scanPath("/three");
  // One step above the first scan: neither the refused calls nor Escape used up a generation.
  EXPECT_EQ(w.app->session.scanGen, gen + 1);
  ASSERT_TRUE(waitFor([&] { return !w.app->session.scanning; }));
  EXPECT_EQ(w.app->session.snap->Root, "/three");
}

// Writes a snapshot file for tests that open one. The new token is never cancelled, so a false
// result means that saving failed.
void saveTo(const Snapshot& s, const std::string& path) { ASSERT_TRUE(s.Save(base::Cancel{}, path)); }

TEST(ScanLifecycle, SavedScanOpenedDuringAScanDropsTheLateResult) {
  TempDir dir;
  const std::string file = dir.file("home.ostrel");
  auto saved = buildTree("/saved", {"s/", "s/x.txt"});
  // A fixed start time, since the message checked below includes it.
  saved.snap.Started = std::chrono::system_clock::from_time_t(1700000000);
  saveTo(saved.snap, file);
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  scanner.hold();
  w.app->target = "/live";
  w.app->startScan();
  const uint64_t gen = w.app->session.scanGen;
  w.app->openSnapshot(file);
  EXPECT_EQ(w.app->message, "Opening home.ostrel…");
  ASSERT_TRUE(waitFor([&] { return w.app->session.source == file; }));
  EXPECT_FALSE(w.app->session.scanning);
  // Opening the file moves the generation on by one although no scan starts, which leaves the held
  // scan's result out of date.
  EXPECT_EQ(w.app->session.scanGen, gen + 1);
  scanner.release();  // the scan was cancelled and ends; what it posts is too late
  // A task that has ended may still have its result queued. The event rounds that follow deliver
  // it, so the checks after them would notice if it replaced the saved scan.
  ASSERT_TRUE(waitFor([&] { return w.app->tasks.running() == 0; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(w.app->session.snap->Root, "/saved");
  EXPECT_EQ(w.app->session.source, file);
  EXPECT_EQ(w.app->message, "Opened saved scan of /saved from " +
                                platform::FormatDateTime(saved.snap.Started) + ". This is historical data.");
  EXPECT_EQ(w.win().windowTitle(), "home.ostrel (saved scan) - Ostrel");
  EXPECT_EQ(w.app->target, "/saved");
}

// Covers a file that doesn't exist and one whose content is no snapshot.
TEST(ScanLifecycle, SavedScanThatFailsToLoadLeavesTheShownScan) {
  TempDir dir;
  writeText(dir.file("broken.ostrel"), "not a snapshot");
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  scanNow(w, "/live");
  const auto shown = w.app->session.snap;
  for (const std::string& file : {dir.file("missing.ostrel"), dir.file("broken.ostrel")}) {
    w.app->openSnapshot(file);
    ASSERT_TRUE(waitFor([&] { return w.app->errorMsg; }));
    // Loads the same file directly to get the expected reason, so the test doesn't depend on the
    // loader's wording.
    auto err = index::LoadSnapshot(base::Cancel{}, file);
    ASSERT_FALSE(err);
    EXPECT_EQ(w.app->message, "Could not open " + fs::path(file).filename().string() + ": " + err.error().message());
    EXPECT_EQ(w.app->session.snap, shown);
    EXPECT_EQ(w.app->session.source, "");
    // Without this the next round's wait would end at once on the error left from this one.
    w.app->clearError();
  }
}

TEST(ScanLifecycle, StartPathOpensASavedScanOrScansTheFolder) {
  TempDir dir;
  // The upper-case extension must still be taken as a saved scan and not as a folder to scan.
  const std::string file = dir.file("Old.OSTREL");
  saveTo(buildTree("/saved", {"s"}).snap, file);
  {
    Window w(defaultPrefs(), false);
    // A target left from before, which the given path must override.
    w.app->target = "/previous";
    w.open(file);
    ASSERT_TRUE(waitFor([&] { return w.app->session.source == file; }));
    EXPECT_EQ(w.app->session.snap->Root, "/saved");
  }
  fakeScanner scanner;
  Window w(defaultPrefs(), false);
  scanner.install(*w.app);
  w.app->target = "/given";  // as Run sets it
  w.open("/given");
  ASSERT_TRUE(waitFor([&] { return w.app->session.snap != nullptr; }));
  EXPECT_EQ(scanner.paths, std::vector<std::string>{"/given"});
}

// A finished job whose result is still on its way is dropped once another
// job started.
TEST(ScanLifecycle, LateFilterResultIsDropped) {
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  scanNow(w, "/r");
  App& app = *w.app;
  const auto base = app.session.baseSnap;
  app.session.filter.Include = "ext:bin";
  app.applyFilter();
  EXPECT_TRUE(app.session.filterBusy);
  // Lets the job finish without running the event loop, so its result is queued but not yet
  // applied.
  joinTasksOnly(app);
  app.session.filter.Include = "";
  app.applyFilter();  // no job: the base at once
  EXPECT_FALSE(app.session.filterBusy);
  EXPECT_EQ(app.session.snap, base);
  // Delivers the overtaken result. The shown snapshot and the filter's counts must stay as they
  // are without a filter.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(app.session.snap, base);
  EXPECT_EQ(app.session.filter.stats, index::FilterStats{});
  // The same job not overtaken is shown.
  app.session.filter.Include = "ext:bin";
  app.applyFilter();
  ASSERT_TRUE(waitFor([&] { return !app.session.filterBusy; }));
  EXPECT_NE(app.session.snap, base);
  EXPECT_EQ(app.session.baseSnap, base);
  // The tree has a/one.txt and b.bin. The filter ext:bin hides the first, so one file is hidden
  // and one remains.
  EXPECT_EQ(app.session.filter.stats.HiddenFiles, 1u);
  EXPECT_EQ(app.session.snap->Nodes[0].Files, 1u);
}

// Only Include is malformed, yet Exclude and Isolate are reset with it, and the view falls back to
// the unfiltered base.
TEST(ScanLifecycle, FilterThatDoesNotParseIsEmptied) {
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  scanNow(w, "/r");
  App& app = *w.app;
  app.session.filter.Include = "size:>lots";
  app.session.filter.Exclude = "x";
  app.session.filter.Isolate = true;
  app.applyFilter();
  ASSERT_TRUE(waitFor([&] { return !app.session.filterBusy; }));
  EXPECT_TRUE(app.errorMsg);
  EXPECT_EQ(app.message, "Filter: invalid size \"lots\"; try 500MB or 1GiB");
  EXPECT_EQ(app.session.filter.Include, "");
  EXPECT_EQ(app.session.filter.Exclude, "");
  EXPECT_FALSE(app.session.filter.Isolate);
  EXPECT_EQ(app.session.snap, app.session.baseSnap);
}

TEST(ScanLifecycle, WithAFilterTheScanShowsAfterTheFilterJob) {
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  App& app = *w.app;
  app.session.filter.Include = "ext:bin";
  // Both start as true, so the test also fails if the hook is never called.
  bool shownAtCompletion = true, preparedTree = true;
  // The hook runs as the scan completes, before the filter job ends. At that moment nothing may be
  // shown yet, and no tree rows may be prepared for the unfiltered base.
  app.recordHistoryHook = [&](std::shared_ptr<const Snapshot>) {
    shownAtCompletion = app.session.snap != nullptr;
    preparedTree = app.tree.prepared != nullptr;
  };
  scanNow(w, "/r");
  EXPECT_FALSE(shownAtCompletion);
  EXPECT_FALSE(preparedTree);
  ASSERT_TRUE(app.session.snap);
  EXPECT_NE(app.session.snap, app.session.baseSnap);
  EXPECT_EQ(app.session.snap->Nodes[0].Files, 1u);
}

// Hiding the entries makes them unreachable from the root but keeps their ids in session.meta, so
// they can be brought back without a new scan.
TEST(ScanLifecycle, MetadataEntriesFollowShowMetadata) {
  fakeScanner scanner;
  scanner.make = [](const base::Cancel&, const std::string& p) {
    return base::Result<Snapshot>(buildTree(p, {"$MFT", "$Bitmap", "data/", "data/f"}, 0, "NTFS \u00b7 direct MFT").snap);
  };
  Window w;
  scanner.install(*w.app);
  scanNow(w, "E:\\");
  App& app = *w.app;
  ASSERT_EQ(app.session.meta.size(), 2u);
  EXPECT_TRUE(app.session.metaHidden);
  EXPECT_EQ(app.session.snap, app.session.baseSnap);
  EXPECT_FALSE(app.session.baseSnap->Reachable(app.session.meta[0]));
  // Taken while the entries are hidden and called only after the base has been replaced, to show
  // that it works on the base of this moment.
  auto complete = app.completeScan();
  app.settings.ShowMetadata = true;
  const auto hiddenBase = app.session.baseSnap;
  // Changing ShowMetadata does nothing by itself; applyFilter compares it with metaHidden and
  // starts a job that installs a new base.
  app.applyFilter();
  EXPECT_TRUE(app.session.filterBusy);
  ASSERT_TRUE(waitFor([&] { return !app.session.filterBusy; }));
  EXPECT_FALSE(app.session.metaHidden);
  EXPECT_NE(app.session.baseSnap, hiddenBase);
  EXPECT_TRUE(app.session.baseSnap->Reachable(app.session.meta[0]));
  EXPECT_EQ(app.session.snap, app.session.baseSnap);
  EXPECT_FALSE(hiddenBase->Reachable(app.session.meta[0]));  // installed snapshots never change
  // The provider captured the hidden base and restores the entries in a copy.
  auto full = complete();
  EXPECT_NE(full, hiddenBase);
  EXPECT_TRUE(full->Reachable(app.session.meta[0]) && full->Reachable(app.session.meta[1]));
  // With nothing hidden any more the provider returns the base itself and makes no copy.
  EXPECT_EQ(app.completeScan()(), app.session.baseSnap);
}

// The scanned tree has no metadata entries, so the changed setting has nothing to restore and the
// shown snapshot keeps its identity.
TEST(ScanLifecycle, ShowMetadataWithoutEntriesRunsNoJob) {
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  scanNow(w, "/r");
  const auto shown = w.app->session.snap;
  w.app->settings.ShowMetadata = true;
  w.app->applyFilter();
  EXPECT_FALSE(w.app->session.filterBusy);
  EXPECT_EQ(w.app->session.snap, shown);
}

TEST(ScanLifecycle, ReplacedBaseMovesTheLocationToASurvivingAncestor) {
  fakeScanner scanner;
  scanner.make = [](const base::Cancel&, const std::string& p) {
    return base::Result<Snapshot>(buildTree(p, {"a/", "a/b/", "a/b/c/", "a/b/c/f", "d/"}).snap);
  };
  Window w;
  scanner.install(*w.app);
  scanNow(w, "/r");
  App& app = *w.app;
  const auto& s = *app.session.snap;
  // d has no children, so these lookups rely on a being the root's last child.
  const ID a = s.Children(0).back(), b = s.Children(a)[0], c = s.Children(b)[0];
  app.navigate(c);
  ASSERT_EQ(app.browse.location, c);
  // The edit is made on a clone, because the installed snapshot is shared and must not change.
  auto edited = std::make_shared<Snapshot>(app.session.baseSnap->Clone());
  const std::vector<ID> gone{b};
  // Removing b takes c, the current location, with it. The nearest folder left on the way up is a,
  // whose id is still the same in the edited copy.
  edited->Remove(gone);
  const auto history = app.browse.history;
  app.replaceBase(edited);
  EXPECT_EQ(app.browse.location, a);
  // Only the location moves; the list of visited places is left as it was.
  EXPECT_EQ(app.browse.history, history);
  EXPECT_EQ(app.session.snap, edited);
}

TEST(NewWindow, SavesTheSettingsAndPassesThePathAfterTheOptions) {
  Window w;
  App& app = *w.app;
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> savedTargets;
  // Reads the settings file at the moment of the launch, which proves that it was written before
  // the new process could start.
  app.startProgram = [&](const std::string&, const std::vector<std::string>& args) -> base::Status {
    started.push_back(args);
    auto text = base::readFileBytes(configDir() + "/settings.json");
    auto saved = text ? decodePrefs(text->view()) : std::nullopt;
    savedTargets.push_back(saved ? saved->Target : "(none)");
    return {};
  };
  app.target = "/current";
  app.newWindow("-scan");
  app.newWindow("");
  ASSERT_EQ(started.size(), 2u);
  // The program's own path depends on where the test runs, so it is taken from the first call.
  const std::string exe = started[0][0];
  // The -- ends the options, so a folder named -scan is passed as a path. An empty path adds no
  // arguments at all.
  EXPECT_EQ(started[0], (std::vector<std::string>{exe, "--", "-scan"}));
  EXPECT_EQ(started[1], std::vector<std::string>{exe});
  EXPECT_EQ(savedTargets[0], "/current");
  app.startProgram = [](const std::string&, const std::vector<std::string>&) -> base::Status {
    return base::fail("no room");
  };
  app.newWindow("/x");
  EXPECT_EQ(app.message, "Cannot start a new window: no room");
  EXPECT_TRUE(app.errorMsg);
}

// The root of a live scan is passed on in preference to the typed target. With nothing shown, or
// with a saved scan, the typed target is used.
TEST(RestartAsRoot, TakesTheShownRootAndClosesOnSuccess) {
  TempDir dir;
  const std::string file = dir.file("s.ostrel");
  saveTo(buildTree("/saved", {"x"}).snap, file);
  struct Case {
    const char* name;
    bool scan, saved;
    const char* passed;
  };
  for (const Case& c : {Case{"nothing shown", false, false, "/typed"}, Case{"a live scan", true, false, "/live"},
                        Case{"a saved scan", true, true, "/typed"}}) {
    fakeScanner scanner;
    Window w;
    scanner.install(*w.app);
    App& app = *w.app;
    if (c.scan) scanNow(w, "/live");
    if (c.saved) {
      app.openSnapshot(file);
      ASSERT_TRUE(waitFor([&] { return app.session.source == file; }));
    }
    // Set after the scan and the opened file, since those change the target themselves.
    app.target = "/typed";
    std::string passed;
    bool savedFirst = false;
    app.relaunchElevatedHook = [&](const std::string& path) -> base::Status {
      passed = path;
      // Notes whether the settings file is there by the time the restart is requested.
      savedFirst = fs::exists(configDir() + "/settings.json");
      return base::fail("root rights were not granted");
    };
    app.restartElevated();
    ASSERT_TRUE(waitFor([&] { return app.errorMsg; })) << c.name;
    EXPECT_EQ(passed, c.passed) << c.name;
    EXPECT_TRUE(savedFirst) << c.name;
    EXPECT_EQ(app.message, "Root restart was canceled or failed: root rights were not granted") << c.name;
    EXPECT_FALSE(app.closed);
    // The same window tries again after the refusal, so a failed attempt must leave it usable;
    // success then closes it.
    app.relaunchElevatedHook = [](const std::string&) -> base::Status { return {}; };
    app.restartElevated();
    ASSERT_TRUE(waitFor([&] { return app.closed; })) << c.name;
  }
}

TEST(ChooseFolder, ScansWhatWasChosen) {
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  App& app = *w.app;
  app.target = "/start";
  std::string askedAt;
  std::function<void(std::string)> answer;
  // Keeps the callback instead of answering, so the test decides when the dialog closes and what
  // happens before that.
  app.pickFolder = [&](const std::string& start, std::function<void(std::string)> done) {
    askedAt = start;
    answer = std::move(done);
  };
  app.chooseFolder();
  EXPECT_EQ(askedAt, "/start");
  // An empty answer means that the dialog was cancelled, and no scan may start.
  answer("");
  EXPECT_EQ(app.session.scanGen, 0u);
  app.chooseFolder();
  // Keeps the chosen folder's scan running while the second dialog is answered.
  scanner.hold();
  answer("/chosen");
  EXPECT_TRUE(app.session.scanning);
  EXPECT_EQ(app.target, "/chosen");
  app.chooseFolder();
  answer("/late");  // a scan runs by now
  EXPECT_EQ(app.target, "/chosen");
  scanner.release();
  ASSERT_TRUE(waitFor([&] { return !app.session.scanning; }));
  EXPECT_EQ(scanner.paths, std::vector<std::string>{"/chosen"});
}

// A live scan is repeated from its own root even if the target was edited meanwhile. A saved scan
// isn't repeated; the target is scanned instead. The recorded paths are therefore /live from the
// first scan, /live from the first rescan and /typed from the second.
TEST(Rescan, ScansTheLiveRootOrTheTarget) {
  TempDir dir;
  const std::string file = dir.file("s.ostrel");
  saveTo(buildTree("/saved", {"x"}).snap, file);
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  App& app = *w.app;
  scanNow(w, "/live");
  app.target = "/elsewhere";
  app.rescan();
  ASSERT_TRUE(waitFor([&] { return !app.session.scanning; }));
  app.openSnapshot(file);
  ASSERT_TRUE(waitFor([&] { return app.session.source == file; }));
  app.target = "/typed";
  app.rescan();
  ASSERT_TRUE(waitFor([&] { return !app.session.scanning; }));
  EXPECT_EQ(scanner.paths, (std::vector<std::string>{"/live", "/live", "/typed"}));
}

TEST(ScanLifecycle, StatusLineShowsTheCurrentEntryOnceTheMessageIsOld) {
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  scanNow(w, "/data");
  // Backdating the message saves the test from waiting until it is old enough to be replaced.
  w.app->messageAt = uiClock::now() - 6s;
  w.settle();
  const std::string text = w.win().statusText()->text().toStdString();
  // The size between these two parts is left unchecked.
  EXPECT_TRUE(text.starts_with("/data  \u00b7  ")) << text;
  EXPECT_TRUE(text.ends_with("  \u00b7  2 files")) << text;
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

// A drop as the window receives it from a file manager.
void dropOn(Window& w, const std::vector<std::string>& paths) {
  // The events only point to this data and don't own it. sendEvent returns after handling, so it
  // can be deleted once both events are sent.
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  mime->setUrls(urls);
  // The enter event goes first, as in a real drag, where a window accepts the data before it can
  // receive the drop.
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w.win(), &enter);
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w.win(), &drop);
  delete mime;
  w.settle();
}

// A refused drop leaves the generation at zero, so no scan was even started.
TEST(Dropped, SavedScanOpensAndOnlyFoldersScan) {
  TempDir dir;
  const std::string file = dir.file("drop.ostrel");
  saveTo(buildTree("/saved", {"x"}).snap, file);
  writeText(dir.file("plain.txt"), "x");
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  // The folder comes second on purpose: it must not be picked up in place of the plain file.
  dropOn(w, {dir.file("plain.txt"), dir.path()});  // only the first counts
  EXPECT_EQ(w.app->message, "Drop a folder or drive to analyze it.");
  EXPECT_EQ(w.app->session.scanGen, 0u);
  dropOn(w, {dir.file("missing")});
  EXPECT_EQ(w.app->message, "Drop a folder or drive to analyze it.");
  dropOn(w, {dir.path()});  // nothing shown: scanned at once
  ASSERT_TRUE(waitFor([&] { return w.app->session.snap != nullptr; }));
  EXPECT_EQ(scanner.paths, std::vector<std::string>{dir.path()});
  // Results are shown by now, yet a saved scan opens without the question that a folder would
  // raise.
  dropOn(w, {file});
  ASSERT_TRUE(waitFor([&] { return w.app->session.source == file; }));
}

TEST(Dropped, OverShownResultsAsksFirst) {
  TempDir dir;
  fakeScanner scanner;
  Window w;
  scanner.install(*w.app);
  App& app = *w.app;
  std::vector<question> asked;
  // An index into the buttons: 0 is Scan Here, 1 New Window and 2 Cancel.
  int answer = 2;
  // Answers at once, inside the call to dropped, so the outcome can be checked as soon as it
  // returns.
  app.askQuestion = [&](const question& q, std::function<void(int)> done) {
    asked.push_back(q);
    done(answer);
  };
  std::vector<std::vector<std::string>> started;
  app.startProgram = [&](const std::string&, const std::vector<std::string>& args) -> base::Status {
    started.push_back(args);
    return {};
  };
  scanNow(w, "/shown");
  const auto shown = app.session.snap;
  app.dropped({dir.path()});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Ostrel");
  EXPECT_EQ(asked[0].message, "Analyze " + dir.path() + "?");
  EXPECT_EQ(asked[0].detail, "Scanning here replaces the current results. You can open it in a new window instead.");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Scan Here", "New Window", "Cancel"}));
  EXPECT_EQ(asked[0].defaultButton, 0);
  EXPECT_EQ(asked[0].cancelButton, 2);
  EXPECT_EQ(app.session.snap, shown);  // Cancel
  EXPECT_FALSE(app.session.scanning);
  answer = 1;
  app.dropped({dir.path()});
  ASSERT_EQ(started.size(), 1u);
  // The first argument is the program itself and is skipped.
  EXPECT_EQ(std::vector<std::string>(started[0].begin() + 1, started[0].end()),
            (std::vector<std::string>{"--", dir.path()}));
  // Scan Here while a scan runs: that scan's result is dropped, the folder scanned.
  scanner.hold();
  app.target = "/running";
  app.startScan();
  const uint64_t gen = app.session.scanGen;
  answer = 0;
  app.dropped({dir.path()});
  // Two steps: one gives up the running scan and one starts the new scan.
  EXPECT_EQ(app.session.scanGen, gen + 2);
  EXPECT_EQ(app.target, dir.path());
  scanner.release();
  // Both tasks must have ended, the abandoned one too, before the event rounds can show that its
  // late result doesn't replace the dropped folder's.
  ASSERT_TRUE(waitFor([&] { return !app.session.scanning && app.tasks.running() == 0; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(app.session.snap->Root, dir.path());
}

}  // namespace
}  // namespace ostrel::desktop
