// The search box as the user sees it: the suggestion panel and Tab completion.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "desktop/ui/browse.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/searchbox.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using testsupport::Window;

struct Box : Window {
  // The keyboard focus is needed because the suggestion panel shows only while the input has it.
  // The result of the wait is dropped on purpose: a window that never gets the focus shows up in
  // the tests' own checks.
  Box() {
    showActive(testsupport::smallScan());
    input()->setFocus();
    (void)QTest::qWaitFor([&] { return input()->hasFocus(); }, 2000);
    settle();
  }
  searchBox& box() { return *win().browse().search; }
  QLineEdit* input() { return box().input(); }
  // The shown rows' accessible labels, top to bottom; empty while no panel shows.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    QFrame* panel = box().suggestionPanel();
    if (panel == nullptr || !panel->isVisible()) return out;
    for (QAbstractButton* b : panel->findChildren<QAbstractButton*>()) {
      if (b->isVisible()) out.push_back(b->accessibleName().toStdString());
    }
    return out;
  }
  // Rows are named by the text they complete to, for example "suggest-type:folder". Null when
  // there is no panel or no such row.
  QAbstractButton* row(const std::string& text) {
    QFrame* panel = box().suggestionPanel();
    return panel == nullptr ? nullptr : panel->findChild<QAbstractButton*>(QString::fromStdString("suggest-" + text));
  }
  // Sends real key presses, which add to what the box already holds: "si" followed by "x" leaves
  // "six".
  void type(const QString& text) {
    QTest::keyClicks(input(), text);
    settle();
  }
  // A search text set from elsewhere, as the box shows it in the next frame.
  void set(const std::string& text, int64_t view) {
    // Bypasses the input and the app's own view switch, so nothing that typing triggers happens
    // here. In the calls below 0 is the Tree view and 2 the Extensions view.
    app->query.search = text;
    app->settings.View = viewMode(view);
    settle();
  }
};

TEST(SearchBox, ThePlaceholderShowsWholeInEveryView) {
  Box w;
  w.win().resize(1280, 800);
  // The Tree view comes twice, so the way back to it from another view is covered too.
  for (viewMode view : {viewMode::tree, viewMode::files, viewMode::ext, viewMode::tree}) {
    w.app->setViewMode(view);
    w.settle();
    w.settle();
    const QLineEdit* in = w.input();
    const QString hint = in->placeholderText();
    ASSERT_TRUE(in->text().isEmpty() && !hint.isEmpty());
    // The input elides its placeholder to its width less a margin of 2 a side.
    EXPECT_GE(in->width() - 4, QFontMetrics(in->font()).horizontalAdvance(hint)) << hint.toStdString();
  }
}

TEST(SearchBox, TypedPrefixShowsItsOperatorsUnderTheBox) {
  Box b;
  b.type("si");
  ASSERT_EQ(b.rows(), std::vector<std::string>{"size:>, size, e.g. size:>1GB or size:100MB..1GB"});
  QFrame* panel = b.box().suggestionPanel();
  // Gives the lower edge of the box in window coordinates, to compare with the panel's own
  // position.
  const QPoint below = b.input()->mapTo(&b.win(), QPoint(0, b.input()->height()));
  EXPECT_GE(panel->y(), below.y()) << "the panel hangs under the box";
  EXPECT_EQ(panel->width(), 360);
  // A letter more that no operator begins with empties the panel.
  b.type("x");
  EXPECT_TRUE(b.rows().empty());
  struct tc {
    const char* typed;
    size_t rows;
  };
  // A one-letter word, a negated value word, a colon, a wildcard or a trailing space offer nothing;
  // value examples are not cut at six.
  for (const tc& c : {tc{"a", 0}, tc{"-si", 1}, tc{"-size:", 0}, tc{"si*", 0}, tc{"ab:c", 0}, tc{"type:", 2},
                      tc{"cat:", 11}, tc{"size: ", 0}, tc{"e", 0}, tc{"mi", 1}, tc{"ex", 1}}) {
    // The box and the query are both emptied, so that each case starts from nothing and not from
    // the text before it.
    b.input()->clear();
    b.app->query.search.clear();
    b.type(c.typed);
    EXPECT_EQ(b.rows().size(), c.rows) << c.typed;
  }
  b.input()->clear();
  b.app->query.search.clear();
  b.type("cat:");
  EXPECT_EQ(b.rows().front(), "cat:videos, Videos");
  EXPECT_EQ(b.rows().back(), "cat:temporary, Logs and temporary files");
}

// Only the last word is replaced, so "report ag" keeps "report ". The result ends in "age:>" with
// the cursor behind it, ready for the value.
TEST(SearchBox, TabCompletesWithTheFirstSuggestion) {
  Box b;
  b.type("report ag");
  QTest::keyClick(b.input(), Qt::Key_Tab);
  b.settle();
  EXPECT_EQ(b.app->query.search, "report age:>");
  EXPECT_EQ(b.input()->text(), "report age:>");
  EXPECT_EQ(b.input()->cursorPosition(), b.input()->text().size());
  EXPECT_TRUE(b.input()->hasFocus()) << "the Tab that completes does not move the focus";
  EXPECT_TRUE(b.rows().empty());
  // Without a suggestion Tab moves the focus as usual and the text stays.
  QTest::keyClick(b.input(), Qt::Key_Tab);
  b.settle();
  EXPECT_EQ(b.app->query.search, "report age:>");
  EXPECT_FALSE(b.input()->hasFocus());
}

// A completion such as "type:file" can already be searched, so it switches to the file list and
// records that the search left the tree. "age:>" still lacks its value and therefore changes
// nothing but the text.
TEST(SearchBox, CompletingAWholeTermLeavesTheTreeAndAPrefixDoesNot) {
  struct tc {
    std::string search, want;
    int64_t view;
    bool left;
  };
  for (const tc& c : {tc{"ag", "age:>", 0, false}, tc{"type:", "type:file", 1, true},
                      tc{"-ty", "type:file", 1, true}, tc{"mod", "modified:<", 0, false}}) {
    Box b;
    // Set and not typed, since typing in the Tree view can itself leave it and would hide what the
    // completion does.
    b.set(c.search, 0);
    ASSERT_FALSE(b.rows().empty()) << c.search;
    QTest::keyClick(b.input(), Qt::Key_Tab);
    b.settle();
    EXPECT_EQ(b.app->query.search, c.want) << c.search;
    EXPECT_EQ(b.app->settings.View, viewMode(c.view)) << c.search;
    EXPECT_EQ(b.app->query.searchLeftTree, c.left) << c.search;
    EXPECT_TRUE(b.input()->hasFocus()) << c.search;
  }
}

// Clicking a row must act like Tab: it replaces the last word only, closes the panel and leaves
// the focus in the input.
TEST(SearchBox, ClickingARowCompletesAndTheExtensionsViewOffersNothing) {
  Box b;
  b.set("docs type:", 1);
  ASSERT_EQ(b.rows().size(), 2u);
  QAbstractButton* folder = b.row("type:folder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->accessibleName(), "type:folder, folders only");
  QTest::mouseClick(folder, Qt::LeftButton);
  b.settle();
  EXPECT_EQ(b.app->query.search, "docs type:folder");
  EXPECT_TRUE(b.input()->hasFocus());
  EXPECT_TRUE(b.rows().empty());
  // The Extensions view filters types; its box has no operators.
  b.app->query.extFilter = "ag";
  // The same text offers age in the other views, so an empty panel here is due to the view alone.
  // Tab must then alter neither the type filter nor the search.
  b.set("ag", 2);
  EXPECT_TRUE(b.rows().empty());
  QTest::keyClick(b.input(), Qt::Key_Tab);
  b.settle();
  EXPECT_EQ(b.app->query.extFilter, "ag");
  EXPECT_EQ(b.app->query.search, "ag");
}

TEST(SearchBox, ThePanelGoesWithTheFocus) {
  Box b;
  b.type("pa");
  ASSERT_EQ(b.rows().size(), 1u);
  b.win().browse().files->setFocus();
  b.settle();
  EXPECT_TRUE(b.rows().empty());
}

// Duplicate mode is still active after the switch to the tree, as the assertion makes sure. Typing
// then has to do two things: change to the file list and end that mode.
TEST(SearchBox, TypingInTheTreeLeavesDuplicateMode) {
  Box b;
  showDuplicates(*b.app, true);
  b.app->setViewMode(viewMode::tree);
  b.settle();
  b.input()->setFocus();
  ASSERT_TRUE(b.app->duplicates.active);
  b.type("log");
  EXPECT_EQ(b.app->settings.View, viewMode::files);
  EXPECT_TRUE(b.app->query.searchLeftTree);
  EXPECT_FALSE(b.app->duplicates.active) << "a search lists entries, not duplicate groups";
}

TEST(QuickFilters, APresetKeepsThePinnedFolderAndIsTickedWhileItIsTheSearch) {
  Box b;
  App& app = *b.app;
  ID a = index::NoID;
  // Begins at 1 because 0 is the root.
  for (ID id = 1; id < app.session.snap->Nodes.size(); ++id) {
    if (app.session.snap->NameView(id) == "a") a = id;
  }
  ASSERT_NE(a, index::NoID);
  app.setViewMode(viewMode::files);
  app.files.pinScope(a);
  // Finds an entry by its exact label and gives null when there is none.
  auto preset = [&](QMenu& m, const char* label) -> QAction* {
    for (QAction* x : m.actions()) {
      if (x->text() == label) return x;
    }
    return nullptr;
  };
  QMenu m;
  presetItems(app, m);
  ASSERT_EQ(m.actions().size(), 11);
  QAction* big = preset(m, "Files Over 100 MB");
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(big->isChecked());
  big->trigger();
  b.settle();
  EXPECT_EQ(app.query.search, "size:>100MiB type:file");
  // Choosing a preset replaces the search text only; the pinned folder must survive it.
  EXPECT_TRUE(app.files.pinned);
  EXPECT_EQ(app.files.scope, a);
  // A second menu is filled because the ticks are set when the entries are made. Only the preset
  // whose text equals the current search is ticked.
  QMenu again;
  presetItems(app, again);
  EXPECT_TRUE(preset(again, "Files Over 100 MB")->isChecked());
  EXPECT_FALSE(preset(again, "Files Over 1 GB")->isChecked());
}

}  // namespace
}  // namespace ostrel::desktop
