/*
 * Drives the information bar and the drive picker through a whole test window and compares the
 * texts a user would read. A test sets the application state by hand (drives, target, snapshot or
 * scan progress), and shown() lets the window settle before joining the visible labels into one
 * string. tipOf() reads the bar as it stands, so it has to follow a call that has settled the
 * window. No real scan runs; snapshots come from scanOf() and progress figures are filled in
 * directly.
 */
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include "../scans.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/infobar.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using platform::Drive;
using testsupport::scanOf;
using testsupport::Window;

// The 64-bit type carries over to the products: 100 * GiB is about 1.07e11, far beyond 32 bits.
constexpr uint64_t GiB = uint64_t(1) << 30;

// The texts of the information bar that a user sees, in order.
std::string shown(Window& w) {
  // State is changed directly in the application, so the window must catch up before its labels
  // are read.
  w.settle();
  QWidget* bar = w.win().browse().header->bar();
  std::string out;
  for (QLabel* l : bar->findChildren<QLabel*>()) {
    // Visibility is asked relative to the bar, so the answer depends on what the bar hides and not
    // on whether the window itself is on screen.
    if (!l->isVisibleTo(bar) || l->text().isEmpty()) continue;
    if (!out.empty()) out += " | ";
    out += l->text().toStdString();
  }
  return out;
}

// The tooltip of the visible widget whose text is label.
std::string tipOf(Window& w, const std::string& label) {
  QWidget* bar = w.win().browse().header->bar();
  for (QLabel* l : bar->findChildren<QLabel*>()) {
    if (l->isVisibleTo(bar) && l->text().toStdString() == label) {
      // The tooltip may sit on a container around the label, so the search climbs from the label
      // up to, but not including, the bar.
      for (QWidget* p = l; p != bar; p = p->parentWidget()) {
        if (!p->toolTip().isEmpty()) return p->toolTip().toStdString();
      }
    }
  }
  // A missing label and a label without a tooltip both give the empty string.
  return "";
}

// A window whose start-up lists these drives.
struct Drives : Window {
  explicit Drives(std::vector<Drive> list) : Window(defaultPrefs(), false) {
    // The hook must be in place before open(), which is why the base is built with false and
    // opened here. The lambda keeps its own copy of the list, as the parameter is gone once the
    // constructor returns.
    app->listDrives = [list] { return list; };
    open();
    ready();
  }
  void set(std::vector<Drive> list) { app->drives = std::move(list); }
};

// An empty source shows the snapshot as a fresh scan; a file path shows it as a saved one.
void showScan(Window& w, std::shared_ptr<index::Snapshot> s, const std::string& source = "") {
  w.app->setPreparedBase(std::move(s), source, {}, false, nullptr);
  w.settle();
}

TEST(InfoBar, BeforeAnyScanTheTargetsDriveAndNotScanned) {
  Drives w({{"/", "Local disk", "ext4", 100 * GiB, 10 * GiB}, {"/mnt/data", "Data", "", 100 * GiB, 60 * GiB}});
  struct {
    const char* target;
    const char* want;
  } cases[] = {
      // 90.0 % used: the warning with the free space.
      {"/home/ana", "90.0 % used | Free 10.0 GiB of 100.0 GiB | ext4 | Not scanned"},
      // 40 % used and no file-system name: the plain field.
      {"/mnt/data/Photos", "40.0 % used | Free | 60.0 GiB of 100.0 GiB | Not scanned"},
  };
  // "/mnt/data/Photos" lies below both mount points and must be matched to the deeper one,
  // "/mnt/data"; "/home/ana" falls back to "/".
  for (const auto& c : cases) {
    w.app->target = c.target;
    EXPECT_EQ(shown(w), c.want) << c.target;
  }
  w.app->target = "/home/ana";
  // Called for its settling alone, so that the tooltip read next belongs to the new target.
  shown(w);
  EXPECT_EQ(tipOf(w, "Free 10.0 GiB of 100.0 GiB"), "The drive is 90.0 % full.");
  w.app->drives = {{"/", "Local disk", "ext4", 100 * GiB, 10 * GiB + 1}};  // 89.9 %
  // One extra free byte puts the used share just under 90 %. The text still rounds to 90.0, yet
  // the plain field replaces the warning, so the choice rests on the unrounded share.
  EXPECT_EQ(shown(w), "90.0 % used | Free | 10.0 GiB of 100.0 GiB | ext4 | Not scanned");
  w.app->drives = {{"/", "Odd", "ext4", 100, 200}};  // more free than total: no wrapped figure
  // In unsigned arithmetic 100 - 200 would come out near 1.8e19; the used share is expected to
  // stop at 0 instead.
  EXPECT_EQ(shown(w), "0 % used | Free | 200 B of 100 B | ext4 | Not scanned");
  w.app->drives = {};
  EXPECT_EQ(shown(w), "Not scanned");
}

TEST(InfoBar, AScanOfTheWholeDriveOrOfAFolder) {
  Drives w({{"/", "Local disk", "ext4", 100 * GiB, 40 * GiB}});
  auto drive = scanOf("/", {{"usr/a", 1 << 20}});
  drive->Engine = "directory walk";
  drive->Elapsed = 1500ms;
  showScan(w, drive);
  // 60 GiB are used and 1 MiB of that is scanned, so the unlisted rest still rounds to 60.0 GiB.
  // The one folder is "usr"; the scan root is not counted.
  EXPECT_EQ(shown(w),
            "60.0 % used | Free | 40.0 GiB of 100.0 GiB | ext4 | Scanned | 1.0 MiB | Not listed | 60.0 GiB | Files | 1 | "
            "Folders | 1 | Read by | Directory scan in 1.50 s");
  EXPECT_EQ(tipOf(w, "Not listed"),
            "Used space the scan does not list: file system structures, shadow copies and anything that could not be "
            "read.");
  EXPECT_EQ(tipOf(w, "Read by"), "directory walk");

  // The root is now a folder below the mount point, so the same two figures get other labels and
  // another tooltip.
  showScan(w, scanOf("/home", {{"a", 1 << 20}}));
  const std::string folder = shown(w);
  EXPECT_NE(folder.find("This folder | 1.0 MiB | Rest of drive | 60.0 GiB"), std::string::npos) << folder;
  EXPECT_EQ(tipOf(w, "Rest of drive"), "Used by everything on / outside /home");
}

TEST(InfoBar, AScanLargerThanTheUsedSpaceShowsTheUsedSpace) {
  Drives w({{"/", "", "ext4", 10 * GiB, 9 * GiB}});  // 1 GiB used
  // The scan adds up to 3 GiB on a drive with 1 GiB in use. The scanned figure is capped at 1 GiB,
  // which leaves 0 B unlisted and no negative remainder.
  showScan(w, scanOf("/", {{"hardlinked", 3 * GiB}}));
  const std::string t = shown(w);
  EXPECT_NE(t.find("Scanned | 1.0 GiB | Not listed | 0 B"), std::string::npos) << t;
}

TEST(InfoBar, ASavedScanShowsItsDateAndNoDriveUsage) {
  Drives w({{"/", "", "ext4", 10 * GiB, 9 * GiB}});
  auto s = scanOf("/", {{"x", 2048}});
  showScan(w, s, "/tmp/old.ostrel");
  const std::string t = shown(w);
  EXPECT_EQ(t.rfind("Saved scan of ", 0), 0u) << t;
  // The drive holding "/" is listed, so its usage could be shown; for a saved scan it must stay
  // away.
  EXPECT_EQ(t.find("used"), std::string::npos) << t;
}

TEST(InfoBar, ConditionsThatMakeTheTotalsIncomplete) {
  Window w;
  struct {
    uint64_t excluded, errors;
    bool cancelled;
    const char* want;
  } cases[] = {
      {1, 0, false, "1 entry skipped"},
      {1234, 0, false, "1,234 entries skipped"},
      {0, 1, false, "1 item could not be read"},
      {0, 2, true, "Partial scan: stopped before it finished | 2 items could not be read"},
  };
  for (const auto& c : cases) {
    auto s = scanOf("/r", {{"a", 10}});
    if (c.excluded > 0) s->Exclusions = {"*.tmp", "cache"};
    s->Excluded = c.excluded;
    s->Errors = c.errors;
    s->Cancelled = c.cancelled;
    showScan(w, s);
    // The wanted text is one part of a longer bar, hence a search and no comparison of the whole.
    const std::string t = shown(w);
    EXPECT_NE(t.find(c.want), std::string::npos) << t;
    if (c.excluded > 0) {
      EXPECT_EQ(tipOf(w, c.want), "Options → Skip During Scan kept these out; totals are incomplete:\n*.tmp\ncache");
    }
  }
  // The bar shows a fixed short label; the stored reason appears in the tooltip alone.
  w.app->session.stale = "Items were moved by drag and drop. Rescan (F5) to refresh.";
  EXPECT_NE(shown(w).find("Results may be outdated"), std::string::npos);
  EXPECT_EQ(tipOf(w, "Results may be outdated"), w.app->session.stale + "\nPress F5 to rescan.");
}

TEST(InfoBar, ProgressWhileScanning) {
  Window w;
  // The flag and the progress object stand in for a running scan, so every figure below is under
  // the test's control.
  w.app->session.scanning = true;
  w.app->target = "/data";
  w.app->session.progress = std::make_shared<scan::Progress>();
  w.app->session.progress->Files = 1234;
  w.app->session.progress->Folders = 56;
  // 75 minutes and 3 seconds must read 75:03: minutes run past 59 and are not turned into hours.
  w.app->session.scanStart = uiClock::now() - 75min - 3s;
  EXPECT_EQ(shown(w), "Scanning /data… | Files | 1,234 | Folders | 56 | Elapsed | 75:03");
  // The percentage appears once the total is known: 50 of 200 records make 25 %.
  w.app->session.progress->TotalRecords = 200;
  w.app->session.progress->Records = 50;
  w.app->session.progress->Errors = 1;
  EXPECT_EQ(shown(w), "Scanning /data… 25 % | Files | 1,234 | Folders | 56 | Elapsed | 75:03 | 1 item could not be read");
  // Without a progress object the bar must manage with the target alone.
  w.app->session.progress.reset();
  EXPECT_EQ(shown(w), "Scanning /data…");
  w.app->session.scanning = false;
}

TEST(DrivePicker, LabelIconAndMenu) {
  Drives w({{"/", "Local disk", "ext4", 100 * GiB, 40 * GiB}, {"/mnt/rd", "R&D", "xfs", 0, 0}});
  // Of these three the menu is expected to list just the folder "/mnt/rd/Work"; the two roots, "/"
  // and "C:\", are left out.
  w.app->settings.Recent = std::vector<std::string>{"/", "/mnt/rd/Work", "C:\\"};
  chromeButton& picker = *w.win().browse().header->picker();
  struct {
    const char* target;
    const char* text;
    const char* icon;
  } cases[] = {{"/", "Local disk (/)", "hard_drive"},
               {"/mnt/rd", "/mnt/rd", "hard_drive"},  // a mount point named as a drive, not listed with a size
               {"/mnt/rd/Work", "/mnt/rd/Work", "folder"}};
  for (const auto& c : cases) {
    w.app->target = c.target;
    w.settle();
    EXPECT_EQ(picker.text().toStdString(), c.text);
    EXPECT_EQ(picker.current().icon, c.icon) << c.target;
    EXPECT_EQ(picker.toolTip().toStdString(), std::string("Drive or folder to scan: ") + c.target);
  }
  QMenu menu;
  fillPickerMenu(*w.app, menu);
  std::vector<std::string> items;
  // Flattens the menu to text: "-" for a separator and a tick after a checked entry. The tick is
  // expected on "/mnt/rd/Work", the last target set by the loop above.
  for (QAction* a : menu.actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString() + (a->isChecked() ? " ✓" : ""));
  // Qt takes a single "&" in an action's text as a shortcut marker, so "R&D" has to appear
  // doubled. A drive of size 0 gets no free-space text.
  EXPECT_EQ(items, (std::vector<std::string>{"Local disk (/)  —  40.0 GiB free of 100.0 GiB", "R&&D (/mnt/rd)", "-",
                                             "/mnt/rd/Work ✓", "-", "Scan Folder…\tCtrl+O", "Open Saved Scan…"}));
  menu.actions()[0]->trigger();
  EXPECT_EQ(w.app->target, "/");
  EXPECT_FALSE(w.app->session.scanning);  // choosing only sets the target
}

}  // namespace
}  // namespace ostrel::desktop
