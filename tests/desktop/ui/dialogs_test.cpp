/*
 * Drives the dialogs through a real window with key presses and mouse clicks. A test opens a
 * dialog with a command or by writing its state into the app, calls settle() so that the widgets
 * follow the state, finds them by object name and then checks both the widgets and the app's
 * state. The state in app->dlg and the widgets have to agree in both directions, so settle()
 * stands between a change and the check of its effect. A few tests call the functions behind the
 * dialogs directly, for rows, texts and paths that need no clicking.
 */
#include "desktop/ui/dialogs.h"
#include "desktop/ui/browse.h"
#include "desktop/ui/filetables.h"
#include "desktop/ui/treetable.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <set>
#include <string>
#include <vector>

#include "desktop/dialogstate.h"
#include "desktop/format.h"
#include "desktop/ui/theme.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::Window;

// Looks only among the window's direct children, where the dialogs live, so that an equal name
// deeper down cannot match. The result is null when there is no such dialog.
modalDialog* dialog(Window& w, const char* key) {
  return w.win().findChild<modalDialog*>(key, Qt::FindDirectChildrenOnly);
}

// Finds a widget inside one dialog; the same name, such as Cancel, occurs in several. A null name
// matches any object of the type, and a missing dialog gives null as well.
template <typename T = QWidget>
T* part(Window& w, const char* dialogKey, const char* name) {
  modalDialog* d = dialog(w, dialogKey);
  return d == nullptr ? nullptr : d->findChild<T*>(name);
}

QString title(Window& w, const char* key) {
  auto* t = part<QLabel>(w, key, "dialog-title");
  // A missing title gives an empty string, so a comparison fails with a message instead of a
  // crash.
  return t == nullptr ? QString() : t->text();
}

// A closed dialog may still exist as a hidden widget, so being found is not enough.
bool shown(Window& w, const char* key) {
  modalDialog* d = dialog(w, key);
  return d != nullptr && d->isVisible();
}

// Sends real key events, since setText would not emit textEdited and handlers for user input would
// not run.
void type(QLineEdit* e, const QString& text) {
  e->selectAll();
  if (text.isEmpty()) {
    // Typing an empty text sends no key at all and would leave the old text, so the selection is
    // deleted with Backspace.
    QTest::keyClick(e, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(e, text);
  }
}

// A window with a live scan shown and the start-up information in.
struct Shown : Window {
  explicit Shown(const std::function<void(index::Snapshot&)>& edit = {}) {
    ready();
    // Both pointers hold the same snapshot, which is how the session looks without a filter. The
    // tests for the filter rely on this when they compare the two.
    app->session.snap = app->session.baseSnap = testsupport::smallScan(edit);
    app->target = "/r";
    settle();
  }
};

index::ID idOf(const index::Snapshot& s, std::string_view name) {
  // Starts at 1 because ID 0 is the root. The first match in ID order wins, whatever its folder,
  // so the names in a test tree should be unique.
  for (index::ID id = 1; id < s.Nodes.size(); ++id) {
    if (s.NameView(id) == name) return id;
  }
  return index::NoID;
}

// Opening the dialog selects the part of the name that the user most likely wants to replace, so
// typing keeps the extension.
TEST(Dialogs, RenamePreselectsTheNameBeforeItsExtension) {
  struct Case {
    const char* name;
    bool folder;
    const char* selected;
  };
  // Only the last dot of a file name begins the extension, so report.final.pdf selects
  // report.final. A folder has no extension, and a dot at the very start does not count as one. In
  // the last name the accented letter takes two bytes but one character: the selection must be
  // five characters long and not six.
  const Case cases[] = {
      {"report.final.pdf", false, "report.final"}, {"photos.2024", true, "photos.2024"},
      {".gitignore", false, ".gitignore"},         {"README", false, "README"},
      {"na\xC3\xAFve.txt", false, "na\xC3\xAFve"},
  };
  for (const Case& c : cases) {
    Shown w([&](index::Snapshot& s) {
      (void)s.Add(0, c.name, 10, 10, 0, c.folder ? index::FlagDir : 0);
      s.Finalize();
    });
    renameDialog& d = w.app->dlg.rename;
    // Writes the dialog's state directly, with its selected flag still false; the flag checked
    // below must then be set by the dialog itself.
    d = {true, idOf(*w.app->session.snap, c.name), c.name, "", false, ""};
    w.settle();
    auto* input = part<QLineEdit>(w, "rename", "rename-input");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->selectedText().toStdString(), c.selected) << c.name;
    EXPECT_EQ(input->selectionStart(), 0);
    EXPECT_TRUE(d.selected);
    // Later frames leave what the user selected alone.
    input->setSelection(1, 1);
    w.settle();
    EXPECT_EQ(input->selectionLength(), 1);
  }
}

// A failed commit keeps the dialog open with an error text, and only Cancel closes it here. The
// wording of the error is not checked.
TEST(Dialogs, RenameShowsItsErrorAndStaysOpen) {
  Shown w;
  w.app->dlg.rename = {true, idOf(*w.app->session.snap, "one.txt"), "one.txt", "", false, ""};
  w.settle();
  EXPECT_TRUE(shown(w, "rename"));
  EXPECT_EQ(title(w, "rename"), "Rename");
  auto* input = part<QLineEdit>(w, "rename", "rename-input");
  EXPECT_EQ(input->accessibleName(), "New name");
  type(input, "two.txt");
  // The state follows each key, before any settle(), so Return commits what is in the field.
  EXPECT_EQ(w.app->dlg.rename.name, "two.txt");
  QTest::keyClick(input, Qt::Key_Return);
  w.settle();
  EXPECT_TRUE(w.app->dlg.rename.open);
  EXPECT_FALSE(w.app->dlg.rename.err.empty());
  EXPECT_EQ(part<QLabel>(w, "rename", nullptr) != nullptr, true);
  QTest::mouseClick(part<QPushButton>(w, "rename", "Cancel"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(w.app->dlg.rename.open);
  EXPECT_FALSE(shown(w, "rename"));
}

// The two fields differ in strictness: Show only is parsed as a query and an error blocks Apply,
// while Hide takes text that would be an invalid query.
TEST(Dialogs, FilterParsesShowOnlyAndAcceptsAnyHide) {
  Shown w;
  // Fixes the starting value, so that the second box begins unchecked and one click must turn the
  // setting on.
  w.app->settings.FilterMap = false;
  w.app->exec("tools.filter");
  w.settle();
  ASSERT_TRUE(shown(w, "filter"));
  EXPECT_EQ(title(w, "filter"), "Show/Hide Filter");
  auto* include = part<QLineEdit>(w, "filter", "Show only");
  auto* exclude = part<QLineEdit>(w, "filter", "Hide");
  ASSERT_NE(include, nullptr);
  ASSERT_NE(exclude, nullptr);
  EXPECT_EQ(include->placeholderText(), "e.g. ext:log;txt size:>100MB modified:<2024-01-01");
  EXPECT_EQ(include->accessibleName(), "Show only");
  auto* apply = part<QPushButton>(w, "filter", "Apply");
  auto* clear = part<QPushButton>(w, "filter", "Clear Filter");
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_FALSE(clear->isEnabled());  // no filter is active
  // The size is no number, so the query does not parse and Apply has to be disabled.
  type(include, "size:>lots");
  w.settle();
  EXPECT_FALSE(apply->isEnabled());
  bool errorShown = false;
  // The error label is found by its visible text, among all labels of the dialog.
  for (QLabel* l : dialog(w, "filter")->findChildren<QLabel*>()) {
    if (l->isVisible() && l->text().startsWith("invalid size")) errorShown = true;
  }
  EXPECT_TRUE(errorShown);
  type(include, "ext:log");
  // An unclosed quote and open brackets are accepted here, so Apply is enabled again once Show
  // only is valid.
  type(exclude, "\"unbalanced ((");
  w.settle();
  EXPECT_TRUE(apply->isEnabled());
  // findChildren returns the boxes in child order, so the indexes below depend on the order in
  // which the dialog creates them.
  auto boxes = dialog(w, "filter")->findChildren<QCheckBox*>();
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(boxes[0]->text(), "Hide folders that contain no remaining files");
  EXPECT_FALSE(boxes[1]->isChecked());  // from FilterMap
  boxes[1]->click();
  QTest::mouseClick(apply, Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(w.app->dlg.filter.open);
  EXPECT_TRUE(w.app->settings.FilterMap);
}

// Help opens as a second dialog over the filter, which stays open below it and keeps its state.
TEST(Dialogs, SyntaxLinkOpensTheSearchSyntaxOverTheFilter) {
  Shown w;
  w.app->exec("tools.filter");
  w.settle();
  auto* link = part<QPushButton>(w, "filter", "syntax-link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->accessibleName(), "Search syntax");
  EXPECT_EQ(link->toolTip(), "Search Syntax (Help menu)");
  QTest::mouseClick(link, Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.app->dlg.help, helpSyntax);
  EXPECT_TRUE(w.app->dlg.filter.open);
  EXPECT_EQ(title(w, "help"), "Search Syntax");
  // The later modal is on top.
  const auto kids = w.win().children();
  // For widgets with one parent, a later place in the child list means being drawn above the
  // earlier ones.
  EXPECT_GT(kids.indexOf(dialog(w, "help")), kids.indexOf(dialog(w, "filter")));
}

// The query line shows at each moment what the search would run. The test fills the fields, breaks
// one, reopens the dialog and finally empties it all.
TEST(Dialogs, AdvancedSearchBuildsItsQueryAsTyped) {
  Shown w;
  w.app->exec("tools.search");
  w.settle();
  ASSERT_TRUE(shown(w, "search"));
  EXPECT_EQ(title(w, "search"), "Advanced Search");
  for (const char* f : {"Name", "Path contains", "Extensions", "Minimum size", "Maximum size", "Modified on or after",
                        "Modified on or before"}) {
    EXPECT_NE(part<QLineEdit>(w, "search", f), nullptr) << f;
  }
  auto* kind = part<QComboBox>(w, "search", "kind");
  auto* scope = part<QComboBox>(w, "search", "scope");
  auto* query = part<QLabel>(w, "search", "query");
  auto* search = part<QPushButton>(w, "search", "Search");
  EXPECT_EQ(kind->currentText(), "Files");
  EXPECT_EQ(scope->count(), 1);  // at the scan root there is no other location
  EXPECT_EQ(scope->currentText(), "Entire scan");
  EXPECT_EQ(query->text(), "type:file");
  EXPECT_TRUE(search->isEnabled());
  type(part<QLineEdit>(w, "search", "Name"), "report *.pdf");
  type(part<QLineEdit>(w, "search", "Path contains"), "My Docs");
  type(part<QLineEdit>(w, "search", "Extensions"), "pdf; docx");
  type(part<QLineEdit>(w, "search", "Minimum size"), "1 MB");
  w.settle();
  // Each filled field adds one term in a fixed order. The path is quoted because of its space, the
  // extensions lose the blank after the semicolon, and 1 MB is joined into size:>=1MB.
  EXPECT_EQ(query->text(), "report *.pdf path:\"My Docs\" ext:pdf;docx size:>=1MB type:file");
  // An unreadable size disables Search, as a wrong query would otherwise be started.
  type(part<QLineEdit>(w, "search", "Minimum size"), "much");
  w.settle();
  EXPECT_FALSE(search->isEnabled());
  // Texts survive closing and opening again.
  QTest::mouseClick(part<QPushButton>(w, "search", "Cancel"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(shown(w, "search"));
  w.app->exec("tools.search");
  w.settle();
  EXPECT_EQ(part<QLineEdit>(w, "search", "Path contains")->text(), "My Docs");
  // Everything empty, files and folders: nothing to search for.
  for (const char* f : {"Name", "Path contains", "Extensions", "Minimum size"}) {
    type(part<QLineEdit>(w, "search", f), "");
  }
  kind->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so the
  // test emits it to run the dialog's handler.
  emit kind->activated(0);
  w.settle();
  EXPECT_EQ(w.app->dlg.search.kind, "Files and folders");
  EXPECT_EQ(query->text(), "");
  // With all fields empty and no restriction of the kind, the query is empty and there is nothing
  // to run. Choosing folders alone already gives the query type:folder, which is enough.
  EXPECT_FALSE(search->isEnabled());
  kind->setCurrentIndex(2);
  emit kind->activated(2);
  w.settle();
  EXPECT_EQ(query->text(), "type:folder");
  EXPECT_TRUE(search->isEnabled());
  QTest::mouseClick(search, Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(w.app->dlg.search.open);
  EXPECT_EQ(w.app->settings.View, viewMode::files);  // the results show in the file list
}

// A session with a source comes from a saved file and has nothing to rescan. The rescan button is
// then hidden, and Save becomes the primary button in its place.
TEST(Dialogs, SkipListOffersARescanOnlyForALiveScan) {
  for (bool saved : {false, true}) {
    Shown w;
    w.app->settings.Exclusions = std::vector<std::string>{"node_modules", "*.tmp"};
    if (saved) w.app->session.source = "/tmp/home.ostrel";
    w.app->exec("opt.exclusions");
    w.settle();
    ASSERT_TRUE(shown(w, "exclusions"));
    EXPECT_EQ(title(w, "exclusions"), "Skip During Scan");
    auto* text = part<QPlainTextEdit>(w, "exclusions", "excl-text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->accessibleName(), "Patterns to skip");
    EXPECT_EQ(text->height(), 160);
    // Each pattern stands on its own line, so two patterns make two lines without an empty one at
    // the end.
    EXPECT_EQ(text->toPlainText().split('\n').size(), 2);
    EXPECT_EQ(part<QPushButton>(w, "exclusions", "Save and Rescan")->isVisible(), !saved);
    EXPECT_TRUE(part<QPushButton>(w, "exclusions", "Save")->isVisible());
    EXPECT_EQ(part<QPushButton>(w, "exclusions", "Save")->property("primary").toBool(), saved);
  }
}

TEST(Dialogs, SkipListSavesAndSaysSoOnlyWhenItWorked) {
  Shown w;
  w.app->exec("opt.exclusions");
  w.settle();
  auto* text = part<QPlainTextEdit>(w, "exclusions", "excl-text");
  // Semicolons and line breaks both separate patterns. Blanks around a pattern and empty lines are
  // dropped, which leaves three of them.
  text->setPlainText("node_modules; *.tmp\n\n  /var/cache  ");
  QTest::mouseClick(part<QPushButton>(w, "exclusions", "Save"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(w.app->dlg.exclusions.open);
  EXPECT_EQ(w.app->settings.Exclusions, (std::vector<std::string>{"node_modules", "*.tmp", "/var/cache"}));
  // Reads the settings back from the folder, since the message alone does not show that they were
  // written.
  EXPECT_EQ(loadPrefs(w.config.path()).Exclusions, w.app->settings.Exclusions);
  EXPECT_EQ(w.app->message, "Saved. The list applies to the next scan (F5).");
  EXPECT_FALSE(w.app->errorMsg);

  // The configuration folder cannot be made: a file stands in its way.
  testsupport::writeText(w.config.file("blocked"), "x");
  // A folder cannot be created below a regular file, so saving has to fail, whatever rights the
  // user has. The variable holds until the end of the test.
  testsupport::ScopedEnv env("OSTREL_CONFIG_DIR", w.config.file("blocked/inner").c_str());
  w.app->exec("opt.exclusions");
  w.settle();
  QTest::mouseClick(part<QPushButton>(w, "exclusions", "Save and Rescan"), Qt::LeftButton);
  w.settle();
  // Even with the rescan button the failed save has to end up in the status line as an error, not
  // as a success.
  EXPECT_TRUE(w.app->errorMsg);
  EXPECT_TRUE(w.app->message.starts_with("Could not save settings: ")) << w.app->message;
}

// Builds a scan with more errors than listed issues. The total is set after the issues are added,
// so it wins over any count that adding them may have made.
std::shared_ptr<const index::Snapshot> withIssues(uint64_t errors, size_t kept) {
  return testsupport::smallScan([&](index::Snapshot& s) {
    for (size_t i = 0; i < kept; ++i) s.AddIssue("/r/a/item" + std::to_string(i), base::Error("permission denied"));
    s.Errors = errors;
  });
}

TEST(Dialogs, ScanIssuesListsTheKeptIssues) {
  Shown w;
  w.app->session.snap = w.app->session.baseSnap = withIssues(250, 150);
  // 150 issues were added but only the first 100 are kept, while the error total says 250. The
  // sentence has to name both numbers.
  ASSERT_EQ(w.app->session.snap->Issues.size(), 100u);
  w.app->exec("tools.issues");
  w.settle();
  ASSERT_TRUE(shown(w, "issues"));
  EXPECT_EQ(title(w, "issues"), "Scan Issues");
  EXPECT_EQ(issuesSentence(*w.app->session.snap),
            "250 items could not be read. Totals for their folders may be incomplete. Showing the first 100.");
  auto* table = part<QTableWidget>(w, "issues", "issue-table");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount(), 100);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Path");
  // The path column shows the full path as its tooltip, so it can be read even when the cell is
  // too narrow.
  EXPECT_EQ(table->item(3, 0)->toolTip(), "/r/a/item3");
  EXPECT_EQ(table->item(3, 1)->text(), "permission denied");
  QTest::mouseClick(part<QPushButton>(w, "issues", "Copy List"), Qt::LeftButton);
  // Rows are joined with a carriage return and line feed and their columns with a tab. There is no
  // line break after the last row, or the split would give 101 parts.
  const QStringList lines = QGuiApplication::clipboard()->text().split("\r\n");
  ASSERT_EQ(lines.size(), 100);
  EXPECT_EQ(lines[0], "/r/a/item0\tpermission denied");
  EXPECT_EQ(w.app->message, "Copied issues.");
}

// Retry needs a live scan that is not being refreshed, Skip needs only a selected issue, and
// Restart as Root is shown only to a user who is not root yet.
TEST(Dialogs, ScanIssuesButtonsFollowTheSelectionAndTheState) {
  Shown w;
  w.app->session.snap = w.app->session.baseSnap = withIssues(3, 3);
  w.app->exec("tools.issues");
  w.settle();
  auto* retry = part<QPushButton>(w, "issues", "Retry");
  auto* skip = part<QPushButton>(w, "issues", "Skip in Future Scans…");
  auto* restart = part<QPushButton>(w, "issues", "Restart as Root");
  auto* table = part<QTableWidget>(w, "issues", "issue-table");
  EXPECT_EQ(table->currentRow(), 0);  // the first row until another is chosen
  EXPECT_TRUE(retry->isEnabled());
  EXPECT_TRUE(skip->isEnabled());
  EXPECT_TRUE(restart->isVisible());
  table->selectRow(2);
  w.settle();
  EXPECT_EQ(w.app->dlg.issueCursor, 2);
  // A running refresh blocks Retry but not Skip, because the skip list only matters to later
  // scans.
  w.app->session.refreshing = true;
  w.settle();
  EXPECT_FALSE(retry->isEnabled());
  EXPECT_TRUE(skip->isEnabled());
  w.app->session.refreshing = false;
  // Results from a file cannot be retried, even though no refresh is running any more.
  w.app->session.source = "/tmp/x.ostrel";
  w.settle();
  EXPECT_FALSE(retry->isEnabled());
  w.app->dlg.issueCursor = 7;  // outside the kept issues: none selected
  w.settle();
  EXPECT_FALSE(skip->isEnabled());
  EXPECT_TRUE(table->selectedItems().isEmpty());
  w.app->admin = true;
  w.settle();
  EXPECT_FALSE(restart->isVisible());
}

// The path is resolved by its text alone, without asking the disk. The snapshot's root decides
// which separator counts.
TEST(Dialogs, SkipPathsResolveDotDotLexically) {
  const auto posix = testsupport::smallScan();
  // The .. removes a, the doubled slash counts as one and the single dot is dropped, which leaves
  // /r/b/c/d.
  EXPECT_EQ(issueSkipPath(*posix, "/r/a/../b//c/./d"), "/r/b/c/d");
  EXPECT_EQ(issueSkipPath(*posix, "/r/a/.."), "/r");
  EXPECT_EQ(issueSkipPath(*posix, "/r/x\\..\\y"), "/r/x\\..\\y");  // a backslash is a name byte here
  auto win = std::make_shared<index::Snapshot>(index::New("C:\\Data"));
  win->Finalize();
  // Under a root with a drive letter the backslash separates, so a\.. cancels out and the doubled
  // backslash becomes one.
  EXPECT_EQ(issueSkipPath(*win, "C:\\Data\\a\\..\\b\\\\c"), "C:\\Data\\b\\c");
}

// Reading a row that is missing from the map gives an empty string, so the comparison fails
// instead of throwing. The map sorts by label, so the order of the rows has to be checked
// elsewhere.
std::map<std::string, std::string> infoOf(const App& a) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : scanInfoRows(a)) m[k] = v;
  return m;
}

// Covers the rows that a plain scan shows, with their order, and then those that depend on the
// scan's state.
TEST(Dialogs, ScanInformationRows) {
  Shown w;
  App& a = *w.app;
  a.session.snap = a.session.baseSnap = testsupport::smallScan([](index::Snapshot& s) {
    s.Engine = "walk";
    s.Elapsed = std::chrono::milliseconds(1500);
    s.HardLinks = 1234;
    s.SkippedLinks = 2;
    s.Errors = 5;
  });
  w.settle();
  // Collected straight from the rows, since infoOf would lose their order.
  std::vector<std::string> labels;
  for (const auto& [k, v] : scanInfoRows(a)) labels.push_back(k);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Scan root", "Method", "Started", "Duration", "Files / folders", "Logical size",
                                      "Allocated size", "Hard-link names", "Links not followed", "Unreadable items"}));
  auto m = infoOf(a);
  EXPECT_EQ(m["Scan root"], "/r");
  EXPECT_EQ(m["Duration"], "1.50 s");
  EXPECT_EQ(m["Files / folders"], "2 / 1");
  // 3,147,264 bytes are three times 1,048,576 plus 1,536, which rounds to 3.0 MiB. In decimal
  // units, 3,149,824 bytes below give 3.1 MB.
  EXPECT_EQ(m["Logical size"], "3.0 MiB  (3,147,264 bytes)");
  EXPECT_EQ(m["Hard-link names"], "1,234 (counted once)");
  a.settings.Units = "Decimal";
  EXPECT_EQ(infoOf(a)["Allocated size"], "3.1 MB  (3,149,824 bytes)");

  // The rows that appear only when they have something to say.
  a.session.source = "/tmp/home.ostrel";
  a.session.snap = a.session.baseSnap = testsupport::smallScan([](index::Snapshot& s) {
    s.Fallback = "cannot read the volume";
    s.Unresolved = 3;
    s.Exclusions = {"node_modules", "*.tmp"};
    s.Excluded = 1200;
    s.Cancelled = true;
  });
  // Recomputed after the change: the map is a copy and does not follow the session.
  m = infoOf(a);
  EXPECT_EQ(m["Saved scan"], "/tmp/home.ostrel");
  EXPECT_EQ(m["MFT not used"], "cannot read the volume");
  EXPECT_EQ(m["Unresolved records"], "3");
  EXPECT_EQ(m["Excluded entries"], "1,200 (node_modules; *.tmp)");
  EXPECT_EQ(m["Status"], "Stopped before completion - partial results");

  a.exec("tools.info");
  w.settle();
  ASSERT_TRUE(shown(w, "info"));
  EXPECT_EQ(title(w, "info"), "Scan Information");
  // The value's label carries the name of its row as object name, which is how it is found here.
  EXPECT_EQ(part<QLabel>(w, "info", "Excluded entries")->text(), "1,200 (node_modules; *.tmp)");
}

// The row belongs to the drive with the longest mount point that contains the root, compared by
// whole path parts after the path is resolved.
TEST(Dialogs, ScanInformationVolumeOfTheDriveHoldingTheRoot) {
  struct Case {
    const char* root;
    const char* volume;  // "" for no row
  };
  // /mnt/data has 10 GiB with 4 free, so 6 are used. /mnt/data/../other resolves to /mnt/other and
  // falls to the drive at /, and so does /mnt/database, which only shares its first letters with
  // /mnt/data. The network path lies on none of the drives and gets no row.
  const Case cases[] = {
      {"/mnt/data/photos", "6.0 GiB / 4.0 GiB of 10.0 GiB"},
      {"/mnt/data/../other", "1.0 GiB / 1.0 GiB of 2.0 GiB"},  // resolved, not dropped: on "/"
      {"/mnt/database", "1.0 GiB / 1.0 GiB of 2.0 GiB"},
      {"\\\\server\\share\\x", ""},
  };
  for (const Case& c : cases) {
    Shown w;
    App& a = *w.app;
    a.drives = {{"/", "Local disk", "ext4", 2ull << 30, 1ull << 30},
                {"/mnt/data", "Data", "ext4", 10ull << 30, 4ull << 30},
                {"/mnt/empty", "", "ext4", 0, 0}};
    auto s = std::make_shared<index::Snapshot>(index::New(c.root));
    s->Finalize();
    a.session.snap = a.session.baseSnap = s;
    auto m = infoOf(a);
    EXPECT_EQ(m.contains("Volume used / free") ? m["Volume used / free"] : "", c.volume) << c.root;
  }
}

// Goes through three help pages. They share one dialog, and dlg.help holds which page is open,
// with helpNone for closed.
TEST(Dialogs, HelpPagesAndTheirDismissal) {
  Shown w;
  AppVersion = "9.8.7";
  QTest::keyClick(&w.win(), Qt::Key_F1);
  w.settle();
  ASSERT_TRUE(shown(w, "help"));
  EXPECT_EQ(title(w, "help"), "Keyboard Shortcuts");
  // The Copy button exists on every page but shows only where there is a text to copy, as on the
  // command line page.
  EXPECT_FALSE(part<QPushButton>(w, "help", "Copy")->isVisible());
  // Escape is the framework's dismissal: the page goes back to none.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog(w, "help"), Qt::Key_Escape);
  w.settle();
  EXPECT_EQ(w.app->dlg.help, helpNone);
  EXPECT_FALSE(shown(w, "help"));

  w.app->exec("help.cli");
  w.settle();
  EXPECT_EQ(title(w, "help"), "Command Line");
  auto* copy = part<QPushButton>(w, "help", "Copy");
  ASSERT_TRUE(copy->isVisible());
  QTest::mouseClick(copy, Qt::LeftButton);
  // Line feeds become carriage return and line feed on the way to the clipboard, so the expected
  // text is converted the same way.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            QString::fromStdString(CommandLineHelp()).replace("\n", "\r\n").toStdString());
  EXPECT_EQ(w.app->message, "Copied command line reference.");

  w.app->exec("help.about");
  w.settle();
  EXPECT_EQ(title(w, "help"), "About Ostrel");
  const auto about = helpSections(*w.app, helpAbout);
  ASSERT_EQ(about.size(), 1u);
  EXPECT_TRUE(about[0].note.starts_with("Ostrel 9.8.7\n"));
  EXPECT_TRUE(about[0].note.ends_with("Settings are stored in " + w.config.path() + "."));
  QTest::mouseClick(part<QPushButton>(w, "help", "Close"), Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.app->dlg.help, helpNone);
}

// An open dialog is a widget over the whole content area with the panel inside it, so clicks meant
// for the window below land on the overlay.
TEST(Dialogs, TheOverlayTakesTheWindowsInput) {
  Shown w;
  w.app->exec("tools.info");
  w.settle();
  EXPECT_TRUE(w.app->modalUp);
  EXPECT_TRUE(w.app->underModal);
  modalDialog* d = dialog(w, "info");
  // It covers the content below the menu bar.
  EXPECT_EQ(d->geometry().top(), w.menuHeight());
  // QRect's bottom is the last row inside the rectangle, top + height - 1, which is why one is
  // subtracted here.
  EXPECT_EQ(d->geometry().bottom(), w.win().height() - 1);
  EXPECT_EQ(d->panel()->width(), 600);
  // A click beside the panel dismisses the dialog rather than reaching what is below.
  QTest::mouseClick(d, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  w.settle();
  EXPECT_FALSE(w.app->dlg.info);
  w.settle();
  // The flag is checked one settle() after the dialog has closed, when the window has been updated
  // without it.
  EXPECT_FALSE(w.app->underModal);
}

// Builds help pages without a window, from a bare frame and theme, to check the width of the term
// column.
TEST(Dialogs, HelpBodyRowsAndTerms) {
  testsupport::qtApp();
  frame f;
  f.t = baseTheme(false, true);
  const std::vector<helpSection> sections = {
      {"Options", false, {{"-json", "Print a summary"}, {"-x", ""}}, "a note\nof two lines"},
      {"Usage", true, {{"ostrel a\nb", "Open it."}}, ""},
  };
  // The body has no parent widget, so the test owns it and has to delete it.
  std::unique_ptr<QWidget> body(helpBody(f, sections));
  std::vector<QString> texts;
  int termWidth = 0;
  for (QLabel* l : body->findChildren<QLabel*>()) {
    texts.push_back(l->text());
    if (l->text() == "-json") termWidth = l->maximumWidth();
  }
  // The planned width of the column is 52 units of the theme's spacing; short terms do not change
  // it.
  EXPECT_EQ(termWidth, int(52 * f.t.spacing));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "a note\nof two lines"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "ostrel a\nb"), texts.end());
  // A term wider than the planned column widens it for every row of the page,
  // so that it shows to its last character and the descriptions stay aligned.
  const std::vector<helpSection> wide = {
      {"Terms", false, {{"report", "Names"}}, ""},
      {"Fields", false, {{"regex:^IMG_\\d+\\.jpe?g$", "A regular expression"}, {"-x", ""}}, ""},
  };
  std::unique_ptr<QWidget> widened(helpBody(f, wide));
  std::set<int> widths;
  for (QLabel* l : widened->findChildren<QLabel*>()) {
    // Terms are recognised by the fixed-width font; labels in another font are descriptions or
    // notes.
    if (l->font() != QFontDatabase::systemFont(QFontDatabase::FixedFont)) continue;
    widths.insert(l->maximumWidth());
    EXPECT_GE(l->width(), QFontMetrics(l->font()).horizontalAdvance(l->text())) << l->text().toStdString();
  }
  // The set holds a single width only if the terms of both sections got the same one, including
  // the short ones.
  EXPECT_EQ(widths.size(), 1u);
  // Without a spacing in the theme the column falls back to 4 per unit, 4 * 52 = 208, instead of a
  // width of zero.
  f.t.spacing = 0;
  std::unique_ptr<QWidget> narrow(helpBody(f, sections));
  for (QLabel* l : narrow->findChildren<QLabel*>()) {
    if (l->text() == "-json") {
      EXPECT_EQ(l->maximumWidth(), 4 * 52);
    }
  }
}

}  // namespace
}  // namespace ostrel::desktop

#include "../snapshots.h"

namespace ostrel::desktop {
namespace {

// NTFS's own files are removed from the shown tree, yet the information rows still count them,
// because setPreparedBase is told which IDs were hidden.
TEST(Dialogs, ScanInformationCountsHiddenMetadata) {
  Window w;
  w.ready();
  testsupport::builtTree t = testsupport::buildTree(
      "/mnt/vol", {"$MFT", "$Extend/", "$Extend/$Quota", "$Extend/$ObjId", "docs/", "docs/a"}, 0, "NTFS MFT");
  // The IDs are looked up while the tree is complete; afterwards the names are removed and the
  // snapshot is moved away.
  const std::vector<index::ID> meta = {t["$MFT"], t["$Extend"]};
  // A copy and not a reference: Remove takes the hidden entries out of the root's totals, and the
  // test needs the sums from before.
  const index::Node all = t.snap.Nodes[0];
  t.snap.Remove(meta);
  auto s = std::make_shared<index::Snapshot>(std::move(t.snap));
  w.app->setPreparedBase(s, "", meta, true, nullptr);
  (void)QTest::qWaitFor([&] { return w.app->session.snap != nullptr; }, 5000);
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : scanInfoRows(*w.app)) m[k] = v;
  // Counted as before they were hidden, though the views do not show them.
  EXPECT_EQ(m["Files / folders"], count(all.Files) + " / " + count(all.Dirs));
  EXPECT_EQ(m["Logical size"], size(w.app->settings, all.Size) + "  (" + count(all.Size) + " bytes)");
  EXPECT_EQ(m["Allocated size"], size(w.app->settings, all.Allocated) + "  (" + count(all.Allocated) + " bytes)");
  EXPECT_EQ(m["Method"], "NTFS MFT");
}

// The scope box offers the current location only when it differs from the root. A search there
// leaves the file list unpinned, while one over the entire scan pins it to the root.
TEST(Dialogs, AdvancedSearchScopeFollowsTheLocation) {
  Window w;
  w.ready();
  testsupport::builtTree t = testsupport::buildTree("/r", {"a/", "a/f.pdf", "b.pdf"});
  // Taken before the snapshot is moved out of t.
  const index::ID a = t["a"];
  w.app->setPreparedBase(std::make_shared<index::Snapshot>(std::move(t.snap)), "", {}, false, nullptr);
  w.app->navigate(a);
  w.app->exec("tools.search");
  w.settle();
  auto* scope = part<QComboBox>(w, "search", "scope");
  EXPECT_EQ(scope->count(), 2);
  EXPECT_EQ(scope->currentText(), "Current location");
  type(part<QLineEdit>(w, "search", "Extensions"), "pdf");
  w.settle();
  QTest::mouseClick(part<QPushButton>(w, "search", "Search"), Qt::LeftButton);
  w.settle();
  // The scope is not part of the query text; it is kept apart in files.scope.
  EXPECT_EQ(w.app->query.search, "ext:pdf type:file");
  EXPECT_FALSE(w.app->files.pinned);
  EXPECT_EQ(w.app->files.scope, a);
  EXPECT_EQ(w.app->settings.View, viewMode::files);
  // Asked for, or already taken by the file list.
  EXPECT_TRUE(w.app->browse.focusTable ||
              QApplication::focusWidget() == reinterpret_cast<QWidget*>(w.win().browse().files));
  // With the file list pinned elsewhere, the next opening offers the whole scan.
  w.app->files.pinned = true;
  w.app->files.scope = 0;
  w.app->exec("tools.search");
  w.settle();
  EXPECT_EQ(w.app->dlg.search.scope, "Entire scan");
  // The dialog's widgets outlive its closing, so the pointer from the first opening still works.
  // Index 0 is the entire scan.
  scope->setCurrentIndex(0);
  emit scope->activated(0);
  QTest::mouseClick(part<QPushButton>(w, "search", "Search"), Qt::LeftButton);
  w.settle();
  EXPECT_TRUE(w.app->files.pinned);
  EXPECT_EQ(w.app->files.scope, 0u);
}

// Follows a filter from Apply to Clear. The session shows baseSnap itself without an active filter
// and a separate snapshot with one, so comparing the two pointers tells whether a filter is in
// force.
TEST(Dialogs, FilterApplyAndClear) {
  Shown w;
  App& a = *w.app;
  a.exec("tools.filter");
  w.settle();
  // Isolate alone is no filter: nothing to clear.
  dialog(w, "filter")->findChildren<QCheckBox*>()[0]->click();
  QTest::mouseClick(part<QPushButton>(w, "filter", "Apply"), Qt::LeftButton);
  w.settle();
  EXPECT_TRUE(a.session.filter.Isolate);
  // The option is remembered, but without an include or exclude text the filter does not count as
  // active.
  EXPECT_FALSE(a.session.filter.active());
  a.exec("tools.filter");
  w.settle();
  EXPECT_FALSE(part<QPushButton>(w, "filter", "Clear Filter")->isEnabled());
  type(part<QLineEdit>(w, "filter", "Show only"), "ext:txt");
  QTest::mouseClick(part<QPushButton>(w, "filter", "Apply"), Qt::LeftButton);
  w.settle();
  EXPECT_EQ(a.session.filter.Include, "ext:txt");
  (void)QTest::qWaitFor([&] { return !a.session.filterBusy; }, 5000);
  EXPECT_NE(a.session.snap, a.session.baseSnap);  // the shown snapshot is the filtered copy
  EXPECT_TRUE(a.can("tools.clearFilter"));
  a.exec("tools.filter");
  w.settle();
  EXPECT_EQ(part<QLineEdit>(w, "filter", "Show only")->text(), "ext:txt");  // reloaded from the filter
  ASSERT_TRUE(part<QPushButton>(w, "filter", "Clear Filter")->isEnabled());
  QTest::mouseClick(part<QPushButton>(w, "filter", "Clear Filter"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(a.session.filter.active());
  // Clearing goes back to the very same base object at once, with no new snapshot to wait for.
  EXPECT_EQ(a.session.snap, a.session.baseSnap);
  EXPECT_FALSE(a.can("tools.clearFilter"));
  // The menu's Clear Filter does the same.
  a.session.filter.Exclude = "*.txt";
  a.applyFilter();
  (void)QTest::qWaitFor([&] { return !a.session.filterBusy; }, 5000);
  EXPECT_NE(a.session.snap, a.session.baseSnap);
  a.exec("tools.clearFilter");
  EXPECT_FALSE(a.session.filter.active());
  EXPECT_EQ(a.session.snap, a.session.baseSnap);
}

// The rescan must use the root of the shown results and the list that was just saved.
TEST(Dialogs, SaveAndRescanScansTheShownRootAgain) {
  Shown w;
  App& a = *w.app;
  std::string scanned;
  // Stands in for the scanner: it notes the root and the first exclusion and then fails, so
  // nothing on disk is read.
  a.runScan = [&](const base::Cancel&, const std::string& p, scan::Progress*,
                  scan::Options o) -> base::Result<index::Snapshot> {
    scanned = p + " " + (o.Exclude.empty() ? "" : o.Exclude.front());
    return std::unexpected(base::Error("unreadable"));
  };
  // A target that differs from the shown root /r, so that a rescan of the wrong one would be
  // noticed.
  a.target = "/elsewhere";
  a.exec("opt.exclusions");
  w.settle();
  part<QPlainTextEdit>(w, "exclusions", "excl-text")->setPlainText("cache");
  QTest::mouseClick(part<QPushButton>(w, "exclusions", "Save and Rescan"), Qt::LeftButton);
  (void)QTest::qWaitFor([&] { return !scanned.empty() && !a.session.scanning; }, 5000);
  // The space separates root and pattern: /r and the new entry cache both reached the scanner.
  EXPECT_EQ(scanned, "/r cache");
  EXPECT_EQ(a.message, "Scan failed: unreadable");
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

// Keyboard focus must not leave the dialog in either direction, or keys would reach the covered
// window.
TEST(Dialogs, TabStaysInsideTheOpenDialog) {
  Shown w;
  // A widget gets the keyboard focus only in an active window, so activation is asked for and
  // awaited first.
  QApplication::setActiveWindow(&w.win());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.win(), 2000));
  w.app->exec("tools.search");
  w.settle();
  modalDialog* d = dialog(w, "search");
  auto* name = part<QLineEdit>(w, "search", "Name");
  (void)QTest::qWaitFor([&] { return name->hasFocus(); }, 2000);
  ASSERT_TRUE(name->hasFocus());  // the first field takes the focus when the dialog opens
  std::set<QWidget*> visited;
  for (int i = 0; i < 30; ++i) {
    // Two steps forward and one back, thirty times in all, move ten places ahead while testing
    // both directions.
    QTest::keyClick(QApplication::focusWidget(), i % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(d->panel()->isAncestorOf(f)) << f->metaObject()->className();
    visited.insert(f);
  }
  // Staying inside would also hold if the focus never moved, so at least seven different widgets
  // must have had it.
  EXPECT_GE(visited.size(), 7u);
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

// A dialog that goes away hands the keyboard back, so Home or Delete reach the
// table again instead of a hidden button.
TEST(Dialogs, ClosingGivesTheKeyboardBackToTheTable) {
  Shown w;
  QApplication::setActiveWindow(&w.win());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.win(), 2000));
  QWidget* tree = w.win().browse().tree;
  // The table has the focus before the dialog opens, which is what has to be restored after it
  // closes.
  tree->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->hasFocus(); }, 2000));
  for (const bool byEscape : {true, false}) {
    w.app->dlg.rename = {true, idOf(*w.app->session.snap, "one.txt"), "one.txt", "", false, ""};
    w.settle();
    auto* input = part<QLineEdit>(w, "rename", "rename-input");
    // The dialog must really have taken the focus first, or the last check would pass without
    // anything having been given back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 2000));
    if (byEscape) {
      QTest::keyClick(input, Qt::Key_Escape);
    } else {
      QTest::mouseClick(part<QPushButton>(w, "rename", "Cancel"), Qt::LeftButton);
    }
    w.settle();
    ASSERT_FALSE(shown(w, "rename"));
    EXPECT_EQ(QApplication::focusWidget(), tree) << (byEscape ? "Escape" : "Cancel");
  }
}

}  // namespace
}  // namespace ostrel::desktop
