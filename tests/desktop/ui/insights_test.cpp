// The storage insights dialog in the window: its tabs, the listings of its
// suggestions, and what its actions do once another snapshot is shown.

#include "desktop/ui/insights.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <set>

#include "desktop/ui/dialogs.h"
#include "desktop/ui/infobar.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::Window;

constexpr uint64_t MiB = 1'048'576;
constexpr int64_t day = 86400;

// /r: "a" with two videos, one of them two years old, and "a/sub" with a
// log of 2 MiB; "b" with a copy of a video by name and size and a video
// between 1 MB and 1 MiB; "c.txt".
struct Insights : Window {
  // Ages count back from the clock at construction, so the files stay in the same age groups
  // whenever the test runs.
  Insights() {
    ready();
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    auto s = std::make_shared<index::Snapshot>(index::New("/r"));
    // Adds one entry and files its ID in "at" under its name, so names must be unique here;
    // "v1.mp4" and "V1.MP4" differ as keys. A parent has to be added before its children, which
    // need its ID. Entries with flags, the folders, get time 0.
    auto add = [&](ID parent, const char* name, uint64_t size, int64_t age, uint16_t flags = 0) {
      const ID id = *s->Add(parent, name, size, size, flags ? 0 : uint32_t(now - age), flags);
      at[name] = id;
      return id;
    };
    const ID a = add(0, "a", 0, 0, index::FlagDir);
    add(a, "v1.mp4", 2 * MiB, day);
    add(a, "v2.mp4", 3 * MiB, 800 * day);
    const ID sub = add(a, "sub", 0, 0, index::FlagDir);
    add(sub, "t.log", 2 * MiB, day);
    const ID b = add(0, "b", 0, 0, index::FlagDir);
    add(b, "V1.MP4", 2 * MiB, 5 * day);
    add(b, "w.mp4", 1'040'000, day);  // 1 MB, not 1 MiB
    add(0, "c.txt", 100, day);
    // Comes after the last add() and before the window receives the snapshot.
    s->Finalize();
    app->setPreparedBase(s, "", {}, false, nullptr);
    settle();
  }
  // Looks among the window's direct children only, so a nested widget of the same name is not
  // mistaken for the dialog.
  modalDialog* dialog() { return win().findChild<modalDialog*>("insights", Qt::FindDirectChildrenOnly); }
  bool shown() { return dialog() != nullptr && dialog()->isVisible(); }
  template <typename T = QWidget>
  T* part(const QString& name) {
    // Null when there is no dialog or no such widget, which lets a test assert that a part is
    // absent.
    return dialog() == nullptr ? nullptr : dialog()->findChild<T*>(name);
  }
  QString value(const char* key) {
    auto* l = part<QLabel>(QString("insight-value-") + key);
    return l == nullptr ? QString() : l->text();
  }
  bool open(const char* command) {
    app->exec(command);
    // The command returns before the results are there, so this waits for the data as well as for
    // the dialog.
    return wait([&] { return shown() && app->insights.data.has_value(); });
  }
  void tab(int i) {
    part<QTabBar>("insights-tabs")->setCurrentIndex(i);
    settle();
  }
  // A set, because these tests care which files are listed and not in what order.
  std::set<std::string> listed() {
    std::set<std::string> names;
    for (ID id : app->files.rows) names.emplace(app->session.snap->NameView(id));
    return names;
  }
  std::map<std::string, ID> at;
};

TEST(InsightsDialog, EachTabShowsItsPart) {
  Insights w;
  ASSERT_TRUE(w.open("tools.insights"));
  EXPECT_EQ(w.part<QLabel>("dialog-title")->text(), "Storage Insights");
  EXPECT_EQ(w.app->insights.scope, 0u);
  // The folders are a, sub and b; the scan root is not counted.
  EXPECT_EQ(w.value("count"), "6 files in 3 folders");
  EXPECT_TRUE(w.value("dominant").startsWith("Videos · "));
  // "v1.mp4" and "V1.MP4" are both 2 MiB, and their names match when letter case is ignored.
  EXPECT_TRUE(w.value("dups").contains("in 1 group with the same name and size"));
  // All files but "v2.mp4", which is 800 days old.
  EXPECT_EQ(w.value("recent").left(7), "5 files");
  EXPECT_EQ(w.part<QWidget>("insight-nothing"), nullptr);

  w.tab(insightsTabAge);
  auto* age = w.part<QTableWidget>("age-table");
  ASSERT_NE(age, nullptr);
  EXPECT_TRUE(age->isVisible());
  ASSERT_EQ(age->rowCount(), 5) << "no row for undated files when there are none";
  // The first row takes the five files of at most 5 days, the fourth the one of 800 days.
  EXPECT_EQ(age->item(0, 1)->text(), "5");
  EXPECT_EQ(age->item(3, 1)->text(), "1");

  w.tab(insightsTabCategories);
  auto* cats = w.part<QTableWidget>("cat-table");
  ASSERT_NE(cats, nullptr);
  EXPECT_TRUE(cats->isVisible());
  ASSERT_EQ(size_t(cats->rowCount()), w.app->insights.data->categories.size());
  // The four videos make up about 8 MiB and come first; the 100 bytes of "c.txt" put Documents
  // last.
  EXPECT_EQ(cats->item(0, 0)->text(), "Videos");
  EXPECT_EQ(cats->item(cats->rowCount() - 1, 0)->text(), "Documents");
}

// Each listing shows the files its line or row counted, below the dialog's folder.
TEST(InsightsDialog, ASuggestionListsExactlyItsFiles) {
  struct tc {
    const char* name;
    std::function<void(Insights&)> act;
    std::set<std::string> files;
  };
  auto link = [](const char* key) {
    // Captures the key by value, as the returned function outlives this call. A failed ASSERT
    // inside leaves just this function, and the test body goes on to its own wait.
    return [key](Insights& w) {
      auto* l = w.part<linkButtonWidget>(key);
      ASSERT_NE(l, nullptr) << key;
      l->click();
    };
  };
  auto ageRow = [](int row, const char* minSize) {
    // Sets the size limit behind the dialog's back, so it has to start the recount itself and wait
    // for it; otherwise the row could be listed with counts from the old limit. The row must be
    // selected before its button is pressed.
    return [row, minSize](Insights& w) {
      w.app->insights.minSize = minSize;
      computeAge(*w.app);
      ASSERT_TRUE(w.wait([&] { return !w.app->insights.ageBusy; }));
      w.tab(insightsTabAge);
      w.part<QTableWidget>("age-table")->selectRow(row);
      w.settle();
      w.part<QPushButton>("age-list")->click();
    };
  };
  // "w.mp4" has 1,040,000 bytes. It belongs to the recent files, where no size limit applies, but
  // not to the row "1 MB or larger", whose limit is therefore 1,048,576 bytes.
  const std::vector<tc> cases = {
      {"temporary files", link("insight-temp"), {"t.log"}},
      {"the dominant category", link("insight-dominant"), {"v1.mp4", "v2.mp4", "V1.MP4", "w.mp4"}},
      {"changed recently", link("insight-recent"), {"v1.mp4", "t.log", "V1.MP4", "w.mp4", "c.txt"}},
      {"an age row at 1 MB or larger", ageRow(0, "1 MB or larger"), {"v1.mp4", "t.log", "V1.MP4"}},
      {"a stale age row", ageRow(3, "All files"), {"v2.mp4"}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window for each case, since a listing changes the view and the search text.
    Insights w;
    ASSERT_TRUE(w.open("tools.insights"));
    c.act(w);
    // Waits for three things: the dialog has closed, the file list is idle, and it holds a result.
    // An idle list alone could be one that has not started yet.
    ASSERT_TRUE(w.wait([&] { return !w.shown() && !w.app->files.busy && w.app->files.result.ids != nullptr; }));
    EXPECT_EQ(w.app->settings.View, viewMode::files);
    EXPECT_EQ(w.listed(), c.files) << w.app->query.search;
  }
}

// Decimal units change how sizes read, not which files the line counts.
TEST(InsightsDialog, OldLargeFilesListTheFilesTheyCountInDecimalUnits) {
  Window w;
  w.ready();
  // Set before the dialog opens, so that its texts and its link are made under decimal units.
  w.app->settings.Units = "Decimal";
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto s = std::make_shared<index::Snapshot>(index::New("/r"));
  const uint32_t old = uint32_t(now - 800 * day);
  (void)*s->Add(0, "above.iso", 200 * MiB, 200 * MiB, old, 0);
  (void)*s->Add(0, "between.iso", 104'000'000, 104'000'000, old, 0);  // 100 MB, not 100 MiB
  s->Finalize();
  w.app->setPreparedBase(s, "", {}, false, nullptr);
  w.settle();
  w.app->exec("tools.insights");
  auto dialog = [&] { return w.win().findChild<modalDialog*>("insights", Qt::FindDirectChildrenOnly); };
  ASSERT_TRUE(w.wait([&] { return dialog() != nullptr && w.app->insights.data.has_value(); }));
  auto* link = dialog()->findChild<linkButtonWidget*>("insight-old");
  ASSERT_NE(link, nullptr);
  link->click();
  ASSERT_TRUE(w.wait([&] { return !w.app->files.busy && w.app->files.result.ids != nullptr; }));
  std::set<std::string> names;
  for (ID id : w.app->files.rows) names.emplace(w.app->session.snap->NameView(id));
  // 104,000,000 bytes lie between 100 MB and 100 MiB (104,857,600). If the link's limit were read
  // in decimal units, "between.iso" would be listed too.
  EXPECT_EQ(names, std::set<std::string>{"above.iso"}) << w.app->query.search;
}

TEST(InsightsDialog, FolderDetailsListsBelowTheFolder) {
  Insights w;
  w.app->tree.sel.clear();
  // The root must be open and the rows rebuilt before indexOf() can find a row for "a". The
  // selection is edited directly, so invalidateSelections() has to follow.
  w.app->tree.open[0] = true;
  w.app->tree.rebuild();
  w.app->tree.sel.insert(w.at["a"]);
  w.app->tree.cursor = w.app->tree.indexOf(w.at["a"]);
  w.app->invalidateSelections();
  w.settle();
  ASSERT_TRUE(w.open("item.details"));
  EXPECT_EQ(w.part<QLabel>("dialog-title")->text(), "Folder Details");
  EXPECT_EQ(w.app->insights.scope, w.at["a"]);
  EXPECT_EQ(w.part<QLabel>("insights-path")->text(), "/r/a");
  // "t.log" in the subfolder counts as well, and "a" itself is not among its folders.
  EXPECT_EQ(w.value("count"), "3 files in 1 folder");
  EXPECT_TRUE(w.value("child").startsWith("sub · "));
  EXPECT_EQ(w.part<QWidget>("insight-dups"), nullptr) << "the copy lies outside the folder";
  w.part<linkButtonWidget>("insight-count")->click();
  ASSERT_TRUE(w.wait([&] { return !w.shown() && !w.app->files.busy && w.app->files.result.ids != nullptr; }));
  EXPECT_EQ(w.listed(), (std::set<std::string>{"v1.mp4", "v2.mp4", "t.log"}));
}

TEST(InsightsDialog, DetachedOrInvalidScopesFallBackToTheWholeScan) {
  Insights w;
  // Snapshots are shared, so the change is made on a clone. The flag leaves the node in its place,
  // and its ID still indexes the table.
  auto detached = std::make_shared<index::Snapshot>(w.app->session.snap->Clone());
  detached->Nodes[w.at["b"]].Flags |= index::FlagRemoved;
  w.app->session.snap = detached;
  // In order: a removed folder, a file, the "no entry" value, and an ID past the end of the node
  // table.
  for (ID scope : {w.at["b"], w.at["c.txt"], index::NoID, ID(999)}) {
    SCOPED_TRACE(scope);
    openInsights(*w.app, scope, insightsTabOverview);
    EXPECT_EQ(w.app->insights.scope, 0u);
    ASSERT_TRUE(w.wait([&] { return w.app->insights.data.has_value(); }));
    EXPECT_EQ(w.part<QLabel>("dialog-title")->text(), "Storage Insights");
  }
}

// The results name IDs of the snapshot they were computed on: once another is
// shown, nothing that applies those IDs may run; the dialog stays readable.
TEST(InsightsDialog, ActionsStandDownWhenTheSnapshotChanges) {
  Insights w;
  openInsights(*w.app, w.at["a"], insightsTabOverview);
  ASSERT_TRUE(w.wait([&] { return w.app->insights.data.has_value(); }));
  // Fetched before the snapshot changes, so the checks below show that these same widgets are
  // disabled and not replaced.
  auto* temp = w.part<linkButtonWidget>("insight-temp");
  auto* file = w.part<linkButtonWidget>("insight-file-0");
  auto* reveal = w.part<QPushButton>("Reveal in Tree");
  ASSERT_TRUE(temp && file && reveal);
  EXPECT_TRUE(temp->isEnabled() && file->isEnabled() && reveal->isEnabled());

  // The clone has the same entries under the same IDs, yet the actions must stop: what counts is
  // which snapshot is shown, not whether its content is equal.
  w.app->setView(std::make_shared<index::Snapshot>(w.app->session.snap->Clone()));
  w.settle();
  ASSERT_TRUE(w.shown()) << "the folder is still there, so the dialog stays";
  EXPECT_FALSE(temp->isEnabled());
  EXPECT_FALSE(file->isEnabled());
  EXPECT_FALSE(reveal->isEnabled());
  w.tab(insightsTabCategories);
  w.part<QTableWidget>("cat-table")->selectRow(0);
  w.settle();
  EXPECT_FALSE(w.part<QPushButton>("cat-list")->isEnabled());
  const std::string before = w.app->query.search;
  auto* cats = w.part<QTableWidget>("cat-table");
  // A double click on a row is a second way to the listing that does not pass through the disabled
  // button, so it needs its own guard. The unchanged search text shows that nothing ran.
  QTest::mouseDClick(cats->viewport(), Qt::LeftButton, {}, cats->visualRect(cats->model()->index(0, 0)).center());
  w.settle();
  EXPECT_TRUE(w.shown());
  EXPECT_EQ(w.app->query.search, before);

  // A snapshot without the folder closes the dialog.
  auto gone = std::make_shared<index::Snapshot>(w.app->session.snap->Clone());
  // With the folder flagged as removed, the dialog has nothing left to describe.
  gone->Nodes[w.at["a"]].Flags |= index::FlagRemoved;
  w.app->setView(gone);
  w.settle();
  EXPECT_FALSE(w.shown());
}

}  // namespace
}  // namespace ostrel::desktop
