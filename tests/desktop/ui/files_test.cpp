// The file list's model and the item models of the three tables.

#include <QAbstractItemModelTester>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../snapshots.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/models.h"
#include "tree_support.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::buildTree;
using testsupport::Shown;

// Runs posted closures until done holds (or 10 s pass).
template <typename F>
bool until(App& app, F done) {
  // done is tested before the deadline and before draining, so a condition that already holds
  // returns true without running a closure. The sleep is taken only when nothing was posted.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!app.drain()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::shared_ptr<const index::Snapshot> sample() {
  auto t = buildTree("/r", {"logs/", "logs/a.log", "logs/Big.LOG", "docs/", "docs/a.txt", "docs/b.md", "c.log",
                            "docs/deep/", "docs/deep/z.log"});
  // One large file for size queries.
  t.snap.Nodes[t["docs/b.md"]].Size = 5'000'000;
  // The IDs have to be looked up before this move, which empties t.snap.
  return std::make_shared<const index::Snapshot>(std::move(t.snap));
}

// The names come in row order and are copied, so a list taken earlier stays valid when the app
// changes its snapshot.
std::vector<std::string> names(App& app) {
  std::vector<std::string> out;
  for (ID id : app.files.rows) out.emplace_back(app.session.snap->NameView(id));
  return out;
}

// Starts with the sample shown in the files view but no query run, so the list is still empty. The
// constructor cannot use ASSERT, which needs a plain void function; query can.
struct Files : Shown {
  Files() {
    app->settings.View = viewMode::files;
    show(sample());
    until(*app, [&] { return app->session.snap != nullptr; });
  }
  void query(const std::string& q) {
    app->query.search = q;
    // Runs the search at once, without the delay that queryChanged and tick put between typing and
    // searching.
    app->files.run();
    ASSERT_TRUE(until(*app, [&] { return !app->files.busy; }));
  }
};

TEST(FileModel, EmptyQueryListsFilesAndTypedQueriesFilter) {
  Files f;
  // Names sort without regard to case: b.md, Big.LOG, c.log. In byte order Big.LOG would come
  // first.
  f.app->files.sort = {"Name", false};
  f.query("");
  EXPECT_EQ(names(*f.app), (std::vector<std::string>{"a.log", "a.txt", "b.md", "Big.LOG", "c.log", "z.log"}));
  f.query("type:folder");
  EXPECT_EQ(names(*f.app), (std::vector<std::string>{"deep", "docs", "logs"}));
  f.query("size:>1MB");
  EXPECT_EQ(names(*f.app), (std::vector<std::string>{"b.md"}));
  f.query("nomatch");
  EXPECT_TRUE(f.app->files.rows.empty());
  EXPECT_FALSE(f.app->files.result.err);
  // The comparison has no number, so the query is an error, not a search without matches. The rows
  // before it came from nomatch, so what stays is an empty list.
  f.query("size:>");
  EXPECT_TRUE(f.app->files.result.err);
  EXPECT_EQ(names(*f.app), std::vector<std::string>{}) << "the previous rows stay";
  // The newest entry comes first, and the faulty query was not put ahead of nomatch.
  EXPECT_EQ(f.app->settings.SearchHistory.value_or(std::vector<std::string>{}).front(), "nomatch");
}

// A result of a run that a newer one overtook never reaches the model.
TEST(FileModel, AnOvertakenResultIsNeverShown) {
  Files f;
  App& app = *f.app;
  app.query.search = "ext:txt";
  app.files.run();
  const uint64_t first = app.files.gen;
  // Typing again before the first result arrived: its generation is gone.
  app.query.search = "ext:log";
  app.files.queryChanged(std::chrono::steady_clock::now());
  EXPECT_NE(app.files.gen, first);
  // Gives the first search time to post its result, so the drain below really meets an outdated
  // one. A result not yet posted would make the check pass without testing it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (app.drain()) {
  }
  EXPECT_TRUE(app.files.rows.empty()) << "the ext:txt result was dropped";
  // Passing the due time itself starts the pending search without waiting for the clock.
  app.files.tick(*app.files.due);
  ASSERT_TRUE(until(app, [&] { return !app.files.busy; }));
  for (const std::string& n : names(app)) EXPECT_TRUE(n.ends_with(".log") || n.ends_with(".LOG")) << n;
  EXPECT_EQ(app.files.ran, "ext:log");
}

TEST(FileModel, ReversingASortNeitherSearchesNorChangesTheShownList) {
  Files f;
  App& app = *f.app;
  app.files.sort = {"Extension", false};
  f.query("");
  // shown shares the vector on screen while before is a copy of its contents. Sorting that vector
  // in place would change shown but not before.
  const auto shown = app.files.result.ids;
  const std::vector<ID> before = *shown;
  app.files.sort = {"Extension", true};
  app.files.run();
  ASSERT_TRUE(until(app, [&] { return !app.files.busy; }));
  EXPECT_EQ(*shown, before) << "the list on screen was not sorted in place";
  // In descending order the group sizes are .txt 1, .md 1 and .log 4; ascending they would be 4,
  // 1, 1.
  EXPECT_EQ(app.files.shownGroups, (std::vector<uint32_t>{1, 1, 4}));
  EXPECT_EQ(names(app).front(), "a.txt");
}

TEST(FileModel, ModelTesterThroughQueriesSortsAndANewBase) {
  testsupport::qtApp();
  Files f;
  App& app = *f.app;
  fileItemModel items(app, nullptr);
  typeItemModel exts(app, false, nullptr);
  typeItemModel panel(app, true, nullptr);
  // Both type models read the same app.ext, so both have to be told before and after each change.
  // A missed call would leave a model's row count out of step with its signals, which the testers
  // below treat as fatal.
  app.ext.aboutToChange = [&] {
    exts.aboutToChange();
    panel.aboutToChange();
  };
  app.ext.changed = [&] {
    exts.changed();
    panel.changed();
  };
  QAbstractItemModelTester t1(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester t2(&exts, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester t3(&panel, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Takes the model through 6, 4, 1 and 0 rows, so growing, shrinking and becoming empty are all
  // covered.
  for (const char* q : {"", "ext:log", "size:>1MB", "nothing"}) f.query(q);
  for (const char* col : {"Folder", "Extension", "Name", "Size"}) {
    app.files.sort = {col, true};
    f.query("");
    EXPECT_EQ(items.rowCount(), 6) << col;
  }
  app.ext.run();
  ASSERT_TRUE(until(app, [&] { return !app.ext.busy; }));
  // The filter reaches only exts, which falls to the .log row. panel, built with true, keeps all
  // three extensions.
  app.ext.refresh("log");
  EXPECT_EQ(exts.rowCount(), 1);
  EXPECT_EQ(panel.rowCount(), 3);
  // A new base drops the rows at once, since their IDs belong to the old snapshot. They return
  // only with the next query.
  f.show(sample());
  EXPECT_EQ(items.rowCount(), 0);
  f.query("");
  EXPECT_EQ(items.rowCount(), 6);
}

TEST(ExtModel, FilterAndSortOfTheRows) {
  Files f;
  App& app = *f.app;
  app.ext.run();
  ASSERT_TRUE(until(app, [&] { return !app.ext.busy; }));
  auto exts = [&] {
    std::vector<std::string> out;
    for (size_t i : app.ext.shown) out.push_back(app.ext.type(i).Extension);
    return out;
  };
  // Spaces around a filter are ignored, a star matches any text, and plain text matches anywhere
  // in any case, so TX finds .txt. By Files, .md and .txt tie at 1 and stay in name order; by
  // Size, the 5000000 bytes of b.md put .md first.
  struct {
    const char* filter;
    sortOrder sort;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"Extension", false}, {".log", ".md", ".txt"}},
      {" * ", {"Extension", true}, {".txt", ".md", ".log"}},
      {"*.md", {"Extension", false}, {".md"}},
      {"TX", {"Size", false}, {".txt"}},
      {"", {"Files", true}, {".log", ".md", ".txt"}},
      {"", {"Size", true}, {".md", ".log", ".txt"}},
  };
  for (const auto& c : cases) {
    app.ext.sort = c.sort;
    // A single NUL equals none of the filters, so refresh cannot take its text as unchanged. The
    // last two cases differ only in their sort and depend on this.
    app.ext.forText = std::string(1, '\0');
    app.ext.refresh(c.filter);
    EXPECT_EQ(exts(), c.want) << c.filter;
  }
  EXPECT_EQ(app.ext.total.Count, 6u);
}

TEST(DuplicateModel, NameAndSizeGroupsBecomeRowsThatOpenAndClose) {
  Files f;
  App& app = *f.app;
  // Two "a.log" of equal size in different folders.
  auto t = buildTree("/r", {"x/", "y/", "x/same.bin", "y/same.bin", "y/other.bin", "solo.bin"});
  f.show(std::make_shared<const index::Snapshot>(std::move(t.snap)));
  app.settings.View = viewMode::files;
  // Has to be set before the run, so that the list is built from groups and not from single files.
  setDuplicateMode(app, true);
  app.files.run();
  // busy alone is also false before the search for duplicates has begun, so forSnap has to be set
  // too. The list is waited for after it, because its rows are made from the groups.
  ASSERT_TRUE(until(app, [&] { return !app.duplicates.busy && app.duplicates.forSnap != nullptr; }));
  ASSERT_TRUE(until(app, [&] { return !app.files.busy && app.files.result.ids != nullptr; }));
  ASSERT_EQ(app.duplicates.result.Groups.size(), 1u);
  EXPECT_EQ(app.files.rows.size(), 1u) << "groups start closed";
  // The one closed row stands for both copies of same.bin; other.bin and solo.bin have no partner
  // and do not appear.
  EXPECT_EQ(app.files.rowCopies, std::vector<uint32_t>{2});
  EXPECT_EQ(app.duplicates.groupText(app.files.rows[0]), "1 · 2 files");
  app.files.cursor = 0;
  app.files.toggleGroup(0, true);
  EXPECT_EQ(app.files.rows.size(), 2u);
  app.files.cursor = 1;
  // Closing from the second copy removes the row the cursor is on, so index 1 would lie past the
  // end of the single row left.
  app.files.toggleGroup(1, false);
  EXPECT_EQ(app.files.rows.size(), 1u);
  EXPECT_EQ(app.files.cursor, 0) << "the cursor goes to the group's first row";
  // The group is closed here, so its second copy has no row until selectOnly opens it.
  const ID hidden = (*app.duplicates.ids)[1];
  app.files.selectOnly(hidden);
  EXPECT_EQ(app.files.cursorID(), hidden) << "selecting a hidden copy opens its group";
}

}  // namespace
}  // namespace ostrel::desktop
