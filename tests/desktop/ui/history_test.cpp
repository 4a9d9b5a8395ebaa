/*
 * Checks how completed scans are remembered on disk and how the history panel shows, compares,
 * opens and deletes them. Most tests write records straight to the history directory with
 * record(), show a scan of the same root and open the panel; others go through recordHistory() or
 * a whole scan to test what the app decides to keep. The panel's state is in app->historyView,
 * while the file counts look at the directory itself: a .json file per record and an .ostrel file
 * per full scan kept. Reading and writing run as tasks, so finish() has to come between an action
 * and its checks. The counts also rely on a new window starting without records.
 */
#include "desktop/ui/history.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../scans.h"
#include "../snapshots.h"
#include "desktop/format.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/infobar.h"
#include "desktop/ui/theme.h"
#include "platform/dates.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using index::ScanSummary;
using testsupport::entry;
using testsupport::Window;
using snapshotPtr = std::shared_ptr<const index::Snapshot>;
using sysclock = std::chrono::system_clock;

// Must be 64 bits wide: the growth cases go up to 10 * GiB, and 4 * GiB is already 2^32.
constexpr uint64_t GiB = uint64_t(1) << 30;
// A fixed instant instead of the current time, so the order of the scans does not depend on when
// the tests run.
const sysclock::time_point t0 = sysclock::time_point(std::chrono::seconds(1700000000));

sysclock::time_point day(int n) { return t0 + std::chrono::hours(24 * n); }

// A scan of root started on day n.
snapshotPtr scanAt(const std::string& root, int n, const std::vector<entry>& entries) {
  auto s = testsupport::scanOf(root, entries);
  // Replaces the start time of the built snapshot, since the panel orders and labels the records
  // by it.
  s->Started = day(n);
  return s;
}

// Writes a record as the index does after a scan, with or without the full scan.
void record(const snapshotPtr& s, bool full) {
  // The callback that writes the full scan holds its own copy of the shared pointer, which keeps
  // the snapshot alive as long as the callback exists.
  auto [sum, st] = index::RecordHistory(*s, historyDir(), full, 10, kHistoryRecords,
                                        [s](const std::string& path) { return s->Save(base::Cancel{}, path); });
  ASSERT_TRUE(st) << st.error().message();
}

size_t filesEndingIn(const std::string& suffix) {
  size_t n = 0;
  std::error_code ec;
  // With the error code passed in, a directory that does not exist yields no entries instead of an
  // exception, so the count is 0 both for a missing and for an empty history.
  for (const auto& e : fs::directory_iterator(historyDir(), ec)) n += e.path().string().ends_with(suffix) ? 1 : 0;
  return n;
}

// Runs the window until its tasks have finished and what they posted has run.
void finish(Window& w) {
  auto idle = [&] { return w.app->tasks.running() == 0 && !w.app->historyView.busy && !w.app->session.scanning; };
  // Settling runs what the finished tasks posted, and that may start further work, so idleness is
  // tested again afterwards and the loop repeats until it holds.
  do {
    ASSERT_TRUE(w.wait(idle));
    w.settle();
  } while (!idle());
}

// A window with its start-up done, history kept, the scan shown.
struct Shown : Window {
  // Without a scan the window stays empty, so a test can write its records first and then choose
  // what to show.
  explicit Shown(const snapshotPtr& s = nullptr) {
    ready();
    app->settings.KeepHistory = true;
    if (s) show(s);
  }
  // Sets the snapshot directly instead of scanning, so showing a scan adds no record of its own.
  // The panel lists the records of the root given here.
  void show(const snapshotPtr& s) {
    app->session.snap = app->session.baseSnap = s;
    app->target = s->Root;
    settle();
  }
  void openPanel() {
    app->exec("tools.history");
    finish(*this);
  }
  // Looks inside the open history dialog only and gives null when there is none. That is why
  // visible() is false for all parts of a closed panel.
  template <typename T = QWidget>
  T* part(const char* name) {
    auto* d = win().findChild<modalDialog*>("history", Qt::FindDirectChildrenOnly);
    return d == nullptr ? nullptr : d->findChild<T*>(name);
  }
  QStringList column(const char* table, int c) {
    QStringList out;
    auto* t = part<QTableWidget>(table);
    if (t == nullptr) return out;
    // A cell without an item becomes "?", which keeps it apart from a cell that is there but
    // empty, such as the change of the oldest scan.
    for (int r = 0; r < t->rowCount(); ++r) out.push_back(t->item(r, c) ? t->item(r, c)->text() : QString("?"));
    return out;
  }
  // Buttons are found by an object name equal to their label, so "Delete All…" and "Delete All"
  // are two different buttons. Visibility and state are asserted first because click() on a
  // disabled button silently does nothing.
  void click(const char* button) {
    auto* b = part<QPushButton>(button);
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << button;
    b->click();
    finish(*this);
  }
  // The panel must be open, as the table is used without a null check. Settling is enough here,
  // since the comparison is made from the list already in memory.
  void select(int row) {
    part<QTableWidget>("hist-table")->selectRow(row);
    settle();
  }
  bool visible(const char* name) {
    QWidget* p = part(name);
    return p != nullptr && p->isVisible();
  }
};

// Uses the app's own formatter, so the expected text follows the same date format as the panel.
QString date(int n) { return QString::fromStdString(platform::FormatDateTime(day(n))); }
QString bytes(uint64_t n) { return QString::fromStdString(binaryBytes(n)); }

// Four records are written but the one of /other must not be listed. Each change is against the
// next older scan: 250 - 300 = -50 and 300 - 100 = +200, with nothing for the oldest. The total
// compares the newest with the oldest: 250 - 100 = +150.
TEST(History, PanelListsTheRootsRecordsNewestFirst) {
  Shown w;
  record(scanAt("/r", 0, {{"a/f", 100}}), false);
  record(scanAt("/r", 1, {{"a/f", 300}}), true);
  const snapshotPtr latest = scanAt("/r", 2, {{"a/f", 250}});
  record(latest, true);
  record(scanAt("/other", 3, {{"a/f", 999}}), true);
  w.show(latest);
  w.openPanel();

  ASSERT_TRUE(w.app->historyView.open);
  ASSERT_EQ(w.app->historyView.list.size(), 3u);
  EXPECT_EQ(w.column("hist-table", 0), (QStringList{date(2), date(1), date(0)}));
  EXPECT_EQ(w.column("hist-table", 1), (QStringList{bytes(250), bytes(300), bytes(100)}));
  // A decrease is written with the minus sign U+2212, not with a hyphen, so the expected strings
  // need that character.
  EXPECT_EQ(w.column("hist-table", 2), (QStringList{"\u2212" + bytes(50), "+" + bytes(200), ""}));
  EXPECT_EQ(w.column("hist-table", 3), (QStringList{"Full", "Full", ""}));
  // The paths the panel offers are the listing's own.
  for (const ScanSummary& s : w.app->historyView.list) {
    EXPECT_EQ(s.Root, "/r");
    EXPECT_TRUE(s.File.starts_with(historyDir() + "/scan-")) << s.File;
  }
  EXPECT_EQ(w.part<infoFieldWidget>("hist-now")->value()->text(), bytes(250));
  EXPECT_EQ(w.part<QLabel>("hist-since")->text(), "Since " + date(0));
  EXPECT_EQ(w.part<QLabel>("hist-delta")->text(), "+" + bytes(150));
  EXPECT_EQ(w.part<QLabel>("hist-count")->text(), "3 scans");
  EXPECT_EQ(w.part<QLabel>("hist-root")->text(), "/r");
  EXPECT_TRUE(w.visible("Delete All…"));
  EXPECT_FALSE(w.visible("hist-empty"));
  w.click("Close");
  EXPECT_FALSE(w.app->historyView.open);
  EXPECT_FALSE(w.visible("hist-table"));
}

// The input is newest first but the bars come out oldest first. The width is shared by at least
// two slots, each bar leaves one unit free on both sides, and heights are relative to the largest
// scan.
TEST(History, ChartBarsStandOnTheBottomOldestOnTheLeft) {
  struct Case {
    const char* name;
    std::vector<uint64_t> newestFirst;
    std::vector<QRectF> bars;  // oldest first
  };
  const double third = 260.0 / 3;
  // For 50, 100, 25 the oldest is 25: its bar is 40 * 25 / 100 = 10 high and starts at y = 30. A
  // single scan gets a slot of 260 / 2 = 130, hence the width of 128. All-zero sizes must not
  // divide by zero.
  const Case cases[] = {
      {"one scan fills the left half", {100}, {{1, 0, 128, 40}}},
      {"three scans",
       {50, 100, 25},
       {{1, 30, third - 2, 10}, {third + 1, 0, third - 2, 40}, {2 * third + 1, 20, third - 2, 20}}},
      {"empty scans are flat", {0, 0}, {{1, 40, 128, 0}, {131, 40, 128, 0}}},
  };
  for (const Case& c : cases) {
    const auto bars = historyBars(c.newestFirst, QRectF(0, 0, 260, 40));
    ASSERT_EQ(bars.size(), c.bars.size()) << c.name;
    for (size_t i = 0; i < bars.size(); ++i) {
      EXPECT_NEAR(bars[i].x(), c.bars[i].x(), 1e-9) << c.name << " " << i;
      EXPECT_NEAR(bars[i].y(), c.bars[i].y(), 1e-9) << c.name << " " << i;
      EXPECT_NEAR(bars[i].width(), c.bars[i].width(), 1e-9) << c.name << " " << i;
      EXPECT_NEAR(bars[i].height(), c.bars[i].height(), 1e-9) << c.name << " " << i;
    }
  }
  // Slots narrower than the gaps still leave every bar one unit wide.
  const std::vector<uint64_t> many(400, 7);
  // 400 slots of 0.65 units each would leave a negative width after the gaps, so the width is held
  // at 1.
  EXPECT_EQ(historyBars(many, QRectF(0, 0, 260, 40)).back().width(), 1.0);
}

TEST(History, ChartShowsTheSelectedScanAtFullStrength) {
  Shown w;
  record(scanAt("/r", 0, {{"a/f", 100}}), false);
  const snapshotPtr latest = scanAt("/r", 1, {{"a/f", 100}});
  record(latest, false);
  w.show(latest);
  w.openPanel();
  QWidget* chart = w.part("hist-chart");
  ASSERT_NE(chart, nullptr);
  // The sampled pixels depend on this size: two slots of 130 have their centres at x = 65 and x =
  // 195. Both scans are equally large, so both bars have full height and cover y = 30.
  ASSERT_EQ(chart->size(), QSize(260, 40));
  palette pal;
  const QColor focus = qcolor(appTheme(w.app->settings, pal).Focus);
  auto colours = [&] {
    const QImage img = chart->grab().toImage();
    return std::pair{img.pixelColor(65, 30).rgb(), img.pixelColor(195, 30).rgb()};  // oldest, newest
  };
  auto [oldest, newest] = colours();
  EXPECT_EQ(newest, focus.rgb());
  EXPECT_NE(oldest, focus.rgb());
  // Row 1 is the older scan, which is the left bar, so the two colours must change places.
  w.select(1);
  std::tie(oldest, newest) = colours();
  EXPECT_EQ(oldest, focus.rgb());
  EXPECT_NE(newest, focus.rgb());
}

// Rows are ordered by signed change, from the largest growth to the largest loss. A folder that is
// new counts as 0 before, one that is gone as 0 after, and one of equal size, here c, is left out.
TEST(History, GrowthTableShowsWhatChangedSinceTheScanBefore) {
  Shown w;
  record(scanAt("/r", 0, {{"a/f", 1000}, {"b/f", 5000}, {"c/f", 700}, {"gone/f", 300}}), false);
  record(scanAt("/r", 1, {{"a/f", 4000}, {"b/f", 2000}, {"c/f", 700}, {"new/f", 900}}), false);
  // Same contents as the scan of day 1, so the newest record has nothing to report and the
  // selection made on opening shows the unchanged notice.
  const snapshotPtr latest = scanAt("/r", 2, {{"a/f", 4000}, {"b/f", 2000}, {"c/f", 700}, {"new/f", 900}});
  record(latest, false);
  w.show(latest);
  w.openPanel();

  // The newest scan is the one before it again.
  EXPECT_TRUE(w.visible("hist-unchanged"));
  EXPECT_FALSE(w.visible("hist-growth"));
  EXPECT_EQ(w.part<QLabel>("hist-heading")->text(), "Folders that changed since " + date(1));

  w.select(1);
  EXPECT_FALSE(w.visible("hist-unchanged"));
  ASSERT_TRUE(w.visible("hist-growth"));
  EXPECT_EQ(w.part<QLabel>("hist-heading")->text(), "Folders that changed since " + date(0));
  EXPECT_EQ(w.column("hist-growth", 0), (QStringList{"a", "new", "gone", "b"}));
  EXPECT_EQ(w.column("hist-growth", 1), (QStringList{bytes(1000), bytes(0), bytes(300), bytes(5000)}));
  EXPECT_EQ(w.column("hist-growth", 2), (QStringList{bytes(4000), bytes(900), bytes(0), bytes(2000)}));
  EXPECT_EQ(w.column("hist-growth", 3),
            (QStringList{"+" + bytes(3000), "+" + bytes(900), "\u2212" + bytes(300), "\u2212" + bytes(3000)}));
  EXPECT_EQ(w.part<QTableWidget>("hist-growth")->item(0, 0)->toolTip(), "/r/a");
  EXPECT_TRUE(w.visible("Open"));
  // These records were written without the full scan. The button stays visible but disabled, and a
  // note says that only the summary is there.
  EXPECT_FALSE(w.part<QPushButton>("Open")->isEnabled());
  EXPECT_TRUE(w.visible("hist-summary-only"));

  // The oldest record has no predecessor, so a notice takes the place of the heading and the
  // table.
  w.select(2);
  EXPECT_TRUE(w.visible("hist-oldest"));
  EXPECT_FALSE(w.visible("hist-heading"));
  EXPECT_FALSE(w.visible("hist-growth"));
  EXPECT_FALSE(w.visible("hist-unchanged"));
}

// The setting is in GiB. Growth equal to it is reported, one byte less is not, and 0 turns the
// alert off. If several folders pass it, only the largest growth is named: in the fourth case b
// with 3 GiB, not a with 2 GiB.
TEST(History, GrowthAlertReportsTheFolderThatGrewMostPastTheThreshold) {
  struct Case {
    const char* name;
    double alert;
    std::vector<entry> before, after;  // no before: the first scan of the root
    std::string message;
  };
  const std::string since = platform::FormatDateTime(day(0));
  auto text = [&](const char* path, uint64_t grown) {
    return fmt::format("{} grew by {} since the scan of {}. Tools → Scan History shows the trend.", path,
                       binaryBytes(grown), since);
  };
  const Case cases[] = {
      {"exactly the threshold", 1, {{"a/f", GiB}}, {{"a/f", 2 * GiB}}, text("/r/a", GiB)},
      {"one byte less", 1, {{"a/f", GiB}}, {{"a/f", 2 * GiB - 1}}, ""},
      {"never", 0, {{"a/f", 5 * GiB}}, {{"a/f", 10 * GiB}}, ""},
      {"only the one that grew most",
       1,
       {{"a/f", GiB}, {"b/f", GiB}},
       {{"a/f", 3 * GiB}, {"b/f", 4 * GiB}},
       text("/r/b", 3 * GiB)},
      {"the first scan", 1, {}, {{"a/f", 9 * GiB}}, ""},
  };
  for (const Case& c : cases) {
    Shown w;
    w.app->settings.GrowthAlert = c.alert;
    w.app->settings.KeepScans = 0;
    // With no earlier scan there is nothing to compare with, so even 9 GiB must not raise an
    // alert. The record is still written, which the file count at the end of the loop checks.
    if (!c.before.empty()) record(scanAt("/r", 0, c.before), false);
    const snapshotPtr now = scanAt("/r", 1, c.after);
    w.show(now);
    // Cleared after showing the scan, so that whatever is found later was set by recordHistory.
    w.app->message.clear();
    recordHistory(*w.app, now);
    finish(w);
    EXPECT_EQ(w.app->message, c.message) << c.name;
    EXPECT_FALSE(w.app->errorMsg) << c.name;
    EXPECT_EQ(filesEndingIn(".json"), c.before.empty() ? 1u : 2u) << c.name;
  }
}

// Runs the same scan twice, first stopped and then complete. The stopped one must leave no file,
// neither through the scan itself nor when its snapshot is handed to recordHistory directly.
TEST(History, OnlyACompletedScanIsRecorded) {
  Shown w;
  w.app->settings.KeepScans = 0;
  bool stop = true;
  // Captures the flag by reference, so changing it between the runs is enough to let the second
  // scan complete.
  w.app->runScan = [&stop](const base::Cancel&, const std::string& p, scan::Progress*, scan::Options) {
    auto t = testsupport::buildTree(p, {"a/", "a/one.txt"});
    t.snap.Cancelled = stop;
    return base::Result<index::Snapshot>(std::move(t.snap));
  };
  w.app->target = "/data";
  w.app->startScan();
  finish(w);
  // rfind with position 0 tests only for the prefix, because the rest of the message holds a
  // duration that varies.
  EXPECT_EQ(w.app->message.rfind("Scan stopped after", 0), 0u) << w.app->message;
  EXPECT_EQ(filesEndingIn(".json"), 0u);
  // Nor when one reaches the history another way.
  recordHistory(*w.app, w.app->session.baseSnap);
  finish(w);
  EXPECT_EQ(filesEndingIn(".json"), 0u);
  stop = false;
  w.app->startScan();
  finish(w);
  EXPECT_EQ(w.app->message.rfind("Scan completed in", 0), 0u) << w.app->message;
  EXPECT_EQ(filesEndingIn(".json"), 1u);
  auto listed = index::ListHistory(historyDir(), "/data");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->front().Partial);
}

// The summary is written in both cases; KeepScans decides only about the full scan. A limit of 3
// still gives one file, since only one scan was made.
TEST(History, FullScanIsKeptOnlyWhenAsked) {
  struct Case {
    int64_t keepScans;
    size_t scans;
  };
  for (const Case c : {Case{0, 0}, Case{3, 1}}) {
    Shown w;
    w.app->settings.KeepScans = c.keepScans;
    const snapshotPtr s = scanAt("/r", 0, {{"a/f", 10}});
    w.show(s);
    recordHistory(*w.app, s);
    finish(w);
    EXPECT_EQ(filesEndingIn(".json"), 1u) << c.keepScans;
    EXPECT_EQ(filesEndingIn(".ostrel"), c.scans) << c.keepScans;
  }
}

TEST(History, NothingIsRecordedWhileHistoryIsOff) {
  Shown w;
  w.app->settings.KeepHistory = false;
  const snapshotPtr s = scanAt("/r", 0, {{"a/f", 10}});
  w.show(s);
  recordHistory(*w.app, s);
  finish(w);
  // Looks for the directory itself, because filesEndingIn would give 0 for an empty one as well.
  // With history off it must not even be created.
  EXPECT_FALSE(fs::exists(historyDir()));
}

// Going from 10 to 1 has to delete the surplus full scans at once, not at the next scan. The
// newest keeps its file, and the older ones stay listed with their summaries alone.
TEST(History, LoweringTheFullScansKeptPrunesAtOnce) {
  Shown w;
  w.app->settings.KeepScans = 10;
  for (int n = 0; n < 3; ++n) record(scanAt("/r", n, {{"a/f", 10u + uint64_t(n)}}), true);
  w.show(scanAt("/r", 2, {{"a/f", 12}}));
  w.openPanel();
  EXPECT_EQ(w.column("hist-table", 3), (QStringList{"Full", "Full", "Full"}));
  auto* keep = w.part<QComboBox>("hist-keep");
  ASSERT_EQ(keep->currentText(), "Last 10 full scans");
  const int one = keep->findText("Last full scan");
  keep->setCurrentIndex(one);
  // The index set in code does not emit activated, the signal for a choice by the user, so it is
  // emitted here.
  emit keep->activated(one);
  finish(w);
  EXPECT_EQ(w.app->settings.KeepScans, 1);
  EXPECT_EQ(w.column("hist-table", 3), (QStringList{"Full", "", ""}));
  EXPECT_EQ(filesEndingIn(".ostrel"), 1u);
  EXPECT_FALSE(w.app->historyView.list.front().Scan.empty());
}

// Each record carries both sizes, so switching the metric only redraws. The last value of an entry
// is its allocated size, giving a growth of 40960 - 8192 = 32768.
TEST(History, MetricSwitchNeedsNoRereading) {
  Shown w;
  record(scanAt("/r", 0, {{"a/f", 1000, 0, 0, 8192}}), false);
  const snapshotPtr latest = scanAt("/r", 1, {{"a/f", 3000, 0, 0, 40960}});
  record(latest, false);
  w.show(latest);
  w.openPanel();
  EXPECT_EQ(w.column("hist-table", 1), (QStringList{bytes(3000), bytes(1000)}));
  fs::remove_all(historyDir());  // whatever shows next comes from the list in memory
  w.app->settings.Metric = sizeMetric::allocated;
  w.settle();
  EXPECT_EQ(w.column("hist-table", 1), (QStringList{bytes(40960), bytes(8192)}));
  EXPECT_EQ(w.column("hist-growth", 1), (QStringList{bytes(8192)}));
  EXPECT_EQ(w.column("hist-growth", 3), (QStringList{"+" + bytes(32768)}));
  EXPECT_EQ(w.part<infoFieldWidget>("hist-now")->value()->text(), bytes(40960));
  EXPECT_EQ(w.app->historyView.list.size(), 2u);
}

// Comparing needs a full scan on disk and the same root as the scan shown. A trailing separator is
// ignored. Letter case is ignored for a root with a drive letter but not for /r and /R, going by
// the form of the path.
TEST(History, CompareNeedsAKeptScanOfTheSameRoot) {
  struct Case {
    const char* name;
    std::string recorded, base;
    bool full, enabled;
  };
  const Case cases[] = {
      {"the same root", "/r", "/r", true, true},
      {"a trailing separator", "/r", "/r/", true, true},
      {"another letter case on POSIX", "/r", "/R", true, false},
      {"another root", "/r", "/other", true, false},
      {"no full scan", "/r", "/r", false, false},
      {"another letter case on Windows", "C:\\Data", "c:\\data\\", true, true},
  };
  for (const Case& c : cases) {
    Shown w;
    const snapshotPtr s = scanAt(c.recorded, 0, {{"a/f", 10}});
    record(s, c.full);
    w.show(s);
    w.openPanel();
    ASSERT_EQ(w.app->historyView.list.size(), 1u) << c.name;
    // The scan shown is exchanged only after the panel has listed the record. Showing the other
    // root from the start would have left the record out of the list.
    w.show(scanAt(c.base, 1, {{"a/f", 10}}));
    auto* compare = w.part<QPushButton>("Compare with Current…");
    ASSERT_TRUE(compare != nullptr && compare->isVisible()) << c.name;
    EXPECT_EQ(compare->isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(compare->toolTip(), "Open the detailed comparison of this remembered scan with the scan shown now");
    // Opening depends on the full scan alone, so it stays possible for records of a root that does
    // not match.
    EXPECT_EQ(w.part<QPushButton>("Open")->isEnabled(), c.full) << c.name;
  }
  // Without a base snapshot there is nothing to compare with.
  Shown w;
  const snapshotPtr s = scanAt("/r", 0, {{"a/f", 10}});
  record(s, true);
  w.show(s);
  w.openPanel();
  w.app->session.snap = w.app->session.baseSnap = nullptr;
  w.settle();
  EXPECT_FALSE(w.part<QPushButton>("Compare with Current…")->isEnabled());
}

// Both actions leave the panel for another view. Comparing opens the comparison labelled with the
// scan's date, and opening makes the kept file the source of the session.
TEST(History, CompareAndOpenCloseThePanel) {
  Shown w;
  const snapshotPtr s = scanAt("/r", 0, {{"a/f", 10}});
  record(s, true);
  w.show(s);
  w.openPanel();
  w.click("Compare with Current…");
  EXPECT_FALSE(w.app->historyView.open);
  EXPECT_TRUE(w.app->compareView.open) << w.app->message;
  EXPECT_EQ(w.app->compareView.label, "remembered scan (" + platform::FormatDateTime(s->Started) + ")");
  w.app->compareView.open = false;

  w.openPanel();
  // Copied before the click, since the panel closes and its list need not outlast that.
  const std::string kept = w.app->historyView.list.front().Scan;
  ASSERT_FALSE(kept.empty());
  w.click("Open");
  EXPECT_FALSE(w.app->historyView.open);
  EXPECT_EQ(w.app->session.source, kept);
}

// The first button only asks, and the question takes its place. "Keep" must leave files and list
// as they were; only "Delete All", without the ellipsis, removes summaries and full scans
// together.
TEST(History, DeleteAllAsksFirst) {
  Shown w;
  record(scanAt("/r", 0, {{"a/f", 10}}), true);
  const snapshotPtr latest = scanAt("/r", 1, {{"a/f", 20}});
  record(latest, false);
  w.show(latest);
  w.openPanel();
  w.click("Delete All…");
  EXPECT_TRUE(w.visible("hist-confirm"));
  EXPECT_FALSE(w.visible("Delete All…"));
  w.click("Keep");
  EXPECT_FALSE(w.app->historyView.confirm);
  EXPECT_EQ(filesEndingIn(".json"), 2u);
  // Only the record of day 0 was written with its full scan, so two summaries go with one such
  // file.
  EXPECT_EQ(filesEndingIn(".ostrel"), 1u);
  EXPECT_EQ(w.app->historyView.list.size(), 2u);
  EXPECT_TRUE(w.visible("Delete All…"));

  w.click("Delete All…");
  w.click("Delete All");
  EXPECT_EQ(filesEndingIn(".json"), 0u);
  EXPECT_EQ(filesEndingIn(".ostrel"), 0u);
  EXPECT_TRUE(w.app->historyView.list.empty());
  EXPECT_TRUE(w.visible("hist-empty"));
  EXPECT_EQ(w.part<QLabel>("hist-empty")->text(),
            "No scans of this folder are remembered yet. The next completed scan will be the first.");
  EXPECT_FALSE(w.visible("Delete All…"));
}

// Row 1 is the older of two records, both with full scans. Deleting it must take its full scan
// along and leave the other one alone.
TEST(History, DeleteRemovesOneRecord) {
  Shown w;
  record(scanAt("/r", 0, {{"a/f", 10}}), true);
  const snapshotPtr latest = scanAt("/r", 1, {{"a/f", 20}});
  record(latest, true);
  w.show(latest);
  w.openPanel();
  w.select(1);
  w.click("Delete");
  ASSERT_EQ(w.app->historyView.list.size(), 1u);
  EXPECT_EQ(w.app->historyView.list.front().Started, day(1));
  EXPECT_EQ(filesEndingIn(".ostrel"), 1u);
  // The selection fell off the end and went back to the newest scan.
  EXPECT_EQ(w.app->historyView.cursor, 0);
  EXPECT_TRUE(w.visible("Delete"));
}

// The menu command announces the change in a message; the panel's box changes the same setting
// silently, because the panel itself explains it.
TEST(History, ToggleSaysWhatRememberingMeans) {
  Shown w;
  w.app->settings.KeepHistory = false;
  w.app->exec("opt.history");
  EXPECT_TRUE(w.app->settings.KeepHistory);
  EXPECT_EQ(w.app->message, "Ostrel will remember a summary of each completed scan (and the last 3 full scans) in " +
                                historyDir() + ".");
  w.app->exec("opt.history");
  EXPECT_FALSE(w.app->settings.KeepHistory);
  EXPECT_EQ(w.app->message, "Scans are no longer remembered. Tools → Scan History can delete those kept so far.");

  // The panel's box flips it without a word, and says where the records would go.
  w.show(scanAt("/r", 0, {{"a/f", 10}}));
  w.openPanel();
  EXPECT_EQ(w.part<QLabel>("hist-empty")->text().toStdString(),
            "No scans of this folder are remembered yet. Turn on Remember scans: each completed scan then keeps a "
            "small summary (and, as chosen, the full scan) in " +
                historyDir() + ", so growth can be followed over time. Nothing runs in the background.");
  // How many full scans to keep can be chosen only while history is on; ticking the box further
  // down enables it.
  EXPECT_FALSE(w.part<QComboBox>("hist-keep")->isEnabled());
  // Empties the message left by the command above, otherwise the check for silence would find the
  // old text.
  w.app->message.clear();
  w.part<QCheckBox>("hist-remember")->click();
  w.settle();
  EXPECT_TRUE(w.app->settings.KeepHistory);
  EXPECT_EQ(w.app->message, "");
  EXPECT_TRUE(w.part<QComboBox>("hist-keep")->isEnabled());
}

}  // namespace
}  // namespace ostrel::desktop
