/*
 * Exercises the re-reading of one folder inside a scan that a real window shows. The fixture swaps
 * the app's scanner for a stub that notes each path it is asked for, then installs a prepared scan
 * as the session's base. A test starts a refresh, waits for the session's refreshing flag to drop,
 * and then checks the message, the error flag and the base snapshot, which stays the same object
 * when the read fails or is cancelled. The stub's notes are shared with the thread that reads, so
 * a mutex guards them. The last test uses the app's own scanner on a temporary folder and compares
 * the result with a full scan.
 */
#include "desktop/ui/refresh.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <atomic>
#include <filesystem>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "../scans.h"
#include "desktop/ui/commands.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/theme.h"
#include "scan/scan.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using index::Snapshot;
using testsupport::entry;
using testsupport::idOf;
using testsupport::scanOf;
using testsupport::Window;
namespace fs = std::filesystem;

std::shared_ptr<Snapshot> baseScan() {
  // Later tests count on these sums: data/locked holds 100, data holds 100 + 200 = 300, and the
  // root 1300. Changing a size here changes the expected texts and totals below.
  return scanOf("/r", {{"data/locked/a.txt", 100}, {"data/file.txt", 200}, {"top.bin", 1000}});
}

// A window showing a live scan; the scanner answers every folder with what fresh gives.
struct Refreshing : Window {
  // The stub captures this, which stays valid because the mutex member makes the fixture
  // impossible to copy or move. It is in place before the base is set, so no test reads the disk
  // through this window unless it replaces runScan again.
  explicit Refreshing(std::shared_ptr<Snapshot> scan = baseScan()) {
    ready();
    app->runScan = [this](const base::Cancel&, const std::string& path, scan::Progress*, scan::Options opt) {
      // Held while fresh runs as well, so a test must not wait for a read with mu locked: the stub
      // could not finish.
      std::lock_guard lock(mu);
      asked.emplace_back(path, opt.ForceWalk);
      return fresh(path);
    };
    app->setPreparedBase(std::move(scan), "", {}, false, nullptr);
    settle();
  }
  // Looks the base up anew on each call. A refresh can replace the snapshot, so a reference taken
  // before one must not be used after it.
  const Snapshot& base() const { return *app->session.baseSnap; }
  ID id(std::string_view rel) const { return idOf(base(), rel); }
  // Writes the tree's selection set directly, which is why it has to call invalidateSelections
  // itself; otherwise state derived from the old selection could remain in use.
  void select(ID id) {
    app->tree.sel.clear();
    app->tree.sel.insert(id);
    app->invalidateSelections();
  }
  // Tells only that no refresh is running. It is also true at once when none was started, and it
  // is true after a failure, so tests check the flag, the message or asked as well.
  bool arrived() {
    return wait([&] { return !app->session.refreshing; });
  }

  std::mutex mu;
  std::vector<std::pair<std::string, bool>> asked;  // the paths read, and whether walked
  // By default the folder comes back empty. The snapshot can be moved out because the pointer from
  // scanOf is a temporary used for nothing else. A test that replaces this does so before starting
  // the refresh, as the reading thread calls it.
  std::function<Snapshot(const std::string&)> fresh = [](const std::string& path) {
    return std::move(*scanOf(path, {}));
  };
};

// Matches the object name among the window's direct children, so a widget of the same name deeper
// inside is not found. Null when there is no such dialog.
modalDialog* dialog(Window& w, const char* key) {
  return w.win().findChild<modalDialog*>(key, Qt::FindDirectChildrenOnly);
}

// Searches the dialog's whole subtree by object name and gives null when the dialog or the widget
// is absent. Most uses dereference the result at once, so assert shown() first.
template <typename T = QWidget>
T* part(Window& w, const char* key, const char* name) {
  modalDialog* d = dialog(w, key);
  return d == nullptr ? nullptr : d->findChild<T*>(name);
}

// A dialog that does not exist and one that is hidden both count as not shown, so this can be
// asked before or after an opening.
bool shown(Window& w, const char* key) {
  modalDialog* d = dialog(w, key);
  return d != nullptr && d->isVisible();
}

TEST(Refresh, SignedSizesCarryTheirSign) {
  prefs p = defaultPrefs();
  p.Units = "Binary";
  EXPECT_EQ(signedSize(p, 1048576), "+1.0 MiB");
  EXPECT_EQ(signedSize(p, -1536), "−1.5 KiB");
  EXPECT_EQ(signedSize(p, 0), "0");
  // The magnitude is 2^63, one more than int64_t can hold, so negating the signed value would
  // overflow. 2^63 / 2^60 gives the 8.0.
  EXPECT_EQ(signedSize(p, INT64_MIN), "−8.0 EiB");
  p.Units = "Decimal";
  EXPECT_EQ(signedSize(p, 1500), "+1.5 KB");
}

// The root turns into a full scan, another folder on disk into a refresh, and the rest into an
// error message with no read at all. The scan and refresh flags are checked right after the call,
// so they must be set before refreshFolder returns.
TEST(Refresh, WhatEachEntryStarts) {
  struct Case {
    const char* name;
    std::string rel;  // "" is the root
    bool scan, refresh;
    std::string message;
  };
  const Case cases[] = {
      {"the root", "", true, false, ""},
      {"a folder", "data", false, true, "Refreshing /r/data…"},
      {"a file", "top.bin", false, false, "Only folders with a path on disk can be refreshed."},
      {"an unresolved entry", "[unresolved metadata]/lost", false, false,
       "Only folders with a path on disk can be refreshed."},
  };
  for (const Case& c : cases) {
    auto scan = scanOf("/r", {{"data/x", 1}, {"top.bin", 1}, {"[unresolved metadata]/", 0, index::FlagUnresolved},
                              {"[unresolved metadata]/lost/"}});  // unflagged: its container decides
    Refreshing w(scan);
    // The root case starts a full scan, which takes its path from the target and not from an
    // entry.
    w.app->target = "/r";
    w.app->refreshFolder(w.id(c.rel));
    EXPECT_EQ(w.app->session.scanning, c.scan) << c.name;
    EXPECT_EQ(w.app->session.refreshing, c.refresh) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(w.app->message, c.message) << c.name;
    }
    EXPECT_EQ(w.app->errorMsg, !c.scan && !c.refresh) << c.name;
    // Both flags are awaited because the root case raises scanning, not refreshing. The wait also
    // comes before the lock, which the stub needs in order to finish.
    EXPECT_TRUE(w.wait([&] { return !w.app->session.refreshing && !w.app->session.scanning; })) << c.name;
    std::lock_guard lock(w.mu);
    if (c.scan || c.refresh) {
      ASSERT_EQ(w.asked.size(), 1u) << c.name;
      // For a refresh the path is the root joined with the entry: "data" is read as "/r/data".
      EXPECT_EQ(w.asked[0].first, c.scan ? "/r" : "/r/" + c.rel) << c.name;
      if (c.refresh) {
        EXPECT_TRUE(w.asked[0].second) << c.name;  // a refresh always walks
      }
    } else {
      EXPECT_TRUE(w.asked.empty()) << c.name;
    }
  }
}

// A non-empty source marks the base as a saved scan, which refuses a refresh; clearing it makes
// the same call work. The single entry in asked proves that the second folder was neither read in
// parallel nor queued for later.
TEST(Refresh, NothingStartsWhileAnotherReadRunsOrASavedScanIsShown) {
  Refreshing w;
  w.app->session.source = "/tmp/r.ostrel";
  w.app->refreshFolder(w.id("data"));
  EXPECT_FALSE(w.app->session.refreshing);
  w.app->session.source.clear();
  w.app->refreshFolder(w.id("data"));
  ASSERT_TRUE(w.app->session.refreshing);
  w.app->refreshFolder(w.id("data/locked"));  // the second is refused while the first runs
  ASSERT_TRUE(w.arrived());
  std::lock_guard lock(w.mu);
  EXPECT_EQ(w.asked.size(), 1u);
}

// The number before "now" is the folder's new total and the one in brackets the difference from
// the old, both in the chosen measure. In the first case 1048676 B rounds to 1.0 MiB while the
// change is exactly 1048576 B. In the last, 8192 - 4096 gives +4.0 KiB.
TEST(Refresh, FeedbackGivesTheNewSizeAndTheChange) {
  struct Case {
    sizeMetric metric;
    uint64_t size, allocated;  // of data/locked/a.txt in the fresh read; it was 100 B in 4 KiB
    std::string tail;
  };
  const Case cases[] = {
      {sizeMetric::logical, 100 + 1048576, 0, ": 1.0 MiB now (+1.0 MiB)."},
      {sizeMetric::logical, 100, 0, ": 100 B now (0)."},
      {sizeMetric::logical, 0, 0, ": 0 B now (−100 B)."},
      // The allocated measure: 4 KiB more on disk, although the length grew by 1 byte.
      {sizeMetric::allocated, 101, 8192, ": 8.0 KiB now (+4.0 KiB)."},
  };
  for (const Case& c : cases) {
    Refreshing w;
    w.app->settings.Metric = c.metric;
    // Given a value only so that the check below can see a successful refresh clear it.
    w.app->session.stale = "a file was gone";
    // Stands in for the system's drive list, so that the wait at the end can recognise a list read
    // anew after the refresh.
    w.app->listDrives = [] { return std::vector<platform::Drive>{{"/r", "Local disk", "ext4", 10, 5}}; };
    w.fresh = [&c](const std::string& path) {
      return std::move(*scanOf(path, {{"a.txt", c.size, 0, 0, c.allocated}}));
    };
    w.app->refreshFolder(w.id("data/locked"));
    ASSERT_TRUE(w.arrived());
    const std::string& m = w.app->message;
    EXPECT_FALSE(w.app->errorMsg) << m;
    // Only the start and the end of the message are compared; what follows "in" depends on the
    // run.
    EXPECT_TRUE(m.starts_with("Refreshed locked in ")) << m;
    EXPECT_TRUE(m.ends_with(c.tail)) << m;
    EXPECT_EQ(w.app->session.stale, "");
    EXPECT_EQ(w.base().Nodes[w.id("data/locked/a.txt")].Size, c.size);
    // The root's total is the new file plus the two untouched ones, for example 0 + 200 + 1000 =
    // 1200 when the file is now empty.
    EXPECT_EQ(w.base().Nodes[0].Size, c.size + 200 + 1000);  // the ancestors follow
    // Waited for separately, since the drive list may arrive later than the end of the refresh.
    EXPECT_TRUE(w.wait([&] { return w.app->drives.size() == 1 && w.app->drives[0].Path == "/r"; }));
  }
}

TEST(Refresh, AReadThatFailsLeavesTheBase) {
  Refreshing w;
  w.app->runScan = [](const base::Cancel&, const std::string&, scan::Progress*, scan::Options) {
    return base::Result<Snapshot>(std::unexpected(base::Error("permission denied")));
  };
  // Keeps the old snapshot alive, so the pointer comparison at the end cannot be fooled by a new
  // snapshot at the same address.
  const auto before = w.app->session.baseSnap;
  w.app->refreshFolder(w.id("data"));
  ASSERT_TRUE(w.arrived());
  EXPECT_EQ(w.app->message, "Could not refresh /r/data: permission denied");
  EXPECT_TRUE(w.app->errorMsg);
  EXPECT_EQ(w.app->session.baseSnap, before);
}

// Cancelling is told apart from failing by the error value. The message from the start of the
// refresh stays, no error is flagged, and the base remains the same object.
TEST(Refresh, ACancelledReadShowsNothing) {
  Refreshing w;
  w.app->runScan = [](const base::Cancel&, const std::string&, scan::Progress*, scan::Options) {
    return base::Result<Snapshot>(std::unexpected(base::Cancelled()));
  };
  const auto before = w.app->session.baseSnap;
  w.app->refreshFolder(w.id("data"));
  ASSERT_TRUE(w.arrived());
  EXPECT_EQ(w.app->message, "Refreshing /r/data…");
  EXPECT_FALSE(w.app->errorMsg);
  EXPECT_EQ(w.app->session.baseSnap, before);
}

TEST(Refresh, ShutdownStopsARefreshThatRuns) {
  Refreshing w;
  // Written by the reading thread through a reference. The join in close() ends that thread before
  // this variable goes out of scope, and makes the value visible to the check.
  std::atomic<bool> stopped = false;
  w.app->runScan = [&stopped](const base::Cancel& c, const std::string&, scan::Progress*, scan::Options) {
    // Bounded, so that a refresh nobody cancels fails the test instead of hanging it.
    for (int i = 0; i < 10000 && !c.cancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read once more after the loop, so that running out of rounds, after at least ten seconds,
    // leaves false and fails the test.
    stopped = c.cancelled();
    return base::Result<Snapshot>(std::unexpected(c.err()));
  };
  w.app->refreshFolder(w.id("data"));
  w.app->win->close();  // joins the task, which ends only when cancelled
  EXPECT_TRUE(stopped);
}

// Each case changes the session between the start of a refresh and its result. A different root or
// a saved scan drops the result silently, a folder removed from the same scan gives an error, and
// a new scan of the same root takes the result in.
TEST(Refresh, ALateResultGoesIntoTheCurrentBaseOrIsDropped) {
  struct Case {
    const char* name;
    std::function<void(App&)> meanwhile;
    std::string message;
    bool error, grafted;
  };
  const Case cases[] = {
      {"another root",
       [](App& a) { a.setPreparedBase(scanOf("/other", {{"data/x", 5}}), "", {}, false, nullptr); },
       "Refreshing /r/data…", false, false},
      {"a saved scan",
       [](App& a) { a.setPreparedBase(baseScan(), "/tmp/r.ostrel", {}, false, nullptr); },
       "Refreshing /r/data…", false, false},
      {"the folder detached",
       [](App& a) {
         // The removal is done on a clone that then replaces the base, so whoever still holds the
         // shared snapshot sees no change.
         auto copy = std::make_shared<Snapshot>(a.session.baseSnap->Clone());
         const ID data = idOf(*copy, "data");
         copy->Remove(std::vector<ID>{data});
         a.replaceBase(copy);
       },
       "/r/data is no longer part of the scan.", true, false},
      // A new scan of the same root: its own ID of the folder takes the result.
      {"a new scan of the root",
       [](App& a) {
         // Here extra comes before data, so the ID that data had when the refresh began need not
         // name the same folder now. The result has to be placed by path.
         a.setPreparedBase(scanOf("/r", {{"extra/e", 7}, {"data/old", 9}}), "", {}, false, nullptr);
       },
       "", false, true},
  };
  for (const Case& c : cases) {
    Refreshing w;
    w.fresh = [](const std::string& path) { return std::move(*scanOf(path, {{"new.txt", 4096}})); };
    w.app->refreshFolder(w.id("data"));
    c.meanwhile(*w.app);  // before the result is taken, which happens on this thread only
    ASSERT_TRUE(w.arrived()) << c.name;
    // An empty expectation means the message is not compared.
    if (!c.message.empty()) {
      EXPECT_EQ(w.app->message, c.message) << c.name;
    }
    EXPECT_EQ(w.app->errorMsg, c.error) << c.name;
    const Snapshot& b = w.base();
    // Built from the current root, so the first case looks under /other and would notice a result
    // grafted into the wrong scan.
    const ID fresh = findBase(*w.app, b.Root + "/data/new.txt").first;
    EXPECT_EQ(fresh != NoID, c.grafted) << c.name;
    if (c.grafted) {
      EXPECT_EQ(findBase(*w.app, "/r/data/old"), std::make_pair(NoID, false)) << c.name;
      // The fresh 4096 bytes replace the 9 of data/old, while the 7 of extra/e stay: 4103 in all.
      EXPECT_EQ(b.Nodes[0].Size, 4096u + 7) << c.name;
    }
  }
}

// An issue's path is cleaned and then climbed until a scanned folder is found. Without data/locked
// in the scan, /r/data/locked/a.txt leads to /r/data; /r/gone/a.txt climbs to the root, which
// means a full scan. /rr begins with the same characters as /r but is not below it, so the match
// must end at a separator.
TEST(Refresh, RetryReadsTheDeepestFolderThatHoldsThePath) {
  struct Case {
    const char* name;
    std::vector<entry> scan;
    std::string issue;
    std::string refreshed;  // "" for a full scan, "-" for none
    std::string message;
  };
  const std::vector<entry> full{{"data/locked/a.txt", 1}, {"data/file.txt", 1}};
  const std::vector<entry> noLocked{{"data/file.txt", 1}};
  const Case cases[] = {
      {"its folder", full, "/r/data/locked/a.txt", "/r/data/locked", "Refreshing /r/data/locked…"},
      {"a folder itself", full, "/r/data/locked", "/r/data/locked", "Refreshing /r/data/locked…"},
      {"a path to clean", full, "/r/data//locked/./x/../a.txt", "/r/data/locked", "Refreshing /r/data/locked…"},
      {"a file of the scan", full, "/r/data/file.txt", "/r/data", "Refreshing /r/data…"},
      {"the folder not scanned", noLocked, "/r/data/locked/a.txt", "/r/data", "Refreshing /r/data…"},
      {"up to the root", noLocked, "/r/gone/a.txt", "", ""},
      {"outside the root", full, "/elsewhere/a.txt", "-", "/elsewhere/a.txt is not part of the current scan."},
      {"a root's sibling", full, "/rr/a.txt", "-", "/rr/a.txt is not part of the current scan."},
  };
  for (const Case& c : cases) {
    Refreshing w(scanOf("/r", c.scan));
    // Needed by the case that climbs to the root and becomes a full scan.
    w.app->target = "/r";
    w.app->retryIssue(c.issue);
    EXPECT_EQ(w.app->session.refreshing, !c.refreshed.empty() && c.refreshed != "-") << c.name;
    EXPECT_EQ(w.app->session.scanning, c.refreshed.empty()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(w.app->message, c.message) << c.name;
    }
    EXPECT_EQ(w.app->errorMsg, c.refreshed == "-") << c.name;
    EXPECT_TRUE(w.wait([&] { return !w.app->session.refreshing && !w.app->session.scanning; })) << c.name;
    std::lock_guard lock(w.mu);
    if (c.refreshed == "-") {
      EXPECT_TRUE(w.asked.empty()) << c.name;
    } else {
      ASSERT_EQ(w.asked.size(), 1u) << c.name;
      EXPECT_EQ(w.asked[0].first, c.refreshed.empty() ? "/r" : c.refreshed) << c.name;
    }
  }
}

// Whether two spellings are the same folder depends on the style of the path itself, so the POSIX
// and the Windows cases hold in the same run. An entry already listed keeps its spelling: "/r/a/"
// is not rewritten as "/r/a".
TEST(Refresh, ASkipPathIsListedOnceByThePathStylesIdentity) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    std::string path;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"a new folder", {"*.tmp"}, "/r/a", {"*.tmp", "/r/a"}},
      {"the same folder again", {"/r/a"}, "/r/a", {"/r/a"}},
      {"with a trailing separator", {"/r/a/"}, "/r/a", {"/r/a/"}},
      {"POSIX names differ in case", {"/r/a"}, "/r/A", {"/r/a", "/r/A"}},
      {"Windows names ignore case", {"C:\\Data\\Temp"}, "c:\\data\\TEMP", {"C:\\Data\\Temp"}},
  };
  for (const Case& c : cases) {
    prefs p = defaultPrefs();
    p.Exclusions = c.list;
    p.UseExclusions = false;
    addSkip(p, c.path);
    EXPECT_EQ(*p.Exclusions, c.after) << c.name;
    EXPECT_TRUE(p.UseExclusions) << c.name;  // turned on also when the path was listed
  }
}

TEST(Refresh, SkipFolderOffersTheFolderWithItsSize) {
  Refreshing w;
  // Starts from a list that is set but empty, so that exactly one path is expected afterwards.
  w.app->settings.Exclusions = std::vector<std::string>{};
  w.app->settings.UseExclusions = false;
  w.select(w.id("data"));
  w.app->exec("item.skip");
  const QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  EXPECT_FALSE(takeShortcut(*w.app, f5));  // the dialog covers the window from the start
  w.settle();
  ASSERT_TRUE(shown(w, "skip"));
  EXPECT_EQ(part<QLabel>(w, "skip", "dialog-title")->text(), "Skip This Folder in Future Scans");
  EXPECT_EQ(part<QLabel>(w, "skip", "skip-path")->text(), "/r/data");
  // The size is that of data in the fixture's scan, 100 + 200 bytes.
  EXPECT_EQ(part<QLabel>(w, "skip", "skip-sentence")->text().toStdString(),
            "Future scans will not read this folder or count its size. This scan's results stay as they are; "
            "nothing on disk changes. It holds 300 B now.");
  // Buttons are found by an object name equal to their label, so renaming the label breaks these
  // lookups.
  QTest::mouseClick(part<QPushButton>(w, "skip", "Skip in Future Scans"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(shown(w, "skip"));
  EXPECT_EQ(*w.app->settings.Exclusions, std::vector<std::string>{"/r/data"});
  EXPECT_TRUE(w.app->settings.UseExclusions);
  EXPECT_EQ(w.app->message, "Future scans will skip /r/data.");
  EXPECT_EQ(loadPrefs(w.config.path()).Exclusions, w.app->settings.Exclusions);  // written

  // The root and an entry without a path open nothing.
  skipFolder(*w.app, 0);
  EXPECT_FALSE(w.app->dlg.skip.open);
}

TEST(Refresh, ScanIssuesRetryAndSkipTheSelectedIssue) {
  auto scan = baseScan();
  // Deliberately unclean: locked/../locked folds to locked and the double separator to one, giving
  // the /r/data/locked/a.txt expected below.
  scan->AddIssue("/r/data/locked/../locked//a.txt", base::Error("permission denied"));
  scan->Errors = 1;
  Refreshing w(scan);
  w.app->exec("tools.issues");
  w.settle();
  // No row is clicked first; with a single issue in the list, that one is acted on.
  QTest::mouseClick(part<QPushButton>(w, "issues", "Skip in Future Scans…"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(shown(w, "issues"));
  ASSERT_TRUE(shown(w, "skip"));
  EXPECT_EQ(w.app->dlg.skip.path, "/r/data/locked/a.txt");
  // The size stays 0 for an issue, although the scan holds 100 B under this path, and a size of 0
  // leaves out the "It holds" part of the sentence.
  EXPECT_EQ(w.app->dlg.skip.size, 0u);
  EXPECT_FALSE(part<QLabel>(w, "skip", "skip-sentence")->text().contains("It holds"));
  QTest::mouseClick(part<QPushButton>(w, "skip", "Cancel"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(shown(w, "skip"));

  w.app->exec("tools.issues");
  w.settle();
  QTest::mouseClick(part<QPushButton>(w, "issues", "Retry"), Qt::LeftButton);
  EXPECT_FALSE(w.app->dlg.issues);
  // Compared before waiting, because the finished refresh puts its own message in place of this
  // one.
  EXPECT_EQ(w.app->message, "Refreshing /r/data/locked…");
  EXPECT_TRUE(w.arrived());
}

// The command is withdrawn for as long as its own refresh runs, matching the refusal of a second
// read.
TEST(Refresh, TheCommandRefreshesTheCurrentFolder) {
  Refreshing w;
  w.select(w.id("data"));
  ASSERT_TRUE(w.app->can("item.refresh"));
  w.app->exec("item.refresh");
  EXPECT_TRUE(w.app->session.refreshing);
  EXPECT_FALSE(w.app->can("item.refresh"));
  EXPECT_TRUE(w.arrived());
}

// --- A real folder tree ---

void writeBytes(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  testsupport::writeText(p.string(), std::string(n, 'x'));
}

// Every attached entry by its path: kind, sizes, counts and time.
using row = std::tuple<bool, uint64_t, uint64_t, uint32_t, uint32_t, int64_t>;
// Walks the child and sibling links from the root, so nodes that a graft left detached in the
// array are not counted. Keying by path makes snapshots with different IDs comparable, and the map
// makes the order of the walk irrelevant.
std::map<std::string, row> rowsOf(const Snapshot& s) {
  std::map<std::string, row> out;
  std::vector<ID> stack{0};
  while (!stack.empty()) {
    const ID id = stack.back();
    stack.pop_back();
    const index::Node& n = s.Nodes[id];
    out[s.Path(id)] = {n.IsDir(), n.Size, n.Allocated, n.Files, n.Dirs, n.ModTime()};
    for (ID c = n.FirstChild; c != NoID; c = s.Nodes[c].NextSibling) stack.push_back(c);
  }
  return out;
}

// Adds, deletes and grows files and creates a nested folder, then expects the refreshed base to
// equal a scan made from nothing, entry by entry.
TEST(Refresh, ARefreshedFolderMatchesAFreshScanOfTheTree) {
  testsupport::TempDir dir;
  const fs::path root = dir.path();
  writeBytes(root / "keep" / "k.txt", 3000);
  writeBytes(root / "work" / "a.txt", 100);
  writeBytes(root / "work" / "b.txt", 7000);
  writeBytes(root / "work" / "sub" / "c.txt", 50);
  writeBytes(root / "top.txt", 10);

  // The plain window, not the fixture above, so that the app's own scanner reads the disk.
  Window w;
  w.ready();
  w.app->target = root.string();
  w.app->startScan();
  ASSERT_TRUE(w.wait([&] { return w.app->session.baseSnap && !w.app->session.scanning; }));
  const std::string work = (root / "work").string();
  const ID id = findBase(*w.app, work).first;
  ASSERT_NE(id, NoID);
  const size_t before = w.app->session.baseSnap->Nodes.size();

  writeBytes(root / "work" / "new.txt", 5000);
  fs::remove(root / "work" / "b.txt");
  testsupport::writeText((root / "work" / "a.txt").string(), std::string(20000, 'y'));
  writeBytes(root / "work" / "sub" / "deeper" / "d.txt", 70000);
  // The folder's own time moves too, by more than the second a test may take.
  fs::last_write_time(root / "work", fs::last_write_time(root / "work") + std::chrono::hours(30));

  w.app->refreshFolder(id);
  ASSERT_TRUE(w.wait([&] { return !w.app->session.refreshing; }));
  EXPECT_FALSE(w.app->errorMsg) << w.app->message;
  const Snapshot& grafted = *w.app->session.baseSnap;
  EXPECT_GT(grafted.Nodes.size(), before);  // a graft, not a new scan
  // The folder itself keeps its ID; only what lies below it is exchanged, so an ID held elsewhere
  // still names it.
  EXPECT_EQ(findBase(*w.app, work).first, id);

  auto full = scan::Run(base::Cancel(), root.string(), nullptr, scan::Options{});
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(rowsOf(grafted), rowsOf(*full));
  EXPECT_EQ(grafted.Nodes[0].Size, full->Nodes[0].Size);
  // The files are k, a, new, c, d and top; the folders are keep, work, sub and deeper. The root
  // does not count itself.
  EXPECT_EQ(grafted.Nodes[0].Files, 6u);
  EXPECT_EQ(grafted.Nodes[0].Dirs, 4u);
  EXPECT_EQ(grafted.Errors, full->Errors);
}

}  // namespace
}  // namespace ostrel::desktop
