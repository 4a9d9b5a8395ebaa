/*
 * Drives the export and save commands of a test window through a stubbed save dialog and compares
 * the files on disk byte for byte with what the index writers give. In the usual flow, show puts a
 * small tree in the window, savePicker answers the dialog, run executes a command and waits for
 * its status, and bytesOf supplies the expected bytes. Other tests cover cancelled dialogs, writes
 * that fail half way and overlapping opens of saved scans. The work runs as tasks whose results
 * wait in a queue, so a check on an outcome has to follow a wait that runs that queue.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <QDate>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../snapshots.h"
#include "desktop/filter.h"
#include "desktop/ui/exports.h"
#include "index/analysis/analyze.h"
#include "index/export.h"
#include "index/snapshotfile.h"
#include "platform/filetypes.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using index::ID;
using index::Snapshot;
using testsupport::buildTree;
using testsupport::builtTree;
using testsupport::readText;
using testsupport::TempDir;
using testsupport::Window;
using testsupport::writeText;
namespace fs = std::filesystem;

// Month and day are padded to two digits, so month 3 reads 03. Expected file names are built from
// this and must match the app's own stem character for character.
std::string today() {
  const QDate d = QDate::currentDate();
  return fmt::format("{:04}-{:02}-{:02}", d.year(), d.month(), d.day());
}

// Stands in for the save dialog: records what it was shown and answers.
struct savePicker {
  int calls = 0;
  std::string title, name, filter, answer;
  // The closure keeps this, so the picker must stay alive and in place while commands can still
  // ask for a path. It calls done before returning, so the answer takes effect inside exec or
  // saveAs itself.
  void install(App& app) {
    app.pickSaveFile = [this](const std::string& t, const std::string& n, const std::string& f,
                              std::function<void(std::string)> done) {
      ++calls;
      title = t;
      name = n;
      filter = f;
      done(answer);
    };
  }
};

// What an index writer gives for out.
std::string bytesOf(const std::function<base::Status(const index::Output&)>& write) {
  std::string bytes;
  // A writer may hand over its output in pieces. The sink joins them in order and reports success
  // for each, so a failed status comes from the writer and not from here.
  const index::Output out = [&](std::string_view b) -> base::Status {
    bytes.append(b);
    return {};
  };
  EXPECT_TRUE(write(out));
  return bytes;
}

// Runs the command and waits for the outcome in the status line.
void run(Window& w, std::string_view id) {
  // An old "Saved" text would satisfy the wait below too early. errorMsg is not cleared here, so
  // after a failure the caller has to call clearError before the next run.
  w.app->message.clear();
  w.app->exec(id);
  // Both halves are needed: a task that has ended may still have its result queued, and only the
  // message or errorMsg shows that it arrived. A timeout ends only this helper; the calling test
  // goes on.
  ASSERT_TRUE(w.wait([&] {
    return w.app->tasks.running() == 0 && (w.app->message.starts_with("Saved") || w.app->errorMsg);
  })) << id << ": " << w.app->message;
}

// Two.TXT is in upper case, so the extension summary has to count it under .txt, and c has no
// extension at all.
builtTree projects() { return buildTree("/data/Projects", {"a/", "a/one.txt", "a/Two.TXT", "b.bin", "c"}); }

struct shown {
  builtTree t = projects();
  std::shared_ptr<const Snapshot> snap;
};

void show(Window& w, shown& s) {
  w.ready();
  // The window gets a clone, so s.t stays available for looking up IDs by path. The IDs are the
  // same in both, which lets t["a"] address the entry in snap.
  s.snap = std::make_shared<Snapshot>(s.t.snap.Clone());
  w.app->setPreparedBase(s.snap, "", {}, false, nullptr);
  ASSERT_TRUE(w.wait([&] { return w.app->session.snap == s.snap; }));
}

// The cases share one App and run in order, so view, folder and selection carry over. The scan and
// JSON cases set nothing up: they run with the tree view and selection of the case before, which
// must not affect their output.
TEST(Exports, EachWritesTheIndexFormatOfWhatItExports) {
  TempDir dir;
  Window w;
  shown s;
  show(w, s);
  App& app = *w.app;
  const Snapshot& snap = *s.snap;
  const auto& t = s.t;
  savePicker picker;
  picker.install(app);
  const std::string stem = "Projects " + today();
  struct Case {
    const char* id;
    std::function<void()> setUp;
    std::string title, name, filter, ext;
    std::function<std::string()> want;
  };
  // This order follows neither names nor paths, and a/Two.TXT is left out. An export that sorted
  // the rows again or took all files would give other bytes.
  const std::vector<ID> fileOrder = {t["c"], t["a/one.txt"], t["b.bin"]};
  // In the last case the percentage is the share of the logical total: 2018 + 1005 + 1001 = 4024,
  // and 2018 / 4024 gives 50.149. The rows come largest first.
  const Case cases[] = {
      {"export.view",
       [&] {
         app.settings.View = viewMode::tree;
         app.navigate(t["a"]);
       },
       "Export a", stem + " tree.csv", "CSV (*.csv)", ".csv",
       [&] { return bytesOf([&](const index::Output& o) { return index::ExportScope(snap, {}, o, t["a"]); }); }},
      {"export.view",
       [&] {
         // The case before left the view inside a, so the root, ID 0, has to be entered again.
         app.navigate(0);
         app.settings.View = viewMode::tree;
       },
       "Export /data/Projects", stem + " tree.csv", "CSV (*.csv)", ".csv",
       [&] { return bytesOf([&](const index::Output& o) { return index::ExportScope(snap, {}, o, 0); }); }},
      {"export.view",
       [&] {
         // The file list's results in their sorted order.
         app.settings.View = viewMode::files;
         // A bare pointer: s owns the snapshot and has to outlive its use here. The result is put
         // in place directly, without running a query.
         app.files.result.snap = s.snap.get();
         app.files.result.ids = std::make_shared<std::vector<ID>>(fileOrder);
       },
       "Export File View", stem + " files.csv", "CSV (*.csv)", ".csv",
       [&] {
         std::vector<index::Row> rows;
         for (ID id : fileOrder) rows.push_back({id, 0});
         return bytesOf([&](const index::Output& o) { return index::ExportRows(snap, {}, o, rows); });
       }},
      {"export.selection",
       [&] {
         app.settings.View = viewMode::tree;
         app.tree.sel.clear();
         app.tree.sel.insert(t["c"]);
         app.tree.sel.insert(t["a"]);
         // The set was edited from outside, so this has to come before the command and want ask
         // for the selection.
         app.invalidateSelections();
       },
       "Export Selection", stem + " selection.csv", "CSV (*.csv)", ".csv",
       [&] {
         std::vector<index::Row> rows;
         // The expected row order is that of app.selected(), not the order of insertion above. The
         // count of 2 also shows that folder a is one row and its two files are not added.
         for (ID id : app.selected()) rows.push_back({id, 0});
         EXPECT_EQ(rows.size(), 2u);
         return bytesOf([&](const index::Output& o) { return index::ExportRows(snap, {}, o, rows); });
       }},
      {"export.scan", [] {}, "Export Entire Scan", stem + ".csv", "CSV (*.csv)", ".csv",
       [&] { return bytesOf([&](const index::Output& o) { return index::Export(snap, {}, o); }); }},
      {"export.json", [] {}, "Export Scan as JSON", stem + ".json", "JSON (*.json)", ".json",
       [&] { return bytesOf([&](const index::Output& o) { return index::ExportJSON(snap, {}, o, 0); }); }},
      {"export.view", [&] { app.settings.View = viewMode::ext; }, "Export Extension Summary",
       stem + " extensions.csv", "CSV (*.csv)", ".csv",
       [&] {
         // Logical sizes: 2018 bytes of .txt, 1005 of .bin and 1001 without extension.
         return fmt::format(
             "Extension,Type,Files,Size,Allocated,Percent,Scope\n"
             ".txt,{},2,2018,4036,50.149,Entire scan\n"
             ".bin,{},1,1005,2010,24.975,Entire scan\n"
             "(no extension),,1,1001,2002,24.876,Entire scan\n",
             platform::FileTypeName(".txt"), platform::FileTypeName(".bin"));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    c.setUp();
    // A name without an extension gets the export's.
    picker.answer = dir.file(fmt::format("out{}", n++));
    run(w, c.id);
    EXPECT_EQ(picker.title, c.title);
    EXPECT_EQ(picker.name, c.name);
    EXPECT_EQ(picker.filter, c.filter);
    // For the first case the dialog answers out0 and the file must be out0.csv. The running number
    // gives each case its own file, so the bytes of an earlier export cannot pass for the new
    // ones.
    const std::string path = picker.answer + c.ext;
    EXPECT_EQ(app.message, "Saved " + path + ".");
    EXPECT_FALSE(app.errorMsg);
    EXPECT_EQ(readText(path), c.want());
  }
}

// The entire-scan exports and saved scans hold every entry of the base:
// the hidden metadata entries, and what the analysis filter leaves out.
TEST(Exports, WholeScanExportsHoldTheCompleteScan) {
  TempDir dir;
  Window w;
  w.ready();
  App& app = *w.app;
  // Entries are given with slashes, but the CSV is expected to join them to this root with
  // backslashes, as in E:\data\f.
  auto full = buildTree("E:\\", {"$MFT", "$Bitmap", "data/", "data/f", "g"}, 0, "NTFS \u00b7 direct MFT");
  auto hidden = std::make_shared<Snapshot>(full.snap.Clone());
  // The clone is changed and the two IDs are kept, because setPreparedBase needs them to be able
  // to restore the entries. full stays untouched and supplies the node count to compare with.
  std::vector<ID> meta = hideMetadata(*hidden, true);
  ASSERT_EQ(meta.size(), 2u);
  app.setPreparedBase(hidden, "", meta, true, nullptr);
  ASSERT_TRUE(w.wait([&] { return app.session.snap == hidden; }));
  // The filter's copy is shown instead of the base.
  auto filtered = std::make_shared<Snapshot>(hidden->Clone());
  // Three versions now differ: full has all entries, hidden lacks the metadata, and filtered lacks
  // data as well.
  filtered->Remove(std::vector<ID>{full["data"]});
  app.setView(filtered);
  savePicker picker;
  picker.install(app);
  // The base with its metadata entries put back, as the index gives it.
  const auto complete = app.completeScan()();
  ASSERT_EQ(complete->Nodes.size(), full.snap.Nodes.size());
  const std::string csv = bytesOf([&](const index::Output& o) { return index::Export(*complete, {}, o); });
  // csv is the yardstick for the checks below, so it is first searched for entries that the base
  // or the view leaves out. The comma ends the path, so a longer path with the same beginning does
  // not count.
  for (const char* entry : {"E:\\$MFT,", "E:\\$Bitmap,", "E:\\data\\f,"}) {
    EXPECT_NE(csv.find(entry), std::string::npos) << entry;
  }
  // This answer already has its extension and is read back under the same name, so a second .csv
  // must not be added.
  picker.answer = dir.file("all.csv");
  run(w, "export.scan");
  EXPECT_EQ(picker.name, "E " + today() + ".csv");
  EXPECT_EQ(readText(picker.answer), csv);
  picker.answer = dir.file("all.json");
  run(w, "export.json");
  EXPECT_EQ(readText(picker.answer),
            bytesOf([&](const index::Output& o) { return index::ExportJSON(*complete, {}, o, 0); }));
  picker.answer = dir.file("saved");
  run(w, "file.saveScan");
  EXPECT_EQ(picker.title, "Save Scan");
  EXPECT_EQ(picker.name, "E " + today() + ".ostrel");
  EXPECT_EQ(picker.filter, "Ostrel scan (*.ostrel)");
  EXPECT_EQ(app.message, "Saved scan to " + picker.answer + ".ostrel.");
  auto loaded = index::LoadSnapshot({}, picker.answer + ".ostrel");
  ASSERT_TRUE(loaded);
  // Exporting the loaded scan compares the round trip through the file by content, metadata
  // entries included.
  EXPECT_EQ(bytesOf([&](const index::Output& o) { return index::Export(*loaded, {}, o); }), csv);
}

TEST(Exports, WithoutAScanTheStemIsOstrel) {
  Window w;
  w.ready();
  EXPECT_EQ(baseName(*w.app), "ostrel " + today());
}

TEST(Exports, CancelledDialogDoesNothing) {
  Window w;
  shown s;
  show(w, s);
  savePicker picker;
  picker.install(*w.app);
  // The window's own work after a scan is shown (models, trimming) ends first.
  ASSERT_TRUE(w.wait([&] { return w.app->tasks.running() == 0; }));
  // The picker's answer was never set, so done receives an empty path. exec is called directly
  // because run would wait for a "Saved" or an error that a cancelled command does not give.
  for (const char* id : {"export.scan", "file.saveScan"}) {
    w.app->message = "before";
    w.app->exec(id);
    EXPECT_EQ(w.app->message, "before") << id;
    EXPECT_EQ(w.app->tasks.running(), 0u) << id;
  }
  // Shows that both commands did reach the dialog; otherwise an unchanged message would prove
  // nothing.
  EXPECT_EQ(picker.calls, 2);
}

// Makes every write of this process past limit bytes of a file fail (EFBIG),
// as a full disk would, while it lives.
class fileSizeLimit {
 public:
  explicit fileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // an error instead, so this has to come before the limit is set.
    oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges. The limit holds for all threads, the window's tasks
    // included.
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  // The limit is lifted before the old signal handling returns, so no write in between can meet
  // both.
  ~fileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  sighandler_t oldSignal_;
};

// A scan whose exports and saved file are larger than the limit.
std::shared_ptr<const Snapshot> manyEntries() {
  // Each name has 32 characters, so the names alone come to 2000 * 32 = 64000 bytes, far above the
  // 4096 the test allows.
  auto s = std::make_shared<Snapshot>(index::New("/big"));
  for (int i = 0; i < 2000; ++i) (void)s->Add(0, fmt::format("entry-with-a-long-name-{:05}.dat", i), 10, 10, 0, 0);
  s->Finalize();
  return s;
}

TEST(Exports, FailedWriteKeepsTheOldFileAndItsModeWhileASuccessKeepsTheMode) {
  TempDir dir;
  Window w;
  w.ready();
  App& app = *w.app;
  app.setPreparedBase(manyEntries(), "", {}, false, nullptr);
  ASSERT_TRUE(w.wait([&] { return app.session.snap != nullptr; }));
  savePicker picker;
  picker.install(app);
  struct Case {
    const char* id;
    const char* file;
    const char* failure;
  };
  const Case cases[] = {
      {"export.scan", "old.csv", "Export failed: "},
      {"export.json", "old.json", "Export failed: "},
      {"file.saveScan", "old.ostrel", "Could not save the scan: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    picker.answer = dir.file(c.file);
    writeText(picker.answer, "old bytes");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // that lost the old mode would show.
    ASSERT_EQ(::chmod(picker.answer.c_str(), 0640), 0);
    {
      // The inner scope ends the limit before the files are read and the command is run again.
      fileSizeLimit limit(4096);
      run(w, c.id);
    }
    EXPECT_TRUE(app.errorMsg);
    EXPECT_TRUE(app.message.starts_with(c.failure)) << app.message;
    EXPECT_EQ(readText(picker.answer), "old bytes");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::ranges::sort(left);
    // The cases go in alphabetical order of file, so the current target sorts last among those
    // written so far. A leftover such as old.csv.tmp would sort behind old.csv and be found here.
    EXPECT_EQ(left.back(), c.file);  // nothing beside the targets
    // Without this, run would take the old errorMsg for the outcome of the second attempt.
    app.clearError();
    run(w, c.id);
    EXPECT_FALSE(app.errorMsg) << app.message;
    EXPECT_NE(readText(picker.answer), "old bytes");
    struct stat st{};
    ASSERT_EQ(::stat(picker.answer.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(Exports, WriteFunctionErrorIsReported) {
  TempDir dir;
  Window w;
  shown s;
  show(w, s);
  savePicker picker;
  picker.install(*w.app);
  picker.answer = dir.file("report.txt");
  writeText(picker.answer, "old");
  saveAs(*w.app, "T", "n.txt", "txt", "Text", [](const index::Output& out, const base::Cancel&) -> base::Status {
    // One piece is accepted before the failure, so the old file survives only if output does not
    // go straight into the target.
    if (auto st = out("partial"); !st) return st;
    return base::fail("no more");
  });
  // The picker answers at once, so the task has been started when saveAs returns, but its result
  // is not applied until the wait below.
  EXPECT_EQ(w.app->message, "Exporting to report.txt…");
  ASSERT_TRUE(w.wait([&] { return w.app->errorMsg; }));
  EXPECT_EQ(w.app->message, "Export failed: no more");
  EXPECT_EQ(readText(picker.answer), "old");
}

void saveTo(const Snapshot& s, const std::string& path) { ASSERT_TRUE(s.Save(base::Cancel{}, path)); }

// Waits for the window's tasks without running what they post.
void joinTasksOnly(App& app) {
  while (app.tasks.running() > 0) std::this_thread::sleep_for(1ms);
}

TEST(OpenSavedScan, TheLatestOpenWins) {
  TempDir dir;
  const std::string first = dir.file("first.ostrel"), second = dir.file("second.ostrel");
  saveTo(buildTree("/first", {"x"}).snap, first);
  saveTo(buildTree("/second", {"y"}).snap, second);
  Window w;
  shown s;
  show(w, s);
  App& app = *w.app;
  struct Case {
    std::string later;
    const char* shownRoot;  // "" : the scan shown before both
  };
  const Case cases[] = {
      {second, "/second"},
      // The later open fails: the earlier one, done first, is not installed either.
      {dir.file("missing.ostrel"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    // Puts the same base back for each case, so the second does not start from the scan the first
    // one opened.
    app.setPreparedBase(s.snap, "", {}, false, nullptr);
    ASSERT_TRUE(w.wait([&] { return app.session.snap == s.snap; }));
    app.clearError();
    app.openSnapshot(first);
    joinTasksOnly(app);  // the first load's result waits in the queue, ahead of the second's
    app.openSnapshot(c.later);
    joinTasksOnly(app);
    ASSERT_TRUE(w.wait([&] { return app.message.starts_with("Opened") || app.errorMsg; }));
    // The wait may end at the first matching status. Settling lets a late result from the other
    // open arrive before the checks.
    w.settle();
    if (*c.shownRoot) {
      EXPECT_EQ(app.session.snap->Root, c.shownRoot);
      EXPECT_EQ(app.session.source, c.later);
    } else {
      // Comparing pointers shows that the very snapshot from before is still installed, not an
      // equal one loaded again.
      EXPECT_EQ(app.session.snap, s.snap);
      EXPECT_EQ(app.session.source, "");
      EXPECT_TRUE(app.message.starts_with("Could not open missing.ostrel: ")) << app.message;
    }
  }
}

}  // namespace
}  // namespace ostrel::desktop
