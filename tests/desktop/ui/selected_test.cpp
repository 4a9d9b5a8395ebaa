/*
 * Checks what the window's App counts as selected, what it totals for that selection, and whether
 * the entries may still be acted on. The selection tests put a snapshot in place, write the
 * selection sets directly, invalidate the cached answers and then read selected(), current(),
 * facts() or isMutable(). The Verify tests scan a real temporary folder, change it on disk
 * afterwards, and compare the error and the stale notice that verify() gives for each entry.
 * Throughout, ID 0 is the root of the shown snapshot, and IDs index its Nodes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>

#include <QLabel>

#include <gtest/gtest.h>

#include "../snapshots.h"
#include "desktop/ui/theme.h"
#include "scan/scan.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using index::Snapshot;
using testsupport::buildTree;
using testsupport::builtTree;
using testsupport::TempDir;
using testsupport::Window;
namespace fs = std::filesystem;

// The returned pointer shares the snapshot handed to the App, so a test can read the same nodes by
// ID. A non-empty source marks a scan loaded from a file, which SavedScanIsNeverChanged relies on.
std::shared_ptr<const Snapshot> show(Window& w, Snapshot s, const std::string& source = "") {
  auto p = std::make_shared<Snapshot>(std::move(s));
  w.app->setPreparedBase(p, source, {}, false, nullptr);
  return p;
}

// Copies the span into a vector, which EXPECT_EQ can compare with an expected list.
std::vector<ID> list(std::span<const ID> s) { return {s.begin(), s.end()}; }

// Selects ids in the tree, as the table does, with the cursor on the row of cursor.
void select(App& app, const std::vector<ID>& ids, ID cursor = NoID) {
  app.tree.sel.clear();
  for (ID id : ids) app.tree.sel.insert(id);
  // -1 stands for no cursor row.
  app.tree.cursor = cursor == NoID ? -1 : app.tree.indexOf(cursor);
  // The set was written directly, and answers about the selection are remembered between calls, so
  // they have to be dropped by hand.
  app.invalidateSelections();
}

// Needs a shown snapshot. Every folder is marked open first and the rows are rebuilt once at the
// end, so a folder's place in the tree doesn't matter.
void openAll(App& app) {
  for (ID id = 0; id < app.session.snap->Nodes.size(); ++id) {
    if (app.session.snap->Nodes[id].IsDir()) app.tree.open[id] = true;
  }
  app.tree.rebuild();
}

TEST(Selection, NothingSelected) {
  Window w;
  show(w, buildTree("/r", {"a/", "a/f"}).snap);
  App& app = *w.app;
  select(app, {});
  EXPECT_TRUE(app.selected().empty());
  EXPECT_EQ(app.current(), NoID);
  EXPECT_FALSE(app.currentIsDir());
  EXPECT_EQ(app.facts().total, 0u);
  EXPECT_TRUE(app.facts().onDisk);
}

TEST(Selection, TheExtensionsViewAndNoSnapshotSelectNothing) {
  Window w;
  EXPECT_TRUE(w.app->selected().empty());
  EXPECT_EQ(w.app->selectionVersion(), 0u);
  show(w, buildTree("/r", {"a"}).snap);
  // No select() came before this: showing a scan leaves the root selected.
  EXPECT_EQ(list(w.app->selected()), std::vector<ID>{0});
  EXPECT_NE(w.app->selectionVersion(), 0u);
  w.app->settings.View = viewMode::ext;
  EXPECT_TRUE(w.app->selected().empty());
  // Version 0 means there is no selection to speak of, as before the first scan.
  EXPECT_EQ(w.app->selectionVersion(), 0u);
}

TEST(Selection, CurrentIsTheCursorWhenItIsSelected) {
  auto t = buildTree("/r", {"a/", "b/", "c"});
  Window w;
  show(w, t.snap.Clone());
  App& app = *w.app;
  struct Case {
    std::vector<std::string> picked;
    const char* cursor;
    const char* current;
  };
  const Case cases[] = {
      {{"a", "c"}, "c", "c"},  // several selected, cursor among them
      {{"a", "c"}, "b", ""},   // cursor elsewhere: the first selected row
      {{"c"}, "c", "c"},
      {{"b"}, "a", "b"},
  };
  for (const Case& c : cases) {
    std::vector<ID> ids;
    for (const auto& p : c.picked) ids.push_back(t[p]);
    select(app, ids, t[c.cursor]);
    const ID first = app.selected().front();
    // An empty current expects the first selected row. That row is read from selected(), so the
    // case doesn't depend on how the tree sorts a and c.
    EXPECT_EQ(app.current(), *c.current ? t[c.current] : first) << c.cursor;
  }
  select(app, {t["a"]});
  EXPECT_TRUE(app.currentIsDir());
  select(app, {t["c"]});
  EXPECT_FALSE(app.currentIsDir());
}

// A selection of 300,000 rows: the facts equal a walk of every entry to the root.
TEST(Selection, FactsOfThreeHundredThousandRows) {
  std::mt19937 rng(5);
  Snapshot s = testsupport::randomTree(rng, "/big", 400000);
  Window w;
  auto shown = show(w, std::move(s));
  App& app = *w.app;
  openAll(app);
  // Hidden entries are left out of selected(), so every node must have a row before 300,000 of
  // them can be expected back.
  ASSERT_EQ(app.tree.rows.size(), shown->Nodes.size());
  std::vector<ID> rows;
  for (const treeRow& r : app.tree.rows) rows.push_back(r.id);
  std::shuffle(rows.begin(), rows.end(), rng);
  // A selected root would lie above every other row, and the total would shrink to the root's own
  // size.
  std::erase(rows, ID(0));
  rows.resize(300000);
  select(app, rows);
  ASSERT_EQ(app.selected().size(), 300000u);
  std::set<ID> chosenFolders;
  for (ID id : rows) {
    if (shown->Nodes[id].IsDir()) chosenFolders.insert(id);
  }
  for (bool allocated : {false, true}) {
    // Only the metric changes between the two passes, with no invalidation, so facts() has to
    // notice the new metric by itself.
    app.settings.Metric = allocated ? sizeMetric::allocated : sizeMetric::logical;
    uint64_t want = 0;
    for (ID id : rows) {
      bool inside = false;
      // Climbs the parents until a chosen folder or the top is reached. A folder's size already
      // includes what lies below it, so an entry inside a chosen folder adds nothing: a folder of
      // 10 selected with its file of 4 gives 10, not 14.
      for (ID a = shown->Nodes[id].Parent; a != NoID && !inside; a = shown->Nodes[a].Parent) inside = chosenFolders.contains(a);
      if (!inside) want += allocated ? shown->Nodes[id].Allocated : shown->Nodes[id].Size;
    }
    EXPECT_EQ(app.facts().total, want) << allocated;
    EXPECT_TRUE(app.facts().onDisk);
  }
  // Asked again without a change: the remembered record.
  const selectionFacts* first = &app.facts();
  const uint64_t version = app.selectionVersion();
  // Compares addresses, not values: the same record must answer again.
  EXPECT_EQ(&app.facts(), first);
  EXPECT_EQ(app.selectionVersion(), version);
}

TEST(Selection, SelectionSummaryInTheStatusBar) {
  auto t = buildTree("/r", {"a/", "a/f", "b"});
  Window w;
  show(w, t.snap.Clone());
  App& app = *w.app;
  openAll(app);
  select(app, {t["a"]});
  w.settle();
  auto* summary = w.win().findChild<QLabel*>("selection-summary");
  ASSERT_NE(summary, nullptr);
  // A single selected row shows no summary.
  EXPECT_FALSE(summary->isVisible());
  select(app, {t["a"], t["a/f"], t["b"]});
  w.settle();
  EXPECT_TRUE(summary->isVisible());
  // Three rows are counted but only two sizes added, because a/f is already part of a.
  const uint64_t total = t.snap.Nodes[t["a"]].Size + t.snap.Nodes[t["b"]].Size;
  EXPECT_EQ(summary->text().toStdString(), "3 selected · " + desktop::size(app.settings, total));
}

TEST(Selection, FileListResultGivesTheFactsWhenEveryRowIsSelected) {
  auto t = buildTree("/r", {"a/", "a/f", "b", "c"});
  Window w;
  auto shown = show(w, t.snap.Clone());
  App& app = *w.app;
  app.settings.View = viewMode::files;
  auto ids = std::make_shared<const std::vector<ID>>(std::vector<ID>{t["a/f"], t["b"], t["c"]});
  // The result holds a plain pointer to the snapshot, so shown must stay alive as long as it is
  // used. Getting 4242 back below proves that the total came from this record and not from adding
  // up the nodes.
  app.files.result = {shown.get(), ids, 4242, false, false, std::nullopt};
  // The result was replaced by hand, so its generation is moved on by hand as well.
  ++app.files.idsGen;
  for (ID id : *ids) app.files.sel.insert(id);
  app.invalidateSelections();
  EXPECT_EQ(app.selected().data(), ids->data());  // the result list itself
  EXPECT_EQ(app.facts().total, 4242u);
  EXPECT_FALSE(app.facts().onDisk);
  // One row fewer: walked from the snapshot.
  app.files.sel.erase(t["c"]);
  app.invalidateSelections();
  EXPECT_EQ(app.facts().total, t.snap.Nodes[t["a/f"]].Size + t.snap.Nodes[t["b"]].Size);
  EXPECT_TRUE(app.facts().onDisk);
}

// A selected entry that is not a row (a collapsed folder's child) is left out,
// and equal counts do not make every row selected.
TEST(Selection, TreeListsOnlyVisibleSelectedRows) {
  auto t = buildTree("/r", {"a/", "a/f", "b"});
  Window w;
  show(w, t.snap.Clone());
  App& app = *w.app;
  ASSERT_EQ(app.tree.rows.size(), 3u);  // the root, a and b; a is closed
  // Three IDs are selected and there are three rows, yet b is not selected and a/f has no row, so
  // two IDs come back.
  select(app, {0, t["a"], t["a/f"]});
  EXPECT_EQ(list(app.selected()), (std::vector<ID>{0, t["a"]}));
  select(app, {t["a/f"]});  // alone it is still selected
  EXPECT_EQ(list(app.selected()), std::vector<ID>{t["a/f"]});
}

TEST(Safety, SavedScanIsNeverChanged) {
  auto t = buildTree("/r", {"a/", "a/f"});
  Window w;
  App& app = *w.app;
  EXPECT_FALSE(app.isMutable());
  show(w, t.snap.Clone());
  select(app, {t["a/f"]});
  EXPECT_TRUE(app.isMutable());
  EXPECT_TRUE(app.mutableCached());
  select(app, {0});
  EXPECT_FALSE(app.mutableCached());  // a new selection version
  // The same tree, now with a source path: the entry that could be changed above no longer can.
  show(w, t.snap.Clone(), "/tmp/r.ostrel");
  openAll(app);
  select(app, {t["a/f"]});
  EXPECT_FALSE(app.isMutable());
  EXPECT_FALSE(app.mutableCached());
  EXPECT_EQ(app.blocked(t["a/f"]), "");
}

// verify against a real folder, scanned, then changed.
class Verify : public ::testing::Test {
 protected:
  // The order matters: the files exist when the scan runs, the IDs are taken from that scan, and
  // only then does the disk change. The snapshot therefore keeps the old types. keep.txt, sub and
  // dirlink stay as they were scanned.
  void SetUp() override {
    for (const char* f : {"keep.txt", "gone.txt", "to-dir.txt", "to-link.txt"}) testsupport::writeText(dir.file(f), "x");
    fs::create_directory(dir.file("sub"));
    fs::create_symlink("keep.txt", dir.file("link"));
    fs::create_symlink("sub", dir.file("dirlink"));
    auto s = scan::Run(base::Cancel{}, dir.path(), nullptr, scan::Options{});
    // A fatal failure in SetUp also keeps the test body from running, so no test uses an empty
    // snap.
    ASSERT_TRUE(s) << s.error().message();
    snap = show(w, std::move(*s));
    for (ID c : snap->Children(0)) at[std::string(snap->NameView(c))] = c;
    fs::remove(dir.file("gone.txt"));
    fs::remove(dir.file("to-dir.txt"));
    fs::create_directory(dir.file("to-dir.txt"));
    fs::remove(dir.file("to-link.txt"));
    // The link leads to a regular file, the type that was scanned. Only a check that looks at the
    // link itself, without following it, sees the change.
    fs::create_symlink("keep.txt", dir.file("to-link.txt"));
    // The link goes first, since opening it for writing would follow it to keep.txt and leave the
    // link in place.
    fs::remove(dir.file("link"));
    testsupport::writeText(dir.file("link"), "now a file");
  }
  // Members are destroyed in reverse order, so the snapshot and the window go before the folder
  // they refer to.
  TempDir dir;
  Window w;
  std::shared_ptr<const Snapshot> snap;
  std::map<std::string, ID> at;
};

TEST_F(Verify, EntriesThatChangedOnDisk) {
  App& app = *w.app;
  struct Case {
    const char* name;
    const char* error;  // "" for a path
    const char* stale;
  };
  const Case cases[] = {
      {"keep.txt", "", ""},
      {"sub", "", ""},
      {"dirlink", "", ""},
      {"gone.txt", "{} no longer exists. Rescan (F5) to refresh the results", "Some scanned entries no longer exist on disk."},
      {"to-dir.txt", "{} changed type since the scan. Rescan (F5) to refresh the results", "Some scanned entries changed on disk."},
      {"to-link.txt", "{} changed type since the scan. Rescan (F5) to refresh the results", "Some scanned entries changed on disk."},
      {"link", "{} changed type since the scan. Rescan (F5) to refresh the results", "Some scanned entries changed on disk."},
  };
  for (const Case& c : cases) {
    // Cleared so that each case sees only the notice its own verify() sets.
    app.session.stale.clear();
    const std::string path = dir.file(c.name);
    auto got = app.verify(at.at(c.name));
    if (*c.error == 0) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, path);
    } else {
      ASSERT_FALSE(got) << c.name;
      // The format comes from the table, so fmt can't check it at compile time and needs
      // fmt::runtime.
      EXPECT_EQ(got.error().message(), fmt::format(fmt::runtime(c.error), path)) << c.name;
    }
    EXPECT_EQ(app.session.stale, c.stale) << c.name;
  }
}

TEST_F(Verify, AllStopsAtTheFirstError) {
  App& app = *w.app;
  auto ok = app.verifyAll(std::vector<ID>{at["keep.txt"], at["sub"]});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{dir.file("keep.txt"), dir.file("sub")}));
  // Both gone.txt and to-dir.txt would fail, with different messages. The one for gone.txt shows
  // that the list is checked in order and ends there.
  auto bad = app.verifyAll(std::vector<ID>{at["keep.txt"], at["gone.txt"], at["to-dir.txt"]});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), dir.file("gone.txt") + " no longer exists. Rescan (F5) to refresh the results");
  auto none = app.verify(NoID);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "this entry has no resolved path");
}

// The scan root's path passes through a link, as a person may name it; below it
// a folder swapped for a link after the scan would lead outside the tree.
TEST(VerifyBelowTheRoot, AFolderThatBecameALinkChangedType) {
  TempDir dir;
  fs::create_directories(dir.file("w/sub"));
  fs::create_directory(dir.file("outside2"));
  // Each file holds its own relative path, which lets the last check tell whether outside2/victim
  // was touched.
  for (const char* f : {"w/keep", "w/sub/victim", "outside2/victim"}) testsupport::writeText(dir.file(f), f);
  // via points at its own folder, so via/w and w are the same place. The link above the scan root
  // must not count as a change, as the keep case shows.
  fs::create_symlink(".", dir.file("via"));
  Window w;
  auto s = scan::Run(base::Cancel{}, dir.file("via/w"), nullptr, scan::Options{});
  ASSERT_TRUE(s) << s.error().message();
  auto snap = show(w, std::move(*s));
  std::map<std::string, ID> at;
  for (ID c : snap->Children(0)) {
    at[std::string(snap->NameView(c))] = c;
    // Grandchildren get keys such as "sub/victim".
    for (ID g : snap->Children(c)) at[fmt::format("{}/{}", snap->NameView(c), snap->NameView(g))] = g;
  }
  ASSERT_TRUE(at.contains("sub/victim"));
  fs::remove_all(dir.file("w/sub"));
  // The target is resolved from w, where the link lies, and so reaches outside2. A victim of the
  // same type exists there, so looking at the last part of the path alone would find nothing
  // changed; the folders between root and entry have to be checked too.
  fs::create_symlink("../outside2", dir.file("w/sub"));

  App& app = *w.app;
  const std::string changed = "{} changed type since the scan. Rescan (F5) to refresh the results";
  struct Case {
    const char* name;
    std::string error;  // "" for a path
  };
  const Case cases[] = {{"keep", ""}, {"sub", changed}, {"sub/victim", changed}};
  for (const Case& c : cases) {
    app.session.stale.clear();
    const std::string path = dir.file("via/w/") + c.name;
    auto got = app.verify(at.at(c.name));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, path);
      EXPECT_EQ(app.session.stale, "");
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), fmt::format(fmt::runtime(c.error), path)) << c.name;
      EXPECT_EQ(app.session.stale, "Some scanned entries changed on disk.") << c.name;
    }
  }
  auto all = app.verifyAll(std::vector<ID>{at["keep"], at["sub/victim"]});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), fmt::format(fmt::runtime(changed), dir.file("via/w/sub/victim")));
  EXPECT_EQ(testsupport::readText(dir.file("outside2/victim")), "outside2/victim");
}

}  // namespace
}  // namespace ostrel::desktop
