/*
 * Checks how the app moves through a scan: the location, history, selection and tree rows after
 * navigate, back, forward, up and reveal, along with view modes, short names and toolbar buttons.
 * Each test builds a small tree and passes a copy to the app, and ids stay the same in the copy,
 * so the paths in the test's tree still name the app's entries. Tests that read only the App's
 * state need no frame, while those that use widgets call settle() around their clicks and keys.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../snapshots.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/treetable.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::Snapshot;
using testsupport::buildTree;
using testsupport::builtTree;
using testsupport::Window;

// A window showing t's snapshot as a live scan.
void show(Window& w, const builtTree& t) {
  // The app gets a clone under shared ownership, so t stays untouched and remains usable for
  // looking up ids.
  auto s = std::make_shared<Snapshot>(t.snap.Clone());
  w.app->setPreparedBase(s, "", {}, false, nullptr);
}

// Searches the path map backwards. The root has the empty path, which is why the steps below
// expect "" for it; an unknown id gives "?".
std::string nameOf(const builtTree& t, ID id) {
  for (const auto& [path, at] : t.at) {
    if (at == id) return path;
  }
  return "?";
}

// Folders end in a slash here but are looked up without it, as in t["a/b"].
const std::vector<std::string> kTree{"a/", "a/b/", "a/b/f.txt", "a/c/", "d/", "d/e/", "g.txt"};

// Each step acts, then the location, the history position and its length are checked.
struct step {
  const char* act;  // "go X", "back", "forward", "up", "remove X"
  const char* location;
  int64_t pos;
  size_t length;
};

void run(const std::vector<step>& steps, const char* name) {
  auto t = buildTree("/r", kTree);
  Window w;
  show(w, t);
  App& app = *w.app;
  for (const step& s : steps) {
    const std::string act = s.act;
    if (act.starts_with("go ")) {
      app.navigate(t[act.substr(3)]);
    } else if (act == "back") {
      app.back();
    } else if (act == "forward") {
      app.forward();
    } else if (act == "up") {
      app.up();
    } else if (act.starts_with("remove ")) {
      // Edits a clone and swaps it in through replaceBase, which keeps the location and history
      // for the checks below. Removal does not renumber the remaining entries, so t stays valid.
      auto edited = std::make_shared<Snapshot>(app.session.baseSnap->Clone());
      const std::vector<ID> gone{t[act.substr(7)]};
      edited->Remove(gone);
      app.replaceBase(edited);
    }
    EXPECT_EQ(nameOf(t, app.browse.location), s.location) << name << ": " << act;
    EXPECT_EQ(app.browse.histPos, s.pos) << name << ": " << act;
    EXPECT_EQ(app.browse.history.size(), s.length) << name << ": " << act;
    EXPECT_EQ(app.canBack(), s.pos > 0) << name << ": " << act;
    // The position counts from 0. At position 1 of 3 entries, 1 + 1 < 3 holds and forward is
    // possible; at position 2 it is not.
    EXPECT_EQ(app.canForward(), size_t(s.pos) + 1 < s.length) << name << ": " << act;
    EXPECT_EQ(app.canUp(), app.browse.location != 0) << name << ": " << act;
    ASSERT_FALSE(app.tree.rows.empty());
    // The first row of the tree is the location itself, not its first child.
    EXPECT_EQ(app.tree.rows[0].id, app.browse.location) << name << ": " << act;
  }
}

TEST(Navigation, Sequences) {
  // The history starts with the root alone, so the first move gives position 1 and length 2. "go
  // d" at position 1 of 3 drops the entry behind it and appends its own, so the length is 3 again.
  // "up" is a move like any other and adds an entry.
  run({{"go a", "a", 1, 2},
       {"go a/b/f.txt", "a/b", 2, 3},  // a file: its folder
       {"go a/b", "a/b", 2, 3},        // already there: no entry
       {"back", "a", 1, 3},
       {"back", "", 0, 3},
       {"back", "", 0, 3},
       {"forward", "a", 1, 3},
       {"go d", "d", 2, 3},  // the forward entry is dropped
       {"forward", "d", 2, 3},
       {"up", "", 3, 4}},
      "moves");
  // A removed folder keeps its place in the history, so the length stays 4. Going back from
  // position 3 skips position 2 and lands on 1.
  run({{"go a", "a", 1, 2},
       {"go a/b", "a/b", 2, 3},
       {"go d", "d", 3, 4},
       {"remove a/b", "d", 3, 4},
       {"back", "a", 1, 4},  // the detached entry is passed over
       {"forward", "d", 3, 4}},
      "a removed entry");
  // Removing "a" also takes "a/b", the current location. The position stays at 2 but now shows the
  // root, so back skips "a" to reach 0 and forward skips it again to return to 2.
  run({{"go a", "a", 1, 2},
       {"go a/b", "a/b", 2, 3},
       {"remove a", "", 2, 3},  // the location moves to the nearest survivor
       {"back", "", 0, 3},
       {"forward", "", 2, 3}},
      "every older entry removed");
}

TEST(Navigation, UpSelectsTheFolderLeft) {
  auto t = buildTree("/r", kTree);
  Window w;
  show(w, t);
  App& app = *w.app;
  app.navigate(t["d"]);
  app.up();
  EXPECT_EQ(app.browse.location, 0u);
  EXPECT_EQ(std::vector<ID>(app.selected().begin(), app.selected().end()), std::vector<ID>{t["d"]});
  EXPECT_EQ(app.current(), t["d"]);
  app.up();  // at the root: nothing
  // The entries are the root, "d" and the root again; the second up() added none.
  EXPECT_EQ(app.browse.history.size(), 3u);
}

TEST(Navigation, InvalidTargetsDoNothing) {
  auto t = buildTree("/r", kTree);
  Window w;
  App& app = *w.app;
  app.navigate(0);  // nothing shown
  app.back();
  EXPECT_FALSE(app.canBack() || app.canForward() || app.canUp());
  show(w, t);
  // The ids are the reserved one, the first past the last node, and one further out.
  for (ID id : {index::NoID, ID(t.snap.Nodes.size()), ID(t.snap.Nodes.size() + 7)}) app.navigate(id);
  EXPECT_EQ(app.browse.history.size(), 1u);
}

TEST(Navigation, RevealKeepsTheLocationWhenTheEntryIsBelowIt) {
  auto t = buildTree("/r", kTree);
  Window w;
  show(w, t);
  App& app = *w.app;
  // Starts in the file list, so that reveal has to switch to the tree to show the entry.
  app.settings.View = viewMode::files;
  app.navigate(t["a"]);
  app.reveal(t["a/b/f.txt"]);
  EXPECT_EQ(app.browse.location, t["a"]);
  EXPECT_EQ(app.settings.View, viewMode::tree);
  EXPECT_EQ(std::vector<ID>(app.selected().begin(), app.selected().end()), std::vector<ID>{t["a/b/f.txt"]});
  // The folder between the location and the entry must be open, or the entry would have no row.
  EXPECT_TRUE(app.tree.open[t["a/b"]]);
  app.reveal(t["d/e"]);  // elsewhere: from the root, with a history entry
  EXPECT_EQ(app.browse.location, 0u);
  EXPECT_EQ(app.browse.history.back(), 0u);
  EXPECT_EQ(app.current(), t["d/e"]);
  EXPECT_FALSE(app.errorMsg);
}

TEST(Navigation, RevealOfAnEntryNotShownFails) {
  auto t = buildTree("/r", kTree);
  Window w;
  App& app = *w.app;
  auto edited = std::make_shared<Snapshot>(t.snap.Clone());
  const std::vector<ID> gone{t["d"]};
  edited->Remove(gone);
  app.setPreparedBase(edited, "", {}, false, nullptr);
  // "d/e" was not removed itself, but its parent was. The tree has 8 nodes with the root, so 99 is
  // out of range.
  for (ID id : {t["d/e"], index::NoID, ID(99)}) {
    // Clears the error of the previous id, so each one has to raise its own.
    app.clearError();
    app.reveal(id);
    EXPECT_TRUE(app.errorMsg);
    EXPECT_EQ(app.message, "This entry is hidden by the current filter or no longer exists.");
  }
}

TEST(Navigation, SetViewMode) {
  auto t = buildTree("/r", kTree);
  Window w;
  show(w, t);
  App& app = *w.app;
  // Both values are the opposite of what a real switch leaves behind, so a call that should change
  // nothing would be noticed.
  app.browse.focusTable = false;
  app.query.searchLeftTree = true;
  app.setViewMode(viewMode::tree);  // already on screen
  EXPECT_FALSE(app.browse.focusTable);
  EXPECT_TRUE(app.query.searchLeftTree);
  app.setViewMode(viewMode::ext);
  EXPECT_EQ(app.settings.View, viewMode::ext);
  EXPECT_TRUE(app.browse.focusTable);
  EXPECT_FALSE(app.query.searchLeftTree);
}

TEST(Navigation, ShortNames) {
  struct Case {
    const char* root;
    const char* name;
  };
  // The name is the part after the last separator, but a root that ends in a separator or in "/."
  // is kept whole. A backslash separates only in Windows paths: "/data/a\b" gives "a\b", while
  // "\\srv\share" gives "share".
  const Case cases[] = {
      {"C:\\", "C:\\"},          {"D:\\Projects", "Projects"},     {"D:\\Projects\\", "D:\\Projects\\"},
      {"/", "/"},                {"/home/ana", "ana"},             {"/home/ana/", "/home/ana/"},
      {"/data/a\\b", "a\\b"},    {"D:/x/y", "y"},                  {"\\\\srv\\share", "share"},
      {"/srv/.", "/srv/."},      {"abc", "abc"},
  };
  for (const Case& c : cases) {
    Window w;
    show(w, buildTree(c.root, {"child"}));
    EXPECT_EQ(w.app->shortName(0), c.name) << c.root;
    EXPECT_EQ(w.app->shortName(1), "child") << c.root;
  }
}

TEST(Navigation, ToolbarButtonsFollowTheHistory) {
  auto t = buildTree("/r", kTree);
  Window w;
  show(w, t);
  w.settle();
  auto* back = static_cast<QAbstractButton*>(w.win().widget("back"));
  auto* up = static_cast<QAbstractButton*>(w.win().widget("up"));
  EXPECT_FALSE(back->isEnabled());
  w.app->navigate(t["a"]);
  w.settle();
  EXPECT_TRUE(back->isEnabled());
  EXPECT_TRUE(up->isEnabled());
  // A disabled button ignores clicks, so the frame above has to enable it first.
  QTest::mouseClick(back, Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.app->browse.location, 0u);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_FALSE(up->isEnabled());
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

// Shift and an arrow after a revealed entry extend from that entry, not from
// the row the keyboard last selected.
TEST(Navigation, ShiftArrowExtendsFromTheRevealedEntry) {
  auto t = buildTree("/r", kTree);
  Window w;
  show(w, t);
  App& app = *w.app;
  QWidget* tree = w.win().browse().tree;
  // Puts the keyboard's own position on the first row, far from the entry revealed next.
  QTest::keyClick(tree, Qt::Key_Home);
  w.settle();
  ASSERT_EQ(app.current(), 0u);
  app.reveal(t["a/b/f.txt"]);
  w.settle();
  int64_t at = -1;
  for (size_t i = 0; i < app.tree.rows.size(); ++i) {
    if (app.tree.rows[i].id == t["a/b/f.txt"]) at = int64_t(i);
  }
  // The row above is read below, so the entry must have been found and must not be near the top.
  ASSERT_GT(at, 1);
  // The row above is "a/b", since f.txt is its only child. Extending from the Home row would
  // select a different range.
  QTest::keyClick(tree, Qt::Key_Up, Qt::ShiftModifier);
  w.settle();
  std::vector<ID> got(app.selected().begin(), app.selected().end());
  // Sorted on both sides because the order of the selection does not matter here.
  std::sort(got.begin(), got.end());
  std::vector<ID> want{app.tree.rows[size_t(at) - 1].id, t["a/b/f.txt"]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostrel::desktop
