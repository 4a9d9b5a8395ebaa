// The duplicate finder's keep rules, the selection of copies by them, and its row menu entries.

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "../scans.h"
#include "../snapshots.h"
#include "desktop/ui/dupbar.h"
#include "desktop/ui/models.h"
#include "tree_support.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::buildTree;
using testsupport::Shown;

// Drives the duplicate finder through an App without a window: the rules that choose which copy
// stays, the selection of the others, the row menu, stopping a search, and reading the files again
// before a delete. Searches and menu choices finish through tasks that the App runs when drained,
// so the tests start an action and then pump the App until its state shows the outcome. One
// fixture works on a made-up tree and sets the verified flag by hand; the other writes real files,
// so that contents are compared.
template <typename F>
bool until(App& app, F done) {
  // The limit keeps a search that never finishes from hanging the run; the caller then gets false
  // and its expectation fails.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Sleeps only when nothing was drained, so a backlog of posted work runs without pauses.
    if (!app.drain()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Calls the rules directly on a small index, without an App. Ties go to the copy listed first, so
// several cases differ only in the order of their ids.
TEST(KeepRules, EachRuleAndItsTies) {
  index::Snapshot s = index::New("/r");
  // Each file is called x and has size 10, so path lengths differ only by the folder's name.
  auto file = [&](std::string_view folder, int64_t modified) {
    const ID d = *s.Add(0, folder, 0, 0, 0, index::FlagDir);
    return *s.Add(d, "x", 10, 10, modified, 0);
  };
  const ID a = file("a", 100), bb = file("bb", 300), ccc = file("ccc", 300), wide = file("éé", 0),
           cc = file("cc", 50);
  // Runs after the last Add; the ids taken above are still used for the same nodes below.
  s.Finalize();
  struct tc {
    const char* rule;
    keepRule keep;
    std::vector<ID> ids;
    ID want;
  };
  // For example, newest over a, bb, ccc compares 100, 300, 300 and keeps bb, the first at 300.
  // Shortest over cc, bb is a tie of two-byte folder names, so cc stays.
  const tc cases[] = {
      {"first", keepFirst, {bb, a, ccc}, bb},
      {"newest", keepNewest, {a, bb, ccc}, bb},  // equal times: the first in order
      {"newest", keepNewest, {ccc, bb}, ccc},
      {"newest", keepNewest, {wide, a}, a},
      {"oldest", keepOldest, {a, wide, bb}, wide},  // no time counts as oldest
      {"oldest", keepOldest, {bb, ccc}, bb},
      {"shortest", keepShortest, {ccc, bb, a}, a},
      {"shortest", keepShortest, {wide, ccc}, ccc},  // bytes, not characters: "éé" takes four
      {"shortest", keepShortest, {cc, bb}, cc},
      {"one", keepShortest, {wide}, wide},
  };
  for (const tc& c : cases) EXPECT_EQ(c.keep(s, c.ids), c.want) << c.rule << " " << testing::PrintToString(c.ids);
  // Stops the test here on a wrong count, so the indexing below stays in range.
  ASSERT_EQ(keepChoices().size(), 4u);
  EXPECT_STREQ(keepChoices()[0].label, "Keep the First Listed");
  EXPECT_STREQ(keepChoices()[3].label, "Keep the Shortest Path");
}

// Two groups by name and size: m.txt (two copies, larger) and k.bin (three copies).
struct Dups : Shown {
  testsupport::builtTree t = buildTree("/r", {"a/", "b/", "c/", "a/deep/", "bbbbbb/", "a/deep/m.txt", "bbbbbb/m.txt",
                                              "a/k.bin", "b/k.bin", "c/k.bin", "solo.bin"});
  Dups() {
    testsupport::qtApp();
    // The times are set while the tree is still ours to edit, since show gets a const snapshot.
    // They order k.bin as a, b, c from oldest to newest. The two large values fall in 2023, so a
    // search for files before 2000 hides c/k.bin and bbbbbb/m.txt.
    t.snap.Nodes[t["a/k.bin"]].Modified = 10;
    t.snap.Nodes[t["b/k.bin"]].Modified = 30;
    t.snap.Nodes[t["c/k.bin"]].Modified = 1'700'000'000;
    t.snap.Nodes[t["a/deep/m.txt"]].Modified = 5;
    t.snap.Nodes[t["bbbbbb/m.txt"]].Modified = 1'700'000'000;
    app->settings.View = viewMode::files;
    // Moves only the snapshot out of t; its path-to-id map stays behind and serves the lookups in
    // the tests.
    show(std::make_shared<const index::Snapshot>(std::move(t.snap)));
    setDuplicateMode(*app, true);
    run("");
  }
  // Sets the search text, runs the file list and returns once both the groups and the list have
  // settled.
  void run(const std::string& q) {
    app->query.search = q;
    app->files.run();
    // Not being busy is not enough, as that also holds before a search starts; forSnap tells that
    // groups have arrived.
    EXPECT_TRUE(until(*app, [&] { return !app->duplicates.busy && app->duplicates.forSnap != nullptr; }));
    EXPECT_TRUE(until(*app, [&] { return !app->files.busy && app->files.result.ids != nullptr; }));
  }
  // Stands for a content search that found the same groups: reading files needs a disk.
  void verified() { app->duplicates.verified = true; }
  std::set<std::string> selected() const {
    std::set<std::string> out;
    for (const auto& [path, id] : t.at) {
      if (app->files.sel.contains(id)) out.insert(path);
    }
    return out;
  }
  // The labels of a menu and its submenus ("-" a separator, "!" a disabled item, ">" a submenu's entries).
  static std::vector<std::string> labels(QMenu& m) {
    // Goes one level deep: entries of a submenu are listed, but a menu below them would not be.
    std::vector<std::string> out;
    for (QAction* a : m.actions()) {
      if (a->isSeparator()) {
        out.push_back("-");
      } else {
        out.push_back((a->isEnabled() ? "" : "!") + a->text().toStdString());
        if (a->menu() != nullptr) {
          for (QAction* s : a->menu()->actions()) out.push_back(">" + s->text().toStdString());
        }
      }
    }
    return out;
  }
  std::vector<std::string> rowItems() {
    QMenu m;
    duplicateRowItems(*app, m);
    return labels(m);
  }
  // Searches depth first through the submenus and returns null when no entry has exactly this
  // text.
  QAction* item(QMenu& m, const std::string& text) {
    for (QAction* a : m.actions()) {
      if (a->text().toStdString() == text) return a;
      if (a->menu() != nullptr) {
        if (QAction* s = item(*a->menu(), text)) return s;
      }
    }
    return nullptr;
  }
};

// Group 0 means every group, 1 is m.txt and 2 is k.bin. Each case gets a new fixture, so no
// selection or message carries over.
TEST(SelectCopies, KeepsOneListedCopyPerGroupAndSaysWhatItSelected) {
  struct tc {
    const char* name;
    std::string search;
    int32_t group;
    keepRule keep;
    std::set<std::string> want;
    std::string message;
  };
  const std::string tail = ", keeping one copy of each. Review, then Delete moves them to the Recycle Bin.";
  // The sizes are 1012 bytes for m.txt and 1007 for k.bin. Every group with the first kept selects
  // 1012 + 2 × 1007 = 3026 bytes, shown as 3.0 KiB. With c/k.bin hidden, the newest listed copy is
  // b/k.bin at 30, so only a/k.bin is selected.
  const tc cases[] = {
      {"every group", "", 0, keepFirst, {"bbbbbb/m.txt", "b/k.bin", "c/k.bin"},
       "Selected 3 copies (3.0 KiB) in 2 groups" + tail},
      {"one group, newest", "", 2, keepNewest, {"a/k.bin", "b/k.bin"}, "Selected 2 copies (2.0 KiB) in 1 group" + tail},
      {"oldest", "", 2, keepOldest, {"b/k.bin", "c/k.bin"}, "Selected 2 copies (2.0 KiB) in 1 group" + tail},
      {"singular", "", 1, keepFirst, {"bbbbbb/m.txt"}, "Selected 1 copy (1012 B) in 1 group" + tail},
      // Hidden members are neither kept nor selected; a group left with one listed member is skipped.
      {"search hides some", "modified:<2000-01-01", 0, keepFirst, {"b/k.bin"},
       "Selected 1 copy (1007 B) in 1 group" + tail},
      {"hidden newest", "modified:<2000-01-01", 2, keepNewest, {"a/k.bin"}, "Selected 1 copy (1007 B) in 1 group" + tail},
      {"search hides all", "solo", 0, keepFirst, {}, "Selected 0 copies (0 B) in 0 groups" + tail},
  };
  for (const tc& c : cases) {
    Dups d;
    d.run(c.search);
    d.verified();
    // A selection made beforehand must be replaced, not added to. The last case shows it best:
    // solo.bin is listed there, yet nothing stays selected.
    d.app->files.sel.insert(d.t["solo.bin"]);
    selectCopies(*d.app, c.group, c.keep);
    EXPECT_EQ(d.selected(), c.want) << c.name;
    EXPECT_EQ(d.app->message, c.message) << c.name;
    // Selected copies are shown: their groups open.
    for (const std::string& p : c.want) {
      EXPECT_NE(std::ranges::find(d.app->files.rows, d.t[p]), d.app->files.rows.end()) << c.name << " " << p;
    }
  }
}

// Without the verified flag the call must leave both the earlier selection and the message as they
// were.
TEST(SelectCopies, NothingChangesWithoutAContentCheck) {
  Dups d;
  d.app->files.sel.insert(d.t["solo.bin"]);
  selectCopies(*d.app, 0, keepFirst);
  EXPECT_EQ(d.selected(), std::set<std::string>{"solo.bin"});
  EXPECT_EQ(d.app->message, "");
}

// Walks one fixture through the states that shape the menu, editing the expected list along the
// way; index 1 of it is the entry for keeping this copy.
TEST(DuplicateRowItems, FollowTheCheckAndTheSelection) {
  Dups d;
  App& app = *d.app;
  const std::vector<std::string> every = {"Select Copies in Every Group", ">Keep the First Listed", ">Keep the Newest",
                                          ">Keep the Oldest", ">Keep the Shortest Path"};
  // Names and sizes only: choosing copies first needs the contents read.
  EXPECT_EQ(d.rowItems(), (std::vector<std::string>{"-", "!Keep This Copy, Select the Others",
                                                    "Verify Contents to Choose Copies…"}));
  d.verified();
  app.files.selectOnly(d.t["b/k.bin"]);
  std::vector<std::string> want = {"-", "Keep This Copy, Select the Others"};
  want.insert(want.end(), every.begin(), every.end());
  EXPECT_EQ(d.rowItems(), want);
  // Two selected: keeping "this" copy is ambiguous.
  app.files.sel.insert(d.t["a/k.bin"]);
  app.invalidateSelections();
  want[1] = "!Keep This Copy, Select the Others";
  EXPECT_EQ(d.rowItems(), want);
  // An entry in no group offers only the rules for every group.
  app.files.selectOnly(d.t["solo.bin"]);
  app.invalidateSelections();
  want.erase(want.begin() + 1);
  // Makes sure solo.bin is the current row, so the missing entry comes from its having no group
  // and not from an empty selection.
  ASSERT_EQ(app.current(), d.t["solo.bin"]);
  EXPECT_EQ(d.rowItems(), want);
  // Not in the file list, or a saved scan: nothing.
  app.settings.View = viewMode::tree;
  EXPECT_TRUE(d.rowItems().empty());
  app.settings.View = viewMode::files;
  app.session.source = "/saved.ostrel";
  EXPECT_TRUE(d.rowItems().empty());
  app.session.source.clear();
  setDuplicateMode(app, false);
  EXPECT_TRUE(d.rowItems().empty());
}

TEST(DuplicateRowItems, KeepThisCopySelectsTheOthersOfItsGroup) {
  Dups d;
  App& app = *d.app;
  d.verified();
  app.files.selectOnly(d.t["c/k.bin"]);
  app.invalidateSelections();
  ASSERT_EQ(app.current(), d.t["c/k.bin"]);
  QMenu m;
  duplicateRowItems(app, m);
  QAction* keep = d.item(m, "Keep This Copy, Select the Others");
  ASSERT_NE(keep, nullptr);
  keep->trigger();
  // Triggering only queues the choice, so the selection is still the old one until the App is
  // drained.
  EXPECT_EQ(d.selected(), std::set<std::string>{"c/k.bin"}) << "the choice runs after the menu";
  // The selection grows from one to two here and from two to three below, so neither wait can be
  // met by the state before it.
  ASSERT_TRUE(until(app, [&] { return d.selected().size() == 2; }));
  EXPECT_EQ(d.selected(), (std::set<std::string>{"a/k.bin", "b/k.bin"}));
  // A rule for every group from the submenu.
  QMenu m2;
  duplicateRowItems(app, m2);
  d.item(m2, "Keep the Newest")->trigger();
  ASSERT_TRUE(until(app, [&] { return d.selected().size() == 3; }));
  // The newest copies, bbbbbb/m.txt and c/k.bin, stay; the other three are selected.
  EXPECT_EQ(d.selected(), (std::set<std::string>{"a/deep/m.txt", "a/k.bin", "b/k.bin"}));
}

TEST(DuplicateRowItems, VerifyContentsStartsAContentCheck) {
  Dups d;
  App& app = *d.app;
  QMenu m;
  duplicateRowItems(app, m);
  d.item(m, "Verify Contents to Choose Copies…")->trigger();
  // Waits for the request to take effect, not for its result: the files of this tree exist only in
  // the index.
  ASSERT_TRUE(until(app, [&] { return app.duplicates.verify; }));
  EXPECT_TRUE(app.duplicates.active);
}

TEST(DuplicateMode, AStoppedCheckStaysEmptyUntilTheScopeChanges) {
  Dups d;
  App& app = *d.app;
  refreshDuplicates(app, true);
  ASSERT_TRUE(app.duplicates.busy);
  cancelDuplicates(app);
  // Gives the stopped search time to post its outcome, which the loop then drains. Without this
  // the checks below could pass merely because nothing had arrived yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (app.drain()) {
  }
  // Running the list again in the same scope must not start the search anew.
  app.files.run();
  EXPECT_FALSE(app.duplicates.busy);
  EXPECT_FALSE(app.duplicates.notice.empty());
  EXPECT_TRUE(app.files.rows.empty());
  EXPECT_TRUE(app.duplicates.result.Groups.empty()) << "the stopped search's outcome is dropped";
  // Another scope: a new search, by name and size only.
  app.files.pinScope(d.t["a"]);
  EXPECT_TRUE(app.duplicates.busy);
  EXPECT_FALSE(app.duplicates.verify);
  ASSERT_TRUE(until(app, [&] { return !app.duplicates.busy && app.duplicates.forSnap != nullptr; }));
  EXPECT_FALSE(app.duplicates.verified);
  EXPECT_TRUE(app.duplicates.notice.empty());
  EXPECT_EQ(app.duplicates.scope, d.t["a"]);
}

// Files on disk: a/k, b/k and d/k hold the same bytes, c/k others of the same length.
struct OnDisk : Shown {
  testsupport::TempDir dir;
  std::map<std::string, ID> at;
  OnDisk() {
    testsupport::qtApp();
    for (const char* f : {"a", "b", "c", "d"}) std::filesystem::create_directory(dir.file(f));
    for (const char* f : {"a/k", "b/k", "d/k"}) write(f, "same bytes");
    // Ten bytes, as in the other k files, so name and size match and only reading the contents
    // tells it apart.
    write("c/k", "other text");
    write("solo", "alone");
    auto s = testsupport::scanOf(dir.path(), {{"a/k", 10}, {"b/k", 10}, {"c/k", 10}, {"d/k", 10}, {"solo", 5}});
    // Starts past the root, which is node 0, and cuts the folder's path and one slash: under
    // /tmp/d, the path /tmp/d/a/k becomes a/k.
    for (ID id = 1; id < s->Nodes.size(); ++id) {
      if (!s->Nodes[id].IsDir()) at[s->Path(id).substr(dir.path().size() + 1)] = id;
    }
    app->settings.View = viewMode::files;
    show(s);
    refreshDuplicates(*app, true);
    EXPECT_TRUE(until(*app, [&] { return !app->duplicates.busy && app->duplicates.forSnap != nullptr; }));
  }
  void write(const std::string& f, const std::string& text) { std::ofstream(dir.file(f), std::ios::trunc) << text; }
  // Runs the re-check for the given copies; true when the delete would go on.
  bool recheck(const std::vector<std::string>& remove) {
    std::vector<ID> ids;
    // at() throws on a misspelt path, where [] would quietly insert id 0, the root.
    for (const std::string& r : remove) ids.push_back(at.at(r));
    bool ran = false, failed = false;
    recheckBeforeDelete(*app, ids, [&] { ran = true; });
    // Ends on either outcome: the callback ran, or an error was shown. The error flag is not
    // cleared here, which is why the test with several calls puts its refusal last.
    EXPECT_TRUE(until(*app, [&] { return ran || app->errorMsg; }));
    failed = app->errorMsg;
    return ran && !failed;
  }
};

TEST(RecheckDuplicates, KeepsOneCopyAndReadsThemAgain) {
  OnDisk d;
  App& app = *d.app;
  ASSERT_TRUE(app.duplicates.verified);
  ASSERT_EQ(app.duplicates.result.Groups.size(), 1u) << "c/k differs in content";
  EXPECT_TRUE(d.recheck({"b/k", "d/k"}));
  EXPECT_EQ(app.message, "") << "the checking message goes once the copies agree";
  // Entries in no group are the delete's own business.
  EXPECT_TRUE(d.recheck({"solo", "c/k"}));
  // Every copy of a group selected: refused before anything is read.
  EXPECT_FALSE(d.recheck({"a/k", "b/k", "d/k", "solo"}));
  EXPECT_EQ(app.message,
            "Every copy in duplicate group 1 is selected. Keep at least one (right-click → Keep This Copy, Select the "
            "Others).");
  // Selecting too many copies says nothing about the files, so the results are not marked
  // outdated.
  EXPECT_EQ(app.session.stale, "");
}

TEST(RecheckDuplicates, AChangedCopyStopsTheDeleteAndMarksTheResultsOutdated) {
  OnDisk d;
  App& app = *d.app;
  // Keeps the length at ten bytes, so only reading the contents can reveal the change.
  d.write("d/k", "same bytez");
  // a/k goes too, so b/k is the copy that stays.
  EXPECT_FALSE(d.recheck({"a/k", "d/k"}));
  EXPECT_EQ(app.message, "Not deleted: " + d.dir.file("d/k") + " no longer has the same contents as " +
                             d.dir.file("b/k") + ". Verify contents again before removing copies.");
  EXPECT_EQ(app.session.stale, "Some duplicates changed since they were verified.");
}

}  // namespace
}  // namespace ostrel::desktop
