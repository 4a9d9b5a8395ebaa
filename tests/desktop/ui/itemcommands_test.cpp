// The commands on selected entries: what reaches the shell and the clipboard,
// and what the status line says.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "../scans.h"
#include "desktop/ui/itemcommands.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using testsupport::entry;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::Window;
namespace fs = std::filesystem;

// Sorting by name gives the rows an order the tests can predict, whatever the sizes of the
// entries.
prefs byName() {
  prefs p = defaultPrefs();
  p.TreeSort = {"Name", false};
  return p;
}

// A scan of a real folder whose entries exist on disk, shown in the tree with
// every folder open; the shell's work is recorded instead of done.
struct Items : Window {
  TempDir dir;
  std::shared_ptr<index::Snapshot> snap;
  std::vector<std::string> opened, properties;  // "file:<path>" or "folder:<path>" in order
  // The reveal hook runs in a background task while the test reads the list, so both sides take
  // this lock.
  std::mutex revealLock;
  std::vector<std::vector<std::string>> revealed;  // filled by the reveal task
  // Set this before the command that starts the task, which reads it.
  base::Status revealResult;

  explicit Items(const std::vector<entry>& entries, const prefs& p = byName()) : Window(p) {
    for (const entry& e : entries) {
      // A trailing slash marks a folder. A file's parent folders are created on the way, so they
      // need no entry of their own on disk.
      if (e.path.ends_with('/')) {
        fs::create_directories(dir.file(e.path));
      } else {
        fs::create_directories(fs::path(dir.file(e.path)).parent_path());
        // The content is a placeholder: sizes in the snapshot come from the entries and not from
        // the disk.
        testsupport::writeText(dir.file(e.path), "x");
      }
    }
    snap = testsupport::scanOf(dir.path(), entries);
    ready();
    app->setPreparedBase(snap, "", {}, false, nullptr);
    // The path is expected as the second of two arguments.
    app->startProgram = [this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      EXPECT_EQ(program, "xdg-open");
      EXPECT_EQ(args.size(), 2u);
      // EXPECT_EQ does not stop the function, so the size is tested again before args[1] is read.
      if (args.size() == 2) opened.push_back("file:" + args[1]);
      return {};
    };
    app->openFolder = [this](const std::string& path) -> base::Status {
      opened.push_back("folder:" + path);
      return {};
    };
    app->showProperties = [this](std::span<const std::string> paths) -> base::Status {
      properties.assign(paths.begin(), paths.end());
      return {};
    };
    app->revealItems = [this](std::span<const std::string> paths) -> base::Status {
      std::lock_guard lock(revealLock);
      revealed.emplace_back(paths.begin(), paths.end());
      return revealResult;
    };
    // Node IDs are indexes into the table, so counting up visits each node. The rows are rebuilt
    // once, after all folders are marked open.
    for (ID id = 0; id < snap->Nodes.size(); ++id) {
      if (snap->Nodes[id].IsDir()) app->tree.open[id] = true;
    }
    app->tree.rebuild();
    settle();
  }
  ID at(std::string_view path) const { return testsupport::idOf(*snap, path); }
  // The empty path stands for the scanned folder itself, here as in select().
  std::string path(std::string_view rel) const { return rel.empty() ? dir.path() : dir.file(std::string(rel)); }
  // Replaces the selection. The last path also becomes the cursor row, or -1 when there is none.
  // The order given has no other effect: commands work in the order of the rows, as the test with
  // control characters shows by selecting "x" before "l" and getting "l" first. Since the
  // selection is edited directly, the cached one has to be invalidated.
  void select(const std::vector<std::string>& paths) {
    app->tree.sel.clear();
    for (const std::string& p : paths) app->tree.sel.insert(at(p));
    app->tree.cursor = paths.empty() ? -1 : app->tree.indexOf(at(paths.back()));
    app->invalidateSelections();
  }
  // Hands out a copy made under the lock, so the caller can inspect it while the task is still
  // running.
  std::vector<std::vector<std::string>> reveals() {
    std::lock_guard lock(revealLock);
    return revealed;
  }
};

// Returns the raw bytes of one clipboard format. The length is kept, so zero bytes inside survive;
// an absent format gives an empty string.
std::string clip(const char* format) {
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  return m != nullptr ? m->data(format).toStdString() : std::string();
}

// Numbers are padded to two digits so that the order by name is the order by number; "f10" would
// otherwise sort before "f2".
std::vector<entry> files(int n) {
  std::vector<entry> out;
  for (int i = 1; i <= n; ++i) out.push_back({fmt::format("f{:02}", i), uint64_t(i)});
  return out;
}

TEST(ItemCommands, OpenTakesAtMostTenAndOpensInSelectionOrder) {
  struct Case {
    int selected;
    const char* message;  // "" when they open
  };
  // Eleven is the first count refused and ten the last one accepted. One of them is the folder, so
  // the files number ten and nine.
  const Case cases[] = {{11, "Select at most 10 items to open at once."}, {10, ""}};
  for (const Case& c : cases) {
    std::vector<entry> entries = files(c.selected - 1);
    entries.push_back({"d/"});  // a folder among them opens in the file manager
    Items w(entries);
    std::vector<std::string> sel, want;
    // Entries write folders with a trailing slash, while lookups take the path without it.
    for (const entry& e : entries) sel.push_back(e.path.ends_with('/') ? e.path.substr(0, e.path.size() - 1) : e.path);
    w.select(sel);
    w.app->exec("item.open");
    // An empty message marks the case that opens. The refused case must have opened nothing, not
    // even the first ten.
    if (*c.message != 0) {
      EXPECT_EQ(w.app->message, c.message);
      EXPECT_TRUE(w.app->errorMsg);
      EXPECT_TRUE(w.opened.empty());
      continue;
    }
    // The tree lists by name: the folder "d" before the files.
    want.push_back("folder:" + w.path("d"));
    for (int i = 1; i < c.selected; ++i) want.push_back("file:" + w.path(fmt::format("f{:02}", i)));
    EXPECT_EQ(w.opened, want);
    EXPECT_FALSE(w.app->errorMsg) << w.app->message;
  }
}

TEST(ItemCommands, NothingOpensWhenOneEntryIsGoneOrTheHandlerFails) {
  Items w({{"a"}, {"b"}, {"c"}});
  // Deleted after the scan, so the snapshot still lists it.
  fs::remove(w.path("c"));
  w.select({"a", "b", "c"});
  w.app->exec("item.open");
  // "a" and "b" exist and come first, yet neither was opened: the whole selection is checked
  // before anything is started.
  EXPECT_TRUE(w.opened.empty());
  EXPECT_EQ(w.app->message, w.path("c") + " no longer exists. Rescan (F5) to refresh the results");
  EXPECT_TRUE(w.app->errorMsg);

  // Records the attempt before failing, so the number of attempts can be counted.
  w.app->startProgram = [&](const std::string&, const std::vector<std::string>& args) -> base::Status {
    w.opened.push_back(args.back());
    return base::fail("no handler");
  };
  w.select({"a", "b"});
  w.app->exec("item.open");
  EXPECT_EQ(w.opened, std::vector<std::string>{w.path("a")});  // the rest is not tried
  // The message names the path; the handler's own text, "no handler", does not appear.
  EXPECT_EQ(w.app->message, "Could not open " + w.path("a") + ".");
}

TEST(ItemCommands, RevealCountsFoldersByThePathStyle) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    int refused;  // the count in the refusal; 0 when it reveals
  };
  std::vector<std::string> nine, eight;
  // Nine files in nine folders, one more than the limit. The second list also has nine files, but
  // its last one shares "/r/d0", which leaves eight folders.
  for (int i = 0; i < 9; ++i) nine.push_back(fmt::format("/r/d{}/f", i));
  eight.assign(nine.begin(), nine.begin() + 8);
  eight.push_back("/r/d0/g");  // a ninth file in a folder already counted
  std::vector<std::string> posixCase(nine.begin(), nine.begin() + 8), windowsCase;
  // "/r/D0" and "/r/d0" are two folders in a POSIX path, so this makes nine. The Windows list
  // differs from its first folder in the case of the drive, "r" and "d0", and still counts eight.
  posixCase.push_back("/r/D0/f");
  for (int i = 0; i < 8; ++i) windowsCase.push_back(fmt::format("C:\\r\\d{}\\f", i));
  windowsCase.push_back("c:\\R\\D0\\g");
  const Case cases[] = {
      {"nine folders", nine, 9},
      {"eight folders", eight, 0},
      {"POSIX names differ in letter case", posixCase, 9},
      {"Windows names differ in letter case", windowsCase, 0},
  };
  for (const Case& c : cases) {
    Items w({{"x"}});
    // Called directly with invented paths, so that both path styles can be tried on one platform.
    // The style is taken from the paths themselves.
    revealPaths(*w.app, c.paths);
    if (c.refused != 0) {
      EXPECT_EQ(w.app->message, fmt::format("The selection is spread over {} folders. Select items in at most 8 "
                                            "folders to show them in the file manager.",
                                            c.refused))
          << c.name;
      EXPECT_TRUE(w.app->errorMsg) << c.name;
      // Gives a task started by mistake the chance to run before the list is found empty.
      w.settle();
      EXPECT_TRUE(w.reveals().empty()) << c.name;
      continue;
    }
    // This message is set at once, before the task has done its work.
    EXPECT_EQ(w.app->message, "Opening in the file manager…") << c.name;
    EXPECT_TRUE(w.wait([&] { return !w.reveals().empty(); })) << c.name;
    EXPECT_EQ(w.reveals(), std::vector<std::vector<std::string>>{c.paths}) << c.name;
  }
}

TEST(ItemCommands, AFailedRevealIsPostedBack) {
  Items w({{"x"}});
  w.revealResult = base::fail("the file manager could not open /r");
  w.select({"x"});
  w.app->exec("item.explorer");
  EXPECT_EQ(w.app->message, "Opening in the file manager…");
  // The failure arrives later from the task and must replace the message above.
  EXPECT_TRUE(w.wait([&] { return w.app->errorMsg; }));
  EXPECT_EQ(w.app->message, "the file manager could not open /r");
}

// A folder and a file inside it: what takes the top-level entries only.
TEST(ItemCommands, AFolderAndAFileInsideIt) {
  Items w({{"a/"}, {"a/f"}});
  const std::string a = w.path("a"), f = w.path("a/f");
  const std::string folderUri = "file://" + a;
  w.select({"a", "a/f"});
  w.app->exec("item.explorer");
  ASSERT_TRUE(w.wait([&] { return !w.reveals().empty(); }));
  // The file goes with its folder, so only the folder is shown, and copied or cut below.
  EXPECT_EQ(w.reveals().front(), std::vector<std::string>{a});
  for (const char* id : {"edit.copy", "edit.cut"}) {
    w.app->exec(id);
    // Every line of a URI list ends with CR LF, the last one included.
    EXPECT_EQ(clip("text/uri-list"), folderUri + "\r\n") << id;
  }
  w.app->exec("item.properties");
  // Properties and opening are different: they act on both entries, because neither implies the
  // other.
  EXPECT_EQ(w.properties, (std::vector<std::string>{a, f}));
  w.app->exec("item.open");
  EXPECT_EQ(w.opened, (std::vector<std::string>{"folder:" + a, "file:" + f}));
}

TEST(ItemCommands, PropertiesReportTheShellsError) {
  Items w({{"x"}});
  w.app->showProperties = [](std::span<const std::string>) -> base::Status {
    // The text from the shell must reach the status line unchanged.
    return base::fail("Properties are unavailable for /x");
  };
  w.select({"x"});
  w.app->exec("item.properties");
  EXPECT_EQ(w.app->message, "Properties are unavailable for /x");
  EXPECT_TRUE(w.app->errorMsg);
}

TEST(ItemCommands, CutAndCopyPutFilesOnTheClipboardForFileManagers) {
  struct Case {
    const char* id;
    std::vector<std::string> sel;
    std::string verb, kde, effect, message;
    bool stale;
  };
  // The effect is a value of four bytes with zeros in it. It is built with an explicit length,
  // because a plain literal would end at the first zero.
  const Case cases[] = {
      {"edit.cut", {"a", "b c.txt", "ü%"}, "cut", "1", std::string("\2\0\0\0", 4),
       "Cut 3 items to the clipboard. Paste in the file manager.", true},
      {"edit.copy", {"b c.txt"}, "copy", "0", std::string("\1\0\0\0", 4),
       "Copied 1 item to the clipboard. Paste in the file manager.", false},
  };
  for (const Case& c : cases) {
    Items w({{"a/"}, {"b c.txt"}, {"ü%"}});
    // Keeps data from the previous case from satisfying the checks.
    QGuiApplication::clipboard()->clear();
    w.select(c.sel);
    w.app->exec(c.id);
    // The dir's own name is plain letters, digits and "-"; only the names need encoding.
    std::string uris, gnome = c.verb, plain;
    // The three texts are joined differently: each URI in the list is followed by CR LF, the GNOME
    // format starts with the verb and puts a line feed before each URI, and the plain text has CR
    // LF between paths but none at the end.
    for (const std::string& s : c.sel) {
      // Encoding works on UTF-8 bytes: "ü" becomes %C3%BC, "%" becomes %25 and a space %20. The
      // plain text below keeps the names as they are.
      const std::string encoded = s == "a" ? "a" : s == "b c.txt" ? "b%20c.txt" : "%C3%BC%25";
      const std::string uri = "file://" + w.dir.path() + "/" + encoded;
      uris += uri + "\r\n";
      gnome += "\n" + uri;
      plain += (plain.empty() ? "" : "\r\n") + w.path(s);
    }
    EXPECT_EQ(clip("text/uri-list"), uris) << c.id;
    EXPECT_EQ(clip("x-special/gnome-copied-files"), gnome) << c.id;
    EXPECT_EQ(clip("application/x-kde-cutselection"), c.kde) << c.id;
    EXPECT_EQ(clip("Preferred DropEffect"), c.effect) << c.id;
    EXPECT_EQ(clip("text/plain"), plain) << c.id;
    EXPECT_EQ(w.app->message, c.message) << c.id;
    EXPECT_FALSE(w.app->errorMsg) << c.id;
    // A cut makes the results stale already, since a later paste moves the files without the
    // window learning of it. A copy changes nothing in the scan.
    EXPECT_EQ(w.app->session.stale,
              c.stale ? "Items were cut to the clipboard; pasting them elsewhere moves them. Rescan (F5) afterwards."
                      : "")
        << c.id;
  }
}

TEST(ItemCommands, ACutThatFailsTheCheckLeavesTheClipboardAndTheStaleText) {
  Items w({{"a"}, {"b"}});
  QGuiApplication::clipboard()->setText("before");
  // Removed after the scan, so the check before the cut is what finds it missing.
  fs::remove(w.path("b"));
  w.select({"a", "b"});
  w.app->exec("edit.cut");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
  EXPECT_TRUE(w.app->errorMsg);
  // The stale text comes from the failed check and not from the cut, which did not take place.
  EXPECT_EQ(w.app->session.stale, "Some scanned entries no longer exist on disk.");
}

TEST(ItemCommands, TextCopies) {
  struct Case {
    const char* id;
    std::vector<std::string> sel;
    bool allocated;
    std::function<std::string(const Items&)> text;
    const char* message;
  };
  // The root's row sums its contents: 5000 + 1000 bytes, and 8192 + 4096 allocated. Its name
  // column holds the full path. File rows leave the Files and Folders columns empty, while a
  // folder without subfolders writes 0. Modified is empty because the entries have no time. Rows
  // are separated by CR LF with none after the last.
  const Case cases[] = {
      {"edit.copyRows", {"one.txt"}, false,
       [](const Items& w) {
         return "Name\tPath\tSize\tAllocated\tFiles\tFolders\tModified\r\none.txt\t" + w.path("one.txt") +
                "\t1000\t4096\t\t\t";
       },
       "Copied 1 row."},
      {"edit.copyRows", {"", "d"}, false,
       [](const Items& w) {
         return "Name\tPath\tSize\tAllocated\tFiles\tFolders\tModified\r\n" + w.path("") + "\t" + w.path("") +
                "\t6000\t12288\t2\t1\t\r\nd\t" + w.path("d") + "\t5000\t8192\t1\t0\t";
       },
       "Copied 2 rows."},
      {"edit.copySize", {"d/two.bin", "one.txt"}, true, [](const Items&) { return std::string("8192\r\n4096"); },
       "Copied sizes in bytes."},
      {"edit.copySize", {"one.txt"}, false, [](const Items&) { return std::string("1000"); },
       "Copied sizes in bytes."},
      {"edit.copyName", {"", "d/two.bin"}, false, [](const Items& w) { return w.path("") + "\r\ntwo.bin"; },
       "Copied 2 names."},
      {"edit.copyPath", {"d/two.bin"}, false, [](const Items& w) { return w.path("d/two.bin"); },
       "Copied 1 path."},
  };
  for (const Case& c : cases) {
    Items w({{"d/"}, {"d/two.bin", 5000, 0, 0, 8192}, {"one.txt", 1000}});
    // Decides which size edit.copySize writes: 8192 for "two.bin" when allocated, where the
    // logical size would be 5000.
    w.app->settings.Metric = c.allocated ? sizeMetric::allocated : sizeMetric::logical;
    w.select(c.sel);
    w.app->exec(c.id);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.text(w)) << c.id;
    EXPECT_EQ(w.app->message, c.message) << c.id;
  }
}

// A tab or line break in a name must not split its field or its line.
TEST(ItemCommands, ControlCharactersInNamesKeepTheRowsWhole) {
  const std::string tab = "x\ty", lf = "l\nm\x7F";
  // Each control character appears as its visible Unicode symbol: tab 0x09 as U+2409 and line feed
  // 0x0A as U+240A, both 0x2400 higher. Delete, 0x7F, does not follow that sum and has U+2421.
  const std::string tabShown = "x\u2409y", lfShown = "l\u240Am\u2421";
  Items w({{tab}, {lf}});
  w.select({tab, lf});
  struct Case {
    const char* id;
    std::string text;
  };
  const std::string dir = w.dir.path();
  // The selection names the tab entry first, but the rows are sorted by name, so "l" comes before
  // "x" in each text.
  const Case cases[] = {
      {"edit.copyName", lfShown + "\r\n" + tabShown},
      {"edit.copyPath", dir + "/" + lfShown + "\r\n" + dir + "/" + tabShown},
      {"edit.copyRows", "Name\tPath\tSize\tAllocated\tFiles\tFolders\tModified\r\n" + lfShown + "\t" + dir + "/" +
                            lfShown + "\t0\t0\t\t\t\r\n" + tabShown + "\t" + dir + "/" + tabShown + "\t0\t0\t\t\t"},
      {"edit.copy", dir + "/" + lfShown + "\r\n" + dir + "/" + tabShown},
  };
  for (const Case& c : cases) {
    w.app->exec(c.id);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.text) << c.id;
  }
  // Reads what the last case, edit.copy, left on the clipboard, so that case has to stay last.
  // URIs must still lead to the real files, so they encode the original bytes and not the visible
  // symbols.
  EXPECT_EQ(clip("text/uri-list"), "file://" + dir + "/l%0Am%7F\r\nfile://" + dir + "/x%09y\r\n");
}

TEST(ItemCommands, SetMetricRerunsTheViewOnScreenOnlyOnAChange) {
  Items w({{"d/"}, {"d/two.bin", 5000}, {"one.txt", 1000}});
  App& a = *w.app;
  a.setViewMode(viewMode::files);
  // The list must be finished for the current snapshot; a run still in progress could change the
  // counters compared below.
  ASSERT_TRUE(w.wait([&] { return !a.files.busy && a.files.result.snap == a.session.snap.get(); }));
  // Cleared by hand, so that a flag found set later can only come from the change of metric.
  a.ext.dirty = false;
  a.tm.dirty = false;
  const uint64_t files = a.files.gen, ext = a.ext.gen, rows = a.tree.rowsGen;
  // The metric is logical already, so choosing it again must start no run and mark nothing.
  a.exec("metric.logical");
  EXPECT_EQ(a.files.gen, files);
  EXPECT_EQ(a.ext.gen, ext);
  EXPECT_EQ(a.tree.rowsGen, rows);
  EXPECT_FALSE(a.ext.dirty || a.tm.dirty || a.files.dirty);

  a.exec("metric.allocated");
  EXPECT_EQ(a.settings.Metric, sizeMetric::allocated);
  EXPECT_GT(a.files.gen, files);  // the file list on screen runs at once
  // Checked before any events are handled, so the run was started by the command itself.
  EXPECT_TRUE(a.files.busy);
  EXPECT_EQ(a.ext.gen, ext);  // the Extensions table waits until it is shown
  EXPECT_TRUE(a.ext.dirty);
  EXPECT_TRUE(a.tm.dirty);
  EXPECT_GT(a.tree.rowsGen, rows);
  // An idle list could still hold the old result; the flag in the result shows that it was made
  // with the new metric.
  EXPECT_TRUE(w.wait([&] { return !a.files.busy && a.files.result.allocated; }));
}

TEST(ItemCommands, SearchHereLeavesDuplicatesAndPinsTheFolder) {
  Items w({{"d/"}, {"d/two.bin", 5000}, {"one.txt", 1000}});
  App& a = *w.app;
  // Duplicate mode is switched on first, so that the command has something to leave.
  setDuplicateMode(a, true);
  w.select({"d"});
  a.exec("item.searchHere");
  EXPECT_EQ(a.settings.View, viewMode::files);
  EXPECT_FALSE(a.duplicates.active);
  EXPECT_TRUE(a.files.pinned);
  EXPECT_EQ(a.files.scope, w.at("d"));
  // A request for the search box, which takes it when the window next settles.
  EXPECT_TRUE(a.query.wantSearch);
}

TEST(ItemCommands, FocusInTreemapGoesToTheFolderAndHighlights) {
  Items w({{"d/"}, {"d/two.bin", 5000}, {"one.txt", 1000}});
  App& a = *w.app;
  // Hidden first, so the command has to bring the treemap back by itself.
  a.settings.ShowTreemap = false;
  w.select({"d/two.bin"});
  a.exec("item.treemap");
  EXPECT_TRUE(a.settings.ShowTreemap);
  // The selected entry is a file, so the treemap goes to its parent folder, and the history ends
  // there too. The file itself is highlighted and stays the selection.
  EXPECT_EQ(a.browse.location, w.at("d"));
  EXPECT_EQ(a.browse.history.back(), w.at("d"));
  EXPECT_EQ(a.tm.highlight, w.at("d/two.bin"));
  EXPECT_EQ(std::vector<ID>(a.selected().begin(), a.selected().end()), std::vector<ID>{w.at("d/two.bin")});
}

TEST(ItemCommands, SelectAllAndFind) {
  Items w({{"d/"}, {"d/two.bin", 5000}, {"one.txt", 1000}});
  App& a = *w.app;
  w.select({"one.txt"});
  a.exec("edit.selectAll");
  EXPECT_EQ(a.selected().size(), 4u);  // the root, d, two.bin and one.txt
  a.exec("edit.find");
  EXPECT_TRUE(a.query.wantSearch);
  w.settle();
  EXPECT_FALSE(a.query.wantSearch);  // the search box took it
}

// The tables' own layouts are what savePrefs writes back.
TEST(ItemCommands, RestoreDefaultLayoutResetsEveryTablesLiveLayout) {
  Items w({{"x"}});
  App& a = *w.app;
  // Changes the live layout of each table and leaves the settings alone. A reset that restored
  // just the settings would be undone when savePrefs() copies these orders back.
  for (tableState* t : {&a.tree.list, &a.files.list, &a.ext.list}) t->columns.Order = std::vector<std::string>{"Name"};
  a.exec("view.resetLayout");
  const prefs d = defaultPrefs();
  ASSERT_TRUE(a.savePrefs());
  EXPECT_EQ(a.settings.TreeColumns, d.TreeColumns);
  EXPECT_EQ(a.settings.FileColumns, d.FileColumns);
  EXPECT_EQ(a.settings.ExtColumns, d.ExtColumns);
}

TEST(ItemCommands, TheFileManagerVerbTogglesAndReportsFailures) {
  Window w;
  TempDir data;
  {
    // Points the data folder at a temporary one for this block, so the user's own file manager
    // setup is not touched.
    ScopedEnv env("XDG_DATA_HOME", data.path().c_str());
    w.app->exec("opt.explorer");
    EXPECT_EQ(w.app->message, "Added “Analyze with Ostrel” to the file manager's folder and drive context menus.");
    EXPECT_TRUE(w.app->explorerVerb);
    EXPECT_TRUE(w.app->cmds.at("opt.explorer").checked(*w.app));
    // The same command now takes the opposite path, because the first call left the entry
    // installed.
    w.app->exec("opt.explorer");
    EXPECT_EQ(w.app->message, "Removed “Analyze with Ostrel” from the file manager's context menu.");
    EXPECT_FALSE(w.app->explorerVerb);
  }
  // A regular file in place of the data folder: nothing can be created below it, so installing has
  // to fail.
  const std::string notAFolder = data.file("file");
  testsupport::writeText(notAFolder, "");
  ScopedEnv env("XDG_DATA_HOME", notAFolder.c_str());
  w.app->exec("opt.explorer");
  EXPECT_TRUE(w.app->message.starts_with("File manager integration: ")) << w.app->message;
  EXPECT_TRUE(w.app->errorMsg);
  // After a failure the flag must still say that the entry is not installed.
  EXPECT_FALSE(w.app->explorerVerb);
}

}  // namespace
}  // namespace ostrel::desktop
