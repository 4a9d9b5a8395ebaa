/*
 * Drives the scan comparison dialog through a test window and checks its table, labels, buttons
 * and the app state behind them. Most tests put a small made-up snapshot into the session, build a
 * comparison with an older one and open the dialog on it. The loading tests go through saved scan
 * files instead, and the last test scans a real folder tree twice and checks the dialog against a
 * plain diff by path. A base must be shown before anything is compared, since the comparison reads
 * it from the session. Work may run as background tasks, so results are read after waiting for the
 * app to go idle.
 */
#include "desktop/ui/compare.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../scans.h"
#include "desktop/format.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/locationbar.h"
#include "desktop/ui/rescan.h"
#include "desktop/ui/theme.h"
#include "platform/dates.h"
#include "scan/scan.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using index::DiffStatus;
using index::ID;
using index::NoID;
using index::Snapshot;
using testsupport::entry;
using testsupport::TempDir;
using testsupport::Window;
using snapshotPtr = std::shared_ptr<const Snapshot>;

// What the edge cases compare: a grown folder, a removed one with a folder
// inside, an added file, one unchanged and one grown by three bytes.
snapshotPtr previousScan() {
  // The files add up to 1485 bytes, 325 of them under old. Tests below rely on these exact sizes,
  // and on the tab in one name to check how control characters are displayed.
  return testsupport::scanOf("/r", {{"a/f1", 100}, {"a/f2", 50}, {"old/x", 300}, {"old/sub/y", 20},
                                    {"old/bad\tname", 5}, {"same", 10}, {"tiny", 1000}});
}
// Adds up to 1533 bytes. Against the previous scan the top level changes by -325 (old), +300 (a),
// +70 (new), +3 (tiny) and 0 (same), which is the order the table is expected to list them in,
// largest change first whatever its sign.
snapshotPtr currentScan() {
  return testsupport::scanOf("/r", {{"a/f1", 400}, {"a/f2", 50}, {"new", 70}, {"same", 10}, {"tiny", 1003}});
}

// Walks the sibling chain from the parent's first child, so a lookup takes time in line with the
// number of children. Gives NoID when no child has the name, and the parent must itself be a valid
// ID.
ID childNamed(const Snapshot& s, ID parent, std::string_view name) {
  for (ID c = s.Nodes[parent].FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
    if (s.NameView(c) == name) return c;
  }
  return NoID;
}

// A test window with helpers for the dialog. The helpers that act on it end in finish() or
// settle(), so a test can read the result straight after calling them.
struct Compared : Window {
  Compared() {
    ready();
    // The expected numbers in these tests are logical file sizes, and one test reads the metric's
    // label.
    app->settings.Metric = sizeMetric::logical;
  }
  void show(const snapshotPtr& base) {
    // The shown snapshot and the base are set to the same object, and the target to its root, so
    // nothing from an earlier show() remains. Calling this while the dialog is open swaps the scan
    // underneath it but leaves the comparison as it was.
    app->session.snap = app->session.baseSnap = base;
    app->target = base->Root;
    settle();
  }
  // The dialog on prev against the shown base.
  void compare(const snapshotPtr& prev) {
    // Compares against whatever show() last put in the session, so show() has to come first.
    auto c = index::NewComparison(prev, app->session.baseSnap, false);
    ASSERT_TRUE(c) << c.error().message();
    showComparison(*app, std::move(*c), "saved");
    finish();
  }
  // Waits until no task runs and the view is not busy. Settling can itself start more work, so the
  // condition is tested again afterwards and the loop repeats until the app is still idle after a
  // settle.
  void finish() {
    auto idle = [&] { return app->tasks.running() == 0 && !app->compareView.busy; };
    do {
      ASSERT_TRUE(wait(idle));
      settle();
    } while (!idle());
  }
  template <typename T = QWidget>
  T* part(const QString& name) {
    // Looks only among the window's direct children for the dialog, then at any depth inside it.
    // Gives null both when the dialog is gone and when it has no such part, which lets visible()
    // answer false for a closed dialog.
    auto* d = win().findChild<modalDialog*>("comparison", Qt::FindDirectChildrenOnly);
    return d == nullptr ? nullptr : d->findChild<T*>(name);
  }
  bool visible(const QString& name) {
    QWidget* p = part(name);
    return p != nullptr && p->isVisible();
  }
  QTableWidget* table() { return part<QTableWidget>("cmp-table"); }
  // Reads the text of one column from top to bottom. Column 0 is the name or path, 1 the previous
  // size, 2 the current size and 4 the status. Without a table the list is empty.
  QStringList column(int c) {
    QStringList out;
    QTableWidget* t = table();
    for (int r = 0; t != nullptr && r < t->rowCount(); ++r) out.push_back(t->item(r, c)->text());
    return out;
  }
  void click(const QString& button) {
    auto* b = part<QPushButton>(button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    // A programmatic click does nothing on a disabled button but does work on a hidden one, so
    // both are checked first to keep the test to what a user could do.
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << button.toStdString();
    b->click();
    finish();
  }
  void choose(const QString& filter) {
    auto* box = part<QComboBox>("cmp-filter");
    const int i = box->findText(filter);
    ASSERT_GE(i, 0);
    box->setCurrentIndex(i);
    // Setting the index from code does not emit activated, which Qt keeps for user choices, so it
    // is emitted by hand. This also covers choosing the entry that is already current.
    emit box->activated(i);
    finish();
  }
  void select(const QString& name) {
    // Finds the row by its displayed text, so a name with a tab must be given with the visible
    // symbol. A missing name gives -1 and fails here.
    const int row = int(column(0).indexOf(name));
    ASSERT_GE(row, 0) << name.toStdString();
    table()->selectRow(row);
    settle();
  }
  // The dialog must be open and have this button, as the pointer is used directly.
  bool enabled(const QString& button) { return part<QPushButton>(button)->isEnabled(); }
};

// Formats with the app's own settings, so expected texts follow the same unit choices as the
// table.
QString bytes(const Compared& w, uint64_t n) { return QString::fromStdString(size(w.app->settings, n)); }

TEST(Compare, StatusFilterListsOnlyItsEntries) {
  struct kase {
    const char* filter;
    bool unchanged;
    QStringList names, statuses;
  };
  const kase cases[] = {
      {"All Changes", false, {"old", "a", "new", "tiny"}, {"Only in previous scan", "Grown", "New", "Grown"}},
      {"All Changes", true, {"old", "a", "new", "tiny", "same"}, {"Only in previous scan", "Grown", "New", "Grown", "Unchanged"}},
      {"Added", true, {"new"}, {"New"}},
      {"Removed", false, {"old"}, {"Only in previous scan"}},
      {"Grown", false, {"a", "tiny"}, {"Grown", "Grown"}},
      {"Shrunk", true, {}, {}},
  };
  Compared w;
  w.show(currentScan());
  w.compare(previousScan());
  for (const kase& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + (c.unchanged ? " with unchanged" : ""));
    // The cases share one dialog and the checkbox keeps its state between them, so it is clicked
    // only when it differs from what the case wants: on for the second, off for the fourth, on
    // again for the last.
    if (w.part<QCheckBox>("Show unchanged")->isChecked() != c.unchanged) {
      w.part<QCheckBox>("Show unchanged")->click();
      w.finish();
    }
    w.choose(c.filter);
    EXPECT_EQ(w.column(0), c.names);
    EXPECT_EQ(w.column(4), c.statuses);
    // An empty result, as for Shrunk here, shows the placeholder and turns off copying; the two
    // must switch together.
    EXPECT_EQ(w.visible("cmp-empty"), c.names.isEmpty());
    EXPECT_EQ(w.enabled("Copy List"), !c.names.isEmpty());
  }
  // A removed entry's size is only under Previous.
  w.choose("Removed");
  // 300 + 20 + 5 bytes, the whole content of old including its subfolder.
  EXPECT_EQ(w.column(1), QStringList{bytes(w, 325)});
  EXPECT_EQ(w.column(2), QStringList{""});
  EXPECT_EQ(w.table()->item(0, 4)->toolTip(),
            "No longer on disk as of the current scan; it cannot be revealed or opened.");
}

TEST(Compare, SummaryAndTitleDescribeTheRoots) {
  Compared w;
  w.show(currentScan());
  w.compare(previousScan());
  auto* d = w.win().findChild<modalDialog*>("comparison", Qt::FindDirectChildrenOnly);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("dialog-title")->text(), "Changes since saved");
  // The net change is the difference of the two root totals, 48 bytes more.
  EXPECT_EQ(w.part<QLabel>("cmp-net")->text(), QString::fromStdString(signedSize(w.app->settings, 1533 - 1485)));
  EXPECT_EQ(w.part<QLabel>("cmp-metric")->text(), "By logical size");
  EXPECT_TRUE(w.app->modalUp);
}

TEST(Compare, LargestChangedFilesListsFilesWithTotalsAndNoUnchanged) {
  Compared w;
  w.show(currentScan());
  w.compare(previousScan());
  // Turned on before switching modes, to show that the file list leaves unchanged files out even
  // when the folder list was showing them.
  w.part<QCheckBox>("Show unchanged")->click();
  w.finish();
  w.click("Largest Changed Files");
  EXPECT_FALSE(w.visible("Show unchanged"));
  EXPECT_EQ(w.table()->horizontalHeaderItem(0)->text(), "Path");
  // Files from all depths in one list by size of change: 300, 300, 70, 20, 5 and 3. The tab in the
  // bad name appears as a visible symbol.
  EXPECT_EQ(w.column(0), (QStringList{"/r/a/f1", "/r/old/x", "/r/new", "/r/old/sub/y", "/r/old/bad␉name", "/r/tiny"}));
  EXPECT_FALSE(w.column(4).contains("Unchanged"));
  ASSERT_TRUE(w.visible("cmp-totals"));
  const prefs& p = w.app->settings;
  // Removed is 300 + 20 + 5, and grew is 300 for a/f1 plus 3 for tiny. Groups with no files are
  // still written out, with a zero.
  EXPECT_EQ(w.part<QLabel>("cmp-totals")->text().toStdString(),
            fmt::format("Files below this folder: 1 added ({}) · 3 removed ({}) · 2 grew (+{}) · 0 shrank (−{})",
                        size(p, 70), size(p, 325), size(p, 303), size(p, 0)));
  // Activation steps nowhere in this mode.
  w.table()->selectRow(1);
  emit w.table()->activated(w.table()->model()->index(1, 0));
  w.finish();
  // The stack holds one level per folder stepped into, starting with the root, so a size of 1
  // means the view has not moved.
  EXPECT_EQ(w.app->compareView.stack.size(), 1u);
  EXPECT_FALSE(w.visible("Open Folder"));
}

TEST(Compare, AFolderOnlyInThePreviousScanListsItsContentsAsRemoved) {
  Compared w;
  w.show(currentScan());
  w.compare(previousScan());
  EXPECT_FALSE(w.enabled("Up"));
  w.select("old");
  // The folder has no place in the current scan's tree, so it can be opened inside the dialog but
  // not revealed.
  EXPECT_FALSE(w.enabled("Reveal in Tree"));
  EXPECT_EQ(w.part<QPushButton>("Reveal in Tree")->toolTip(), "It exists only in the previous scan");
  w.click("Open Folder");
  EXPECT_EQ(w.column(0), (QStringList{"x", "sub", "bad␉name"}));
  EXPECT_EQ(w.column(4), (QStringList(3, "Only in previous scan")));
  w.select("sub");
  EXPECT_FALSE(w.enabled("Reveal in Tree"));
  // Row 1 is sub, as the rows are ordered by 300, 20 and 5 bytes. Double-click or Enter takes this
  // path rather than the Open Folder button.
  emit w.table()->activated(w.table()->model()->index(1, 0));
  w.finish();
  // Root, old and sub.
  ASSERT_EQ(w.app->compareView.stack.size(), 3u);
  EXPECT_EQ(w.column(0), QStringList{"y"});
  EXPECT_TRUE(w.enabled("Up"));

  // The root crumb goes back to the top in one step.
  auto* crumbs = w.part<crumbsWidget>("crumbs");
  ASSERT_NE(crumbs, nullptr);
  std::optional<QPoint> root;
  // Probes along the middle of the bar, pixel by pixel, until a point belongs to crumb 0. The
  // position is searched for because crumb widths depend on the font.
  for (int x = 0; x < crumbs->width() && !root; ++x) {
    if (crumbs->crumbAt({x, crumbs->height() / 2}) == 0) root = QPoint(x, crumbs->height() / 2);
  }
  ASSERT_TRUE(root);
  QTest::mouseClick(crumbs, Qt::LeftButton, {}, *root);
  w.finish();
  EXPECT_EQ(w.app->compareView.stack.size(), 1u);
  EXPECT_FALSE(w.enabled("Up"));
  EXPECT_EQ(w.column(0), (QStringList{"old", "a", "new", "tiny"}));
}

// The box is 70 wide from x = 10, so its middle is at 45 and each half is 35 wide. Growth extends
// right and shrinkage left, with a length of 35 * magnitude / largest but at least 1 for any
// change. For 500 of 1000 shrinking, the length is 17.5 and the bar starts at 45 - 17.5 = 27.5.
TEST(Compare, ChangeBarsStartAtTheMiddleAndShowAnyChange) {
  const QRectF box(10, 0, 70, 8);
  struct kase {
    uint64_t magnitude, largest;
    int64_t delta;
    QRectF bar;
  };
  const kase cases[] = {
      {3, 1000000, 3, {45, 0, 1, 8}},         // a few bytes still show
      {3, 1000000, -3, {44, 0, 1, 8}},
      {0, 1000, 0, {}},                       // unchanged: no bar
      {1000, 1000, 1000, {45, 0, 35, 8}},     // the largest fills its half
      {500, 1000, -500, {27.5, 0, 17.5, 8}},
      {UINT64_MAX, UINT64_MAX, INT64_MIN + 1, {10, 0, 35, 8}},
  };
  for (const kase& c : cases) {
    // The last case uses the extremes of the integer types, where careless arithmetic would
    // overflow; it must still fill exactly the left half.
    EXPECT_EQ(changeBar(box, c.magnitude, c.largest, c.delta), c.bar) << c.magnitude << " " << c.delta;
  }
}

TEST(Compare, CopyListCopiesTheListedRowsWithControlCharactersShown) {
  Compared w;
  w.show(currentScan());
  w.compare(previousScan());
  w.click("Largest Changed Files");
  w.choose("Removed");
  w.click("Copy List");
  // The copied text differs from the table: sizes are plain byte counts, a removed file has 0
  // rather than a blank under Now, and its status reads Removed. Rows are joined by CRLF with none
  // after the last, and since tabs separate the columns, a raw tab in a name would split its row.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "Path\tPrevious\tNow\tChange\tStatus\r\n/r/old/x\t300\t0\t-300\tRemoved\r\n"
            "/r/old/sub/y\t20\t0\t-20\tRemoved\r\n/r/old/bad\u2409name\t5\t0\t-5\tRemoved");
  EXPECT_EQ(w.app->message, "Copied changes.");
}

TEST(Compare, RevealAndListFilesActOnTheCurrentEntry) {
  Compared w;
  const snapshotPtr cur = currentScan();
  w.show(cur);
  w.compare(previousScan());
  w.select("a");
  EXPECT_EQ(w.part<QPushButton>("Reveal in Tree")->toolTip(), "Show it in Tree View of the current scan");
  EXPECT_TRUE(w.enabled("List Files Here"));
  w.click("Reveal in Tree");
  // Revealing closes the dialog and moves the main window to the tree, which is why the comparison
  // is opened again for the second half.
  EXPECT_FALSE(w.app->compareView.open);
  EXPECT_EQ(w.app->settings.View, viewMode::tree);
  EXPECT_FALSE(w.app->errorMsg) << w.app->message;

  w.compare(previousScan());
  w.select("new");  // a file: nothing to list
  EXPECT_TRUE(w.enabled("Reveal in Tree"));
  EXPECT_FALSE(w.enabled("List Files Here"));
  w.select("a");
  w.click("List Files Here");
  EXPECT_FALSE(w.app->compareView.open);
  // Listing files works through the ordinary search, with the view switched to the file list.
  EXPECT_EQ(w.app->query.search, "type:file");
  EXPECT_EQ(w.app->settings.View, viewMode::files);
}

TEST(Compare, RevealStandsDownForEntriesTheShownScanNoLongerHas) {
  Compared w;
  const snapshotPtr cur = currentScan();
  w.show(cur);
  w.compare(previousScan());
  // Deleted from the main views after the comparison was made.
  auto edited = std::make_shared<Snapshot>(cur->Clone());
  // Node 0 is the root. The edit is made on a clone, so the snapshot that the comparison was built
  // from keeps its entry for a.
  const ID a = childNamed(*edited, 0, "a");
  edited->Remove(std::span<const ID>(&a, 1));
  w.show(edited);
  w.select("a");
  // The row is still listed, as the comparison itself has not changed, but its actions depend on
  // the scan shown now.
  EXPECT_FALSE(w.enabled("Reveal in Tree"));
  EXPECT_FALSE(w.enabled("List Files Here"));
  w.select("new");
  // Entries that survived the edit can still be revealed.
  EXPECT_TRUE(w.enabled("Reveal in Tree"));
  // Another scan whose IDs mean other entries.
  w.show(testsupport::scanOf("/r", {{"z", 1}, {"a/f1", 400}, {"a/f2", 50}, {"new", 70}, {"same", 10}, {"tiny", 1}}));
  w.select("new");
  // This scan also has /r/new with the same 70 bytes, yet revealing is off: a matching path and
  // size are not enough.
  EXPECT_FALSE(w.enabled("Reveal in Tree"));
}

// Saved scans on disk for the loading cases.
std::string saved(const TempDir& dir, const std::string& name, const snapshotPtr& s) {
  const std::string path = dir.file(name);
  const auto st = s->Save(base::Cancel{}, path);
  // EXPECT is used since the ASSERT macros return without a value and do not compile in a function
  // that returns one. The path is returned even if saving failed.
  EXPECT_TRUE(st) << st.error().message();
  return path;
}

TEST(Compare, LoadingOpensOnlyForAScanOfTheSameRoot) {
  TempDir dir;
  // Held as auto because the start time is set next, which a pointer to a const snapshot would not
  // allow.
  auto prev = testsupport::scanOf("/r", {{"a/f1", 100}});
  prev->Started = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const std::string good = saved(dir, "good.ostrel", prev);
  const std::string other = saved(dir, "other.ostrel", testsupport::scanOf("/elsewhere", {{"f", 1}}));
  const std::string broken = dir.file("broken.ostrel");
  testsupport::writeText(broken, "not a scan");

  Compared w;
  w.show(currentScan());
  // Leaves an error in place, so that the empty message checked below shows that a successful load
  // clears it.
  w.app->fail("an earlier error");
  w.app->compareWith(good, "good.ostrel");
  w.finish();
  ASSERT_TRUE(w.app->compareView.open);
  EXPECT_EQ(w.app->compareView.label, "good.ostrel (" + platform::FormatDateTime(prev->Started) + ")");
  EXPECT_EQ(w.app->message, "");
  const auto shownCmp = w.app->compareView.cmp;

  struct kase {
    std::string path, message;
  };
  // An empty message means that only the prefix is checked, as the rest comes from the failed
  // load. The three cases cover a readable scan of another root, a file that is no scan and a path
  // that does not exist.
  const kase cases[] = {
      {other, "Compare: the scans are of different folders (/elsewhere and /r); comparison requires the same scan root"},
      {broken, ""},
      {dir.file("missing.ostrel"), ""},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.path);
    w.app->compareWith(c.path, "x");
    w.finish();
    EXPECT_TRUE(w.app->errorMsg);
    EXPECT_TRUE(w.app->message.starts_with("Compare: ")) << w.app->message;
    if (!c.message.empty()) {
      EXPECT_EQ(w.app->message, c.message);
    }
    // Everything stays as it was.
    EXPECT_EQ(w.app->compareView.cmp, shownCmp);
    EXPECT_TRUE(w.app->compareView.open);
  }
  // Closed, a failing load does not open it.
  w.click("Close");
  w.app->compareWith(other, "other.ostrel");
  w.finish();
  EXPECT_FALSE(w.app->compareView.open);
  EXPECT_FALSE(w.visible("cmp-table"));
}

TEST(Compare, TheLaterOfTwoLoadsOpens) {
  TempDir dir;
  const std::string first = saved(dir, "first.ostrel", testsupport::scanOf("/r", {{"a/f1", 1}}));
  const std::string second = saved(dir, "second.ostrel", testsupport::scanOf("/r", {{"a/f1", 2}}));
  Compared w;
  w.show(currentScan());
  w.app->compareWith(first, "first");
  // Started without waiting for the first load, so both requests may be pending at once. The one
  // asked for last must win, whichever finishes first.
  w.app->compareWith(second, "second");
  w.finish();
  EXPECT_TRUE(w.app->compareView.label.starts_with("second (")) << w.app->compareView.label;
  // Without a base there is nothing to compare.
  w.app->compareView.open = false;
  w.app->session.snap = w.app->session.baseSnap = nullptr;
  // The file itself is fine and opened nothing wrong before; it is the missing base that must keep
  // the dialog closed.
  w.app->compareWith(first, "first");
  w.finish();
  EXPECT_FALSE(w.app->compareView.open);
}

// --- Two real scans of a tree changed between them ---

void writeBytes(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  // Opening the stream truncates an existing file, so writing again with a smaller size shrinks
  // it. The parent folders are made first because the stream would not create them.
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Scans with the options that default preferences give. A failure is reported and gives null, so
// callers assert on the result before using it.
snapshotPtr realScan(const std::string& root) {
  scan::Progress progress;
  auto s = scan::Run(base::Cancel{}, root, &progress, refreshOptions(prefs{}));
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  return s ? std::make_shared<const Snapshot>(std::move(*s)) : nullptr;
}

// Every file below the root by its path, with its size.
std::map<std::string, uint64_t> filesOf(const Snapshot& s) {
  std::map<std::string, uint64_t> out;
  // Walks with an explicit stack from the root at 0. Folders are pushed for later and anything
  // else is recorded, so folders never appear in the map.
  std::vector<ID> stack{0};
  while (!stack.empty()) {
    const ID id = stack.back();
    stack.pop_back();
    for (ID c = s.Nodes[id].FirstChild; c != NoID; c = s.Nodes[c].NextSibling) {
      if (s.Nodes[c].IsDir()) {
        stack.push_back(c);
      } else {
        out[s.Path(c)] = s.Nodes[c].Size;
      }
    }
  }
  return out;
}

// Presence is decided before sizes, so an empty file that appears counts as Added although both
// sizes are 0. The order of the arguments is before, then after, for the flags and the sizes
// alike.
std::string statusOf(bool before, bool after, uint64_t b, uint64_t a) {
  if (!before) return "Added";
  if (!after) return "Removed";
  return a > b ? "Grown" : a < b ? "Shrunk" : "Unchanged";
}

TEST(Compare, RealScansOfAChangedTreeMatchADiffByPath) {
  TempDir work;
  const fs::path tree = fs::path(work.path()) / "tree";
  writeBytes(tree / "keep" / "same.txt", 100);
  writeBytes(tree / "grow" / "g.txt", 100);
  writeBytes(tree / "shrink" / "s.txt", 5000);
  writeBytes(tree / "gone" / "x.txt", 300);
  writeBytes(tree / "gone" / "y.txt", 400);
  writeBytes(tree / "swap" / "inner.txt", 700);
  writeBytes(tree / "old.bin", 2000);
  const snapshotPtr before = realScan(tree.string());
  ASSERT_TRUE(before);
  const std::string file = work.file("before.ostrel");
  // The saved file is what the dialog loads later, while the snapshot in memory serves to work out
  // the expected result.
  ASSERT_TRUE(before->Save(base::Cancel{}, file));

  writeBytes(tree / "grow" / "g.txt", 5000);
  writeBytes(tree / "shrink" / "s.txt", 10);
  fs::remove_all(tree / "gone");
  // The folder must go before a file can take its name. By path this removes swap/inner.txt and
  // adds swap.
  fs::remove_all(tree / "swap");
  writeBytes(tree / "swap", 50);
  // The comparison goes by path, so a rename counts as one removal and one addition of 2000 bytes.
  fs::rename(tree / "old.bin", tree / "new.bin");
  writeBytes(tree / "added" / "n.txt", 1234);
  writeBytes(tree / "fresh.txt", 77);
  const snapshotPtr after = realScan(tree.string());
  ASSERT_TRUE(after);

  Compared w;
  w.show(after);
  // Stands in for the file dialog and answers at once with the saved scan, so the menu command
  // runs through its normal path from picking to loading.
  w.app->pickScanFile = [&file](const std::string&, std::function<void(std::string)> done) { done(file); };
  w.app->exec("tools.compare");
  w.finish();
  ASSERT_TRUE(w.app->compareView.open) << w.app->message;
  EXPECT_TRUE(w.app->compareView.label.starts_with("before.ostrel ("));
  const index::Comparison& cmp = *w.app->compareView.cmp;

  // Every file change, by path.
  const auto was = filesOf(*before), is = filesOf(*after);
  std::map<std::string, std::string> expected;
  std::set<std::string> paths;
  for (const auto& [p, n] : was) paths.insert(p);
  // The union of both sides, so files that exist in just one scan are visited too.
  for (const auto& [p, n] : is) paths.insert(p);
  for (const std::string& p : paths) {
    const bool b = was.contains(p), a = is.contains(p);
    const std::string s = statusOf(b, a, b ? was.at(p) : 0, a ? is.at(p) : 0);
    if (s != "Unchanged") expected[p] = s;
  }
  // Removed are both files in gone, swap/inner.txt and old.bin; added are swap, new.bin,
  // added/n.txt and fresh.txt.
  ASSERT_EQ(expected.size(), 10u);  // one grown, one shrunk, four removed, four added
  w.click("Largest Changed Files");
  std::map<std::string, std::string> listed;
  for (const index::DiffEntry& e : w.app->compareView.rows) {
    EXPECT_FALSE(e.Dir);
    listed[cmp.Path(e)] = std::string(index::String(e.Status));
    const std::string p = cmp.Path(e);
    EXPECT_EQ(e.Before, was.contains(p) ? was.at(p) : 0) << p;
    EXPECT_EQ(e.After, is.contains(p) ? is.at(p) : 0) << p;
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(w.table()->rowCount(), int(expected.size()));

  // By Folder: the top level, each name totalled over what lies below it.
  w.click("By Folder");
  // Before and after totals by top-level name. An empty optional means that the name had no files
  // on that side, which differs from a total of 0.
  std::map<std::string, std::pair<std::optional<uint64_t>, std::optional<uint64_t>>> top;
  const std::string prefix = tree.string() + "/";
  for (const auto& [p, n] : was) {
    // Cuts off the root prefix and keeps what comes before the next slash, so gone/x.txt and
    // gone/y.txt both count under gone, giving 300 + 400 before and nothing after. With no slash,
    // find gives npos and the whole file name is kept.
    auto& [b, a] = top[p.substr(prefix.size()).substr(0, p.substr(prefix.size()).find('/'))];
    b = b.value_or(0) + n;
  }
  for (const auto& [p, n] : is) {
    auto& [b, a] = top[p.substr(prefix.size()).substr(0, p.substr(prefix.size()).find('/'))];
    a = a.value_or(0) + n;
  }
  std::map<QString, QString> want;
  for (const auto& [name, sizes] : top) {
    const auto& [b, a] = sizes;
    const std::string s = statusOf(b.has_value(), a.has_value(), b.value_or(0), a.value_or(0));
    if (s == "Unchanged") continue;
    // The table words two of the statuses differently from the index, so these are translated
    // while Grown and Shrunk pass through.
    want[QString::fromStdString(name)] = s == "Added" ? "New" : s == "Removed" ? "Only in previous scan" : QString::fromStdString(s);
  }
  std::map<QString, QString> got;
  const QStringList names = w.column(0), statuses = w.column(4);
  for (qsizetype i = 0; i < names.size(); ++i) got[names[i]] = statuses[i];
  EXPECT_EQ(got, want);
  // At the top level both scans have the name swap, so it is one entry going from 700 to 50,
  // whereas the file list above counted a removal and an addition.
  EXPECT_EQ(got.at("swap"), "Shrunk");  // the folder of 700 bytes is now a file of 50
}

}  // namespace
}  // namespace ostrel::desktop
