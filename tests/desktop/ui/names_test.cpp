// Names that hold control and direction characters, as each view draws them.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "../sized.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/table.h"
#include "desktop/ui/treetable.h"
#include "treemap_support.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

// Each odd character is swapped for exactly one visible character, so the name keeps its length. A
// newline becomes U+240A, the line feed symbol, which also keeps the name on one line.
constexpr const char* kLines = "dir\nwith\nnewlines";
constexpr const char* kLinesShown = "dir\u240Awith\u240Anewlines";
// The direction override U+202E becomes U+FFFD, so the letters after it are drawn in their stored
// order and the real ending stays readable.
constexpr const char* kRtl = "rtl_\u202Eexe.txt";  // reads "rtl_txt.exe" when the override acts
constexpr const char* kRtlShown = "rtl_\uFFFDexe.txt";

// A window that already shows a scan with both odd names. The member t is initialized before the
// constructor body runs, so its snapshot exists when it is handed to the app.
struct Odd : Window {
  // A trailing slash makes a folder, which is looked up later without the slash.
  testsupport::sizedTree t = testsupport::sizedScan({{std::string(kLines) + "/", 0},
                                                     {std::string(kLines) + "/inner.bin", 300000},
                                                     {kRtl, 200000},
                                                     {"plain.txt", 100000}});
  Odd() {
    ready();
    win().resize(1000, 700);
    app->setPreparedBase(t.snap, "", {}, false, nullptr);
    settle();
  }
  // The display text of the row showing id, in the column titled title.
  static std::string shown(QAbstractItemModel& m, int row, std::string_view title) {
    // Finds the column by its header, so the tests do not depend on the column order. An unknown
    // title records a failure and yields an empty string.
    for (int c = 0; c < m.columnCount(); ++c) {
      if (m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() == title) {
        return m.data(m.index(row, c), Qt::DisplayRole).toString().toStdString();
      }
    }
    ADD_FAILURE() << "no column " << title;
    return {};
  }
};

TEST(ShownNames, TreeAndFileListShowEveryCharacterInPlace) {
  Odd w;
  QAbstractItemModel& tree = *w.win().browse().tree->model();
  const int lines = int(w.app->tree.indexOf(w.t[kLines]));
  const int rtl = int(w.app->tree.indexOf(w.t[kRtl]));
  // Stops the test if an entry has no row, before a negative row number reaches the model.
  ASSERT_GE(lines, 0);
  ASSERT_GE(rtl, 0);
  EXPECT_EQ(Odd::shown(tree, lines, "Name"), kLinesShown);
  EXPECT_EQ(Odd::shown(tree, rtl, "Name"), kRtlShown);

  w.app->setViewMode(viewMode::files);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        // Three rows are expected because the list holds files only: inner.bin, the right-to-left
        // name and plain.txt, but not the folder.
        return !w.app->files.busy && w.app->files.rows.size() == 3;
      },
      10000));
  QAbstractItemModel& files = *w.win().browse().files->model();
  const auto& rows = w.app->files.rows;
  // An id that is not listed gives rows.size(), one past the last row.
  const auto row = [&](index::ID id) { return int(std::find(rows.begin(), rows.end(), id) - rows.begin()); };
  const int inner = row(w.t[std::string(kLines) + "/inner.bin"]);
  EXPECT_EQ(Odd::shown(files, inner, "Name"), "inner.bin");
  EXPECT_EQ(Odd::shown(files, inner, "Folder"), std::string("/r/") + kLinesShown);
  EXPECT_EQ(Odd::shown(files, row(w.t[kRtl]), "Name"), kRtlShown);
}

TEST(ShownNames, TreemapLabelsAndStatusLine) {
  Odd w;
  treemapModel& m = w.app->tm;
  // The model is prepared, left to settle, laid out and styled in this order before cellOf and
  // styles are read.
  m.ensure();
  ASSERT_TRUE(testsupport::settleModel(*w.app));
  m.layout(400, 300);
  m.ensureStyles(*m.forSnap, false);
  // A folder's frame: its name, then its size.
  EXPECT_TRUE(m.styles[size_t(m.cellOf.at(w.t[kLines]))].name.toStdString().starts_with(std::string(kLinesShown) + "  "))
      << m.styles[size_t(m.cellOf.at(w.t[kLines]))].name.toStdString();
  // A file's label is its name alone, so the whole text is compared.
  EXPECT_EQ(m.styles[size_t(m.cellOf.at(w.t[kRtl]))].name.toStdString(), kRtlShown);

  // The message is given the raw path; the replacement shows up in the status text.
  w.app->notify("Moved {} to the trash.", std::string("/r/") + kRtl);
  w.win().view();
  EXPECT_EQ(w.win().statusText()->text().toStdString(), std::string("Moved /r/") + kRtlShown + " to the trash.");
}

// A folder the scan did not enter says why: a link, or another file system.
TEST(ShownNames, LinkBadgesTellAMountPointFromALink) {
  index::Snapshot s = index::New("/r");
  // Both entries have the reparse flag, and only the mount flag sets them apart. The badge text is
  // the same, so the tip alone tells the user which one it is.
  const index::ID link = *s.Add(0, "link", 0, 0, 0, index::FlagDir | index::FlagReparse);
  const index::ID mount = *s.Add(0, "mnt", 0, 0, 0, index::FlagDir | index::FlagReparse | index::FlagMount);
  s.Finalize();
  EXPECT_STREQ(badgeOf(s, link).text, "link");
  EXPECT_STREQ(badgeOf(s, link).tip, "Junction or symbolic link. Not followed, so its target is not counted here.");
  EXPECT_STREQ(badgeOf(s, mount).text, "link");
  EXPECT_STREQ(badgeOf(s, mount).tip,
               "Mount point of another file system. Not entered, so its contents are not counted here.");
}

TEST(ShownNames, AFailedScanNamesItsPath) {
  Window w;
  testsupport::TempDir d;
  // Lies inside a new temporary folder, so nothing can exist there. The real scan function runs in
  // this test and fails on the path.
  const std::string missing = d.path() + "/does/not/exist";
  w.app->target = missing;
  w.app->startScan();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        w.settle();
        return !w.app->session.scanning;
      },
      10000));
  w.win().view();
  // The ending is the system's own text for a missing file, passed on after the path.
  EXPECT_EQ(w.win().statusText()->text().toStdString(), "Scan failed: " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace ostrel::desktop
