// Renaming and deleting from the window: what is refused and asked, what the
// disk and the index hold afterwards, and the reports.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../scans.h"
#include "desktop/ui/delete.h"
#include "desktop/ui/dialogs.h"
#include "desktop/ui/rescan.h"
#include "scan/scan.h"
#include "tree_support.h"
#include "disk_support.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using testsupport::disk::onDisk;
using testsupport::disk::realScan;
using testsupport::disk::rowsOf;
using testsupport::disk::until;
using testsupport::disk::writeBytes;

namespace fs = std::filesystem;
using index::ID;
using index::NoID;
using index::Snapshot;
using testsupport::idOf;
using testsupport::TempDir;

// A folder on disk together with an app that shows a scan of it, so that a test can compare what
// the index says with what the file system holds.
struct Disk : testsupport::disk::realFolder {
  // The entries as the scan saw them; files and folders are made on disk too.
  void showEntries(const std::vector<testsupport::entry>& entries) {
    for (const auto& e : entries) {
      // A trailing slash marks a folder. An entry's path must not be empty, since its last
      // character is read here.
      if (e.path.back() == '/') {
        fs::create_directories(at(e.path));
      } else {
        // The file gets one byte whatever size the entry states. Sizes in later messages therefore
        // come from the scan and not from the disk.
        writeBytes(at(e.path), 1);
      }
    }
    show(testsupport::scanOf(dir.path(), entries));
  }
  // Deletes through the command's own entry, then waits for its report.
  void remove(const std::vector<std::string>& rels, bool permanent) {
    std::vector<ID> ids;
    for (const auto& r : rels) ids.push_back(of(r));
    // The old message has to go first: the wait below takes any non-empty message as the report of
    // this delete.
    app->message.clear();
    deleteSelected(*app, permanent, ids, "");
    EXPECT_TRUE(until(*app, [&] { return app->tasks.running() == 0 && !app->message.empty(); }));
  }
};

// Each case starts from a new folder with a.txt and b.txt. An empty message in the table also
// means that nothing was renamed, and that decides which checks follow.
TEST(Rename, OutcomesOfCommit) {
  struct tc {
    const char* name;
    std::string from, to;
    std::string err;      // "" for none
    std::string message;  // the status line afterwards
    std::string onDiskAfter;
  };
  // Blanks around the new name are trimmed before it is judged: "  a.txt \t" becomes the present
  // name and succeeds without a message, and " c.txt " becomes c.txt.
  const tc cases[] = {
      {"same name with spaces", "a.txt", "  a.txt \t", "", "", "a.txt"},
      {"name taken", "a.txt", "b.txt", "b.txt already exists in this folder.", "", "a.txt"},
      {"invalid name", "a.txt", "x/y", "A file name can't contain any of the following characters: \\ / : * ? \" < > |",
       "", "a.txt"},
      {"renamed", "a.txt", " c.txt ", "", "Renamed to c.txt.", "c.txt"},
      {"the root", "", "x", "Ostrel does not rename the scan root.", "", ""},
  };
  for (const tc& c : cases) {
    Disk d;
    d.showEntries({{"a.txt", 5}, {"b.txt", 7}});
    // Holding the old base keeps it alive, so that the test can compare pointers and later see
    // that its names did not change.
    const auto before = d.app->session.baseSnap;
    // An empty name stands for the scan root, whose ID is 0.
    const ID id = c.from.empty() ? 0 : d.of(c.from);
    auto st = commitRename(*d.app, id, c.to);
    EXPECT_EQ(st ? "" : st.error().message(), c.err) << c.name;
    EXPECT_EQ(d.app->message, c.message) << c.name;
    if (!c.onDiskAfter.empty()) {
      EXPECT_TRUE(onDisk(d.at(c.onDiskAfter))) << c.name;
    }
    if (c.message.empty()) {
      EXPECT_EQ(d.app->session.baseSnap, before) << c.name << ": the index is left alone";
    } else {
      EXPECT_FALSE(onDisk(d.at(c.from))) << c.name;
      // The ID taken before the rename is looked up in the new snapshot: a rename must keep the
      // entry's ID and change only its name.
      EXPECT_EQ(d.app->session.snap->NameView(id), "c.txt") << c.name << ": the same entry, renamed";
      EXPECT_EQ(before->NameView(id), c.from) << c.name << ": the old base is not changed in place";
    }
  }
}

// The file disappears behind the index's back. The rename has to fail with advice to rescan, and
// the session is marked stale, because other entries may be gone too.
TEST(Rename, EntryGoneSinceTheScanMarksTheResultsOutdated) {
  Disk d;
  d.showEntries({{"a.txt", 5}});
  fs::remove(d.at("a.txt"));
  auto st = commitRename(*d.app, d.of("a.txt"), "b.txt");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), d.at("a.txt") + " no longer exists. Rescan (F5) to refresh the results");
  EXPECT_EQ(d.app->session.stale, "Some scanned entries no longer exist on disk.");
}

// Takes the rename through the real dialog with typed keys: a taken name first, then a free one in
// the same dialog.
TEST(Rename, DialogKeepsTheErrorAndClosesOnSuccess) {
  TempDir dir;
  writeBytes(dir.file("a.txt"), 3);
  writeBytes(dir.file("b.txt"), 3);
  testsupport::Window w;
  w.ready();
  App& app = *w.app;
  app.setPreparedBase(realScan(dir.path()), "", {}, false, nullptr);
  w.settle();
  const ID a = idOf(*app.session.snap, "a.txt");
  // beginRename works on the selection, so the entry is selected and the cached selections are
  // invalidated before it is called.
  app.tree.selectOnly(a);
  app.invalidateSelections();
  beginRename(app);
  ASSERT_TRUE(app.dlg.rename.open);
  w.settle();
  auto* input = w.win().findChild<QLineEdit*>("rename-input");
  ASSERT_NE(input, nullptr);
  // Selecting all makes the typed text replace the name; without it the keys would only replace
  // the part that is selected or be added to it.
  input->selectAll();
  QTest::keyClicks(input, "b.txt");
  QTest::keyClick(input, Qt::Key_Return);
  w.settle();
  EXPECT_TRUE(app.dlg.rename.open);
  EXPECT_EQ(app.dlg.rename.err, "b.txt already exists in this folder.");
  EXPECT_EQ(input->text(), "b.txt") << "the text stays for another try";
  input->selectAll();
  QTest::keyClicks(input, "c.txt");
  QTest::keyClick(input, Qt::Key_Return);
  w.settle();
  EXPECT_FALSE(app.dlg.rename.open);
  EXPECT_EQ(app.message, "Renamed to c.txt.");
  EXPECT_TRUE(onDisk(dir.file("c.txt")));
  // The edited index must have the same rows as a new scan of the folder, so the rename left no
  // difference between index and disk.
  EXPECT_EQ(rowsOf(*app.session.baseSnap), rowsOf(*realScan(dir.path())));
}

// An ID has a meaning only in the snapshot it was taken from. Had the commit trusted the dialog's
// ID after the new scan, it would have renamed b.txt although the user chose a.txt.
TEST(Rename, DialogOfEarlierResultsRenamesNothing) {
  Disk d;
  d.showEntries({{"a.txt", 5}, {"b.txt", 7}});
  d.app->tree.selectOnly(d.of("a.txt"));
  d.app->invalidateSelections();
  beginRename(*d.app);
  // A new scan lists the files the other way round: the dialog's ID is b.txt now.
  d.show(testsupport::scanOf(d.dir.path(), {{"b.txt", 7}, {"a.txt", 5}}));
  auto st = commitRename(*d.app, d.app->dlg.rename.id, "c.txt");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "The results changed since Rename opened. Open Rename again.");
  EXPECT_TRUE(onDisk(d.at("a.txt")));
  EXPECT_TRUE(onDisk(d.at("b.txt")));
}

// Runs deleteSelected with canned answers. The answer is a button index: 0 is the action and 1 is
// Cancel. Each case checks the question, the status line, the disk and the index.
TEST(Delete, QuestionsAndRefusals) {
  struct tc {
    const char* name;
    std::vector<std::string> sel;
    bool permanent, confirm;
    int answer;
    std::string message, detail;  // of the question; "" message: none asked
    int defaultButton;
    std::string status;  // the status line afterwards
    bool deleted;
  };
  // The default button is the action (0) for a move to the Trash but Cancel (1) for a permanent
  // delete. 1536 bytes read as 1.5 KiB, and ten files of 1024 bytes as 10.0 KiB.
  const tc cases[] = {
      {"one file to the Trash", {"one.txt"}, false, true, 1, "Move one.txt to the Trash?", "1 file, 1.5 KiB.", 0, "",
       false},
      {"no question without ConfirmRecycle", {"one.txt"}, false, false, 1, "", "", 0,
       "Moved 1 item (1.5 KiB) to the Trash. They still take disk space until the Trash is emptied.", true},
      {"two folders for good", {"a", "b"}, true, true, 0, "Permanently delete 2 items?",
       "10 files in 2 folders, 10.0 KiB.\n\nThis bypasses the Trash and cannot be undone.", 1,
       "Deleted 2 items (10.0 KiB) permanently. The space is free now.", true},
      {"the root among others", {"one.txt", ""}, true, true, 0, "", "", 0, "", false},
  };
  for (const tc& c : cases) {
    Disk d;
    std::vector<testsupport::entry> entries{{"one.txt", 1536}};
    // f0 to f3 go into a and f4 to f9 into b, so the two folders together hold the ten files that
    // the question counts.
    for (int i = 0; i < 10; ++i) entries.push_back({fmt::format("{}/f{}", i < 4 ? "a" : "b", i), 1024});
    d.showEntries(entries);
    d.app->settings.Units = "Binary";
    d.app->settings.ConfirmRecycle = c.confirm;
    d.answer = c.answer;
    std::vector<ID> ids;
    for (const auto& s : c.sel) ids.push_back(s.empty() ? 0 : d.of(s));
    deleteSelected(*d.app, c.permanent, ids, "");
    ASSERT_TRUE(until(*d.app, [&] { return d.app->tasks.running() == 0; })) << c.name;
    d.app->drain();
    // An empty expected message means that no question may come up, either because the setting
    // turns it off or because the request is refused first.
    if (c.message.empty()) {
      EXPECT_TRUE(d.asked.empty()) << c.name;
    } else {
      ASSERT_EQ(d.asked.size(), 1u) << c.name;
      const question& q = d.asked[0];
      EXPECT_EQ(q.title, "Ostrel");
      EXPECT_EQ(q.message, c.message) << c.name;
      EXPECT_EQ(q.detail, c.detail) << c.name;
      EXPECT_EQ(q.icon, c.permanent ? "warning" : "question") << c.name;
      EXPECT_EQ(q.buttons, (std::vector<std::string>{c.permanent ? "Delete Permanently" : "Move to Trash", "Cancel"}));
      EXPECT_EQ(q.defaultButton, c.defaultButton) << c.name;
      EXPECT_EQ(q.cancelButton, 1);
    }
    // This refusal names the temporary folder, which is known only at run time, so it is compared
    // here and not through the table's status.
    if (std::string(c.name) == "the root among others") {
      EXPECT_EQ(d.app->message, "Ostrel does not delete " + d.dir.path() + " (the scan root).");
      EXPECT_TRUE(d.app->errorMsg);
    } else {
      EXPECT_EQ(d.app->message, c.status) << c.name;
    }
    for (const auto& s : c.sel) {
      // The empty string is the root; the disk and index checks are for the named entries.
      if (s.empty()) continue;
      EXPECT_EQ(onDisk(d.at(s)), !c.deleted) << c.name << " " << s;
      // Both sides are booleans: after a delete the name must no longer be found, and after a
      // refusal or Cancel it must still be there.
      EXPECT_EQ(d.of(s) == NoID, c.deleted) << c.name << ": " << s << " in the index";
    }
  }
}

// A move to the Trash with ConfirmRecycle off normally asks nothing. Here the location alone has
// to bring up the question, with the caution added to its detail.
TEST(Delete, CautionAsksEvenWithoutConfirmRecycle) {
  // /var is one of the system folders whose contents get a caution.
  if (!fs::is_directory("/var/tmp") || ::access("/var/tmp", W_OK) != 0) GTEST_SKIP() << "/var/tmp is not writable";
  std::string tmpl = "/var/tmp/ostrel-delete-XXXXXX";
  // mkdtemp replaces the X characters in place, so from here on tmpl holds the real path.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Removes the folder in its destructor, so that it also goes when an ASSERT leaves the test
  // early.
  struct cleanup {
    std::string p;
    ~cleanup() { fs::remove_all(p); }
  } gone{tmpl};
  writeBytes(tmpl + "/x.log", 10);
  Disk d;
  d.app->settings.ConfirmRecycle = false;
  d.answer = 1;
  d.show(testsupport::scanOf(tmpl, {{"x.log", 10}}));
  deleteSelected(*d.app, false, {idOf(*d.app->session.snap, "x.log")}, "");
  ASSERT_EQ(d.asked.size(), 1u);
  EXPECT_EQ(d.asked[0].detail,
            "1 file, 10 B.\n\nSome items are inside /var. Removing them can break the system or installed programs.");
  // The caution moves the default to Cancel, although the same request without it defaults to the
  // move.
  EXPECT_EQ(d.asked[0].defaultButton, 1);
  EXPECT_TRUE(onDisk(tmpl + "/x.log")) << "Cancel deletes nothing";
}

// Files on disk: a/k, b/k and d/k hold the same bytes.
struct Dups : Disk {
  // The shared text is ten bytes long, which is where the 20 B for two selected copies comes from.
  Dups() {
    for (const char* f : {"a/k", "b/k", "d/k"}) write(f, "same bytes");
    app->settings.View = viewMode::files;
    showReal();
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::trunc) << text;
  }
  // Fills the duplicates and then the file list, and waits for both. With verify the contents are
  // compared; without it only name and size are. An ASSERT that fails in here ends this method but
  // not the test that called it.
  void find(bool verify) {
    refreshDuplicates(*app, verify);
    app->files.run();
    // Not being busy is also true before any work has begun, so each wait asks for a result as
    // well.
    ASSERT_TRUE(until(*app, [&] { return !app->duplicates.busy && app->duplicates.forSnap != nullptr; }));
    ASSERT_TRUE(until(*app, [&] { return !app->files.busy && app->files.result.ids != nullptr; }));
  }
  void select(const std::vector<std::string>& rels) {
    // The set is changed directly, so the app has to be told afterwards through
    // invalidateSelections.
    app->files.sel.clear();
    for (const auto& r : rels) app->files.sel.insert(of(r));
    app->invalidateSelections();
  }
};

// find(false) compares no contents, so the question has to say that the files may not be copies,
// and Cancel becomes the default button.
TEST(Delete, DuplicatesByNameAndSizeCarryTheirWarning) {
  Dups d;
  d.find(false);
  d.select({"b/k", "d/k"});
  d.answer = 1;
  deleteItems(*d.app, false);
  ASSERT_EQ(d.asked.size(), 1u);
  EXPECT_EQ(d.asked[0].message, "Move 2 items to the Trash?");
  EXPECT_EQ(d.asked[0].detail,
            "2 files, 20 B.\n\nThese files were matched by name and size only; their contents were not compared. "
            "Verify Contents first to be sure they are copies.");
  EXPECT_EQ(d.asked[0].defaultButton, 1);
}

// After verification a delete checks the copies again. A copy that was written to since then must
// stop the delete with an error before the user is asked anything.
TEST(Delete, ChangedCopyStopsBeforeAnyQuestion) {
  Dups d;
  d.find(true);
  ASSERT_TRUE(d.app->duplicates.verified);
  // The new text has the same length as the old one, so the size cannot give the change away; only
  // the contents differ.
  d.write("d/k", "same bytez");
  d.select({"d/k"});
  deleteItems(*d.app, true);
  ASSERT_TRUE(until(*d.app, [&] { return d.app->errorMsg; }));
  EXPECT_TRUE(d.asked.empty());
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(d.app->message.rfind("Not deleted: ", 0), 0u) << d.app->message;
  EXPECT_TRUE(onDisk(d.at("d/k")));
  // Unchanged copies go after the check, with the kept one left.
  d.write("d/k", "same bytes");
  d.select({"b/k", "d/k"});
  // Message and error flag still hold the first refusal and must be reset, or they would mix with
  // the outcome of the second delete.
  d.app->message.clear();
  d.app->errorMsg = false;
  deleteItems(*d.app, true);
  ASSERT_TRUE(until(*d.app, [&] { return d.app->tasks.running() == 0 && d.app->message.starts_with("Deleted"); }));
  // One question in total: the stopped attempt added none, and the second attempt asked once.
  ASSERT_EQ(d.asked.size(), 1u);
  EXPECT_FALSE(onDisk(d.at("b/k")));
  EXPECT_FALSE(onDisk(d.at("d/k")));
  EXPECT_TRUE(onDisk(d.at("a/k")));
}

// Calls afterDelete directly with a made-up outcome. The test removes some of the requested files
// itself and then checks that the report and the new index follow from what is really gone.
TEST(Delete, ReportsAfterTheShell) {
  struct tc {
    const char* name;
    int removedByShell;  // of the five requested, in order
    bool aborted;
    bool error;
    std::string status, stale;
  };
  // The counts come from the disk: with four of five files gone, one is reported as not deleted
  // and the results become stale. A canceled delete counts what had gone and leaves the results
  // current.
  const tc cases[] = {
      {"aborted after two", 2, true, false, "Deletion canceled; 2 items were removed.", ""},
      {"aborted before anything", 0, true, false, "Deletion canceled; 0 items were removed.", ""},
      {"one locked", 4, false, false, "1 of 5 items could not be deleted.", "Some items could not be deleted."},
      {"shell error after one", 1, false, true, "Could not delete it: locked", ""},
      {"every one", 5, false, false, "Deleted 5 items (5 B) permanently. The space is free now.", ""},
  };
  for (const tc& c : cases) {
    Disk d;
    // The file keep is never requested, so the folder is not empty even after all five others are
    // gone.
    for (const char* f : {"f0", "f1", "f2", "f3", "f4", "keep"}) writeBytes(d.at(f), 1);
    d.showReal();
    // The request carries the snapshot its IDs belong to. IDs and paths are parallel lists, and
    // each pair must name the same entry.
    deleteRequest r{{}, {}, true, d.app->session.baseSnap};
    for (int i = 0; i < 5; ++i) {
      r.ids.push_back(d.of(fmt::format("f{}", i)));
      r.paths.push_back(d.at(fmt::format("f{}", i)));
    }
    for (int i = 0; i < c.removedByShell; ++i) fs::remove(r.paths[size_t(i)]);
    const auto before = d.app->session.baseSnap;
    // A default Status means success; it becomes a failure only for the case with a shell error.
    base::Status err;
    if (c.error) err = base::fail("Could not delete it: locked");
    afterDelete(*d.app, r, c.aborted, err);
    EXPECT_EQ(d.app->message, c.status) << c.name;
    EXPECT_EQ(d.app->session.stale, c.stale) << c.name;
    // With nothing removed the base must stay the very same object, so that no view is rebuilt.
    // Otherwise the edited index is compared with the disk.
    if (c.removedByShell == 0) {
      EXPECT_EQ(d.app->session.baseSnap, before) << c.name << ": the views do not change";
    } else {
      d.matchesDisk();
    }
  }
}

// Deletes a folder with contents, a file at the top and a file deep in a folder that stays, once
// for good and once to the Trash. Both ways must leave the same index as a new scan.
TEST(Delete, RealTreeMatchesAFreshScan) {
  for (bool permanent : {true, false}) {
    Disk d;
    writeBytes(d.at("keep/x.bin"), 5000);
    writeBytes(d.at("keep/sub/y.bin"), 300);
    writeBytes(d.at("old/a.bin"), 7000);
    writeBytes(d.at("old/deep/b.bin"), 100);
    writeBytes(d.at("loose.txt"), 42);
    writeBytes(d.at("keep/name.txt"), 9);
    d.app->settings.ConfirmRecycle = false;
    d.showReal();
    // The rename comes first, so the delete works on an index that was already edited once and not
    // straight from a scan.
    ASSERT_TRUE(commitRename(*d.app, d.of("keep/name.txt"), "renamed.txt"));
    d.remove({"old", "loose.txt", "keep/sub/y.bin"}, permanent);
    EXPECT_FALSE(d.app->errorMsg) << d.app->message;
    // keep/name.txt is absent because of the rename and not the delete; its new name must still be
    // found.
    for (const char* gone : {"old", "loose.txt", "keep/sub/y.bin", "keep/name.txt"}) {
      EXPECT_FALSE(onDisk(d.at(gone))) << gone;
      EXPECT_EQ(d.of(gone), NoID) << gone;
    }
    EXPECT_NE(d.of("keep/renamed.txt"), NoID);
    if (!permanent) {
      // The folder arrives in the Trash as a whole, with its subfolders below it.
      EXPECT_TRUE(onDisk(d.trash.path() + "/Trash/files/old/deep/b.bin"));
      EXPECT_TRUE(onDisk(d.trash.path() + "/Trash/files/loose.txt"));
    }
    d.matchesDisk();
  }
}

// A file that cannot be deleted: a read-only folder stops unlink for a user;
// root needs the immutable attribute.
struct undeletable {
  std::string folder, file;
  bool immutable = false;
  std::string why;  // set when it could not be made
  undeletable(std::string dir, std::string f) : folder(std::move(dir)), file(std::move(f)) {
    // Mode bits do not hold root back. Other users lose the right to write to the folder, which is
    // what unlink needs.
    if (::geteuid() != 0) {
      if (::chmod(folder.c_str(), 0555) != 0) why = "chmod failed";
      return;
    }
    why = setFlag(true);
    // Records only a flag that was really set, so that the destructor does not try to clear one
    // after a failure.
    immutable = why.empty();
  }
  // Makes the folder deletable again. The object must be declared after the temporary folder's
  // owner: it is then destroyed first, before that folder is cleaned up.
  ~undeletable() {
    if (immutable) (void)setFlag(false);
    ::chmod(folder.c_str(), 0755);
  }
  // Returns an empty string on success and the reason otherwise. The present flags are read first
  // and only the one bit is changed, so the file's other attributes stay as they were.
  std::string setFlag(bool on) const {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the file";
    int flags = 0;
    std::string out;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      out = "the file system keeps no file attributes";
    } else {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) out = "the immutable attribute cannot be set here";
    }
    ::close(fd);
    return out;
  }
};

// A folder that can be deleted only in part. Which of its files go before the failure is left
// open; the index must agree with whatever is left.
TEST(Delete, PartialDeleteKeepsWhatIsStillOnDisk) {
  Disk d;
  for (int i = 0; i < 6; ++i) writeBytes(d.at(fmt::format("doomed/f{}.bin", i)), 1000 + size_t(i));
  writeBytes(d.at("doomed/stuck/held.bin"), 4000);
  writeBytes(d.at("doomed/stuck/other.bin"), 50);
  writeBytes(d.at("beside.txt"), 3);
  d.showReal();
  undeletable lock(d.at("doomed/stuck"), d.at("doomed/stuck/held.bin"));
  // Some file systems and containers allow no immutable attribute; the test is then skipped with
  // the reason.
  if (!lock.why.empty()) GTEST_SKIP() << "no undeletable file: " << lock.why;
  d.remove({"doomed", "beside.txt"}, true);
  EXPECT_TRUE(d.app->errorMsg);
  EXPECT_EQ(d.app->message.rfind("Could not delete " + d.at("doomed"), 0), 0u) << d.app->message;
  // Only held.bin is certain to stay. For root just this file is immutable, while for other users
  // the read-only folder protects other.bin as well.
  ASSERT_TRUE(onDisk(d.at("doomed/stuck/held.bin")));
  EXPECT_TRUE(onDisk(d.at("beside.txt"))) << "the delete stops at its first failure";
  d.matchesDisk();
}

// The same command as in the window's menu, with a Trash that cannot be created. The failure must
// be reported and must not turn into a permanent delete.
TEST(Delete, FailedTrashFromTheWindowIsAnErrorAndDeletesNothing) {
  TempDir dir, data;
  // On Linux the user's Trash lies in the folder Trash below XDG_DATA_HOME, so the variable points
  // it into a temporary folder for this test.
  testsupport::ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
  // A file where the Trash folder should be: nothing can go to the Trash.
  writeBytes(data.file("Trash"), 1);
  writeBytes(dir.file("a/x.bin"), 500);
  writeBytes(dir.file("y.bin"), 20);
  testsupport::Window w;
  w.ready();
  App& app = *w.app;
  app.settings.ConfirmRecycle = false;
  app.setPreparedBase(realScan(dir.path()), "", {}, false, nullptr);
  w.settle();
  const auto before = app.session.baseSnap;
  app.tree.sel.clear();
  app.tree.sel.insert(idOf(*before, "a"));
  app.tree.sel.insert(idOf(*before, "y.bin"));
  app.invalidateSelections();
  app.exec("edit.delete");
  ASSERT_TRUE(w.wait([&] { return app.tasks.running() == 0 && !app.message.empty(); }));
  EXPECT_TRUE(app.errorMsg);
  EXPECT_EQ(app.message.rfind("Could not move " + dir.file("a") + " to the Trash", 0), 0u) << app.message;
  EXPECT_TRUE(onDisk(dir.file("a/x.bin")));
  EXPECT_TRUE(onDisk(dir.file("y.bin")));
  // The index may be a new object, but its rows must equal those from before the attempt.
  EXPECT_EQ(rowsOf(*app.session.baseSnap), rowsOf(*before));
}

// Between the question and the answer the base may be replaced, and the IDs in the request then
// belong to an older snapshot. The delete must find its entries in the new base by their paths.
TEST(Delete, ANewBaseMeanwhileIsEditedByPath) {
  Disk d;
  d.showEntries({{"a.txt", 5}, {"b.txt", 7}, {"c.txt", 9}});
  std::function<void(int)> pending;
  // Keeps the callback instead of answering, so the test decides when the question is answered and
  // can change the base before that.
  d.app->askQuestion = [&](const question&, std::function<void(int)> done) { pending = std::move(done); };
  deleteSelected(*d.app, true, {d.of("a.txt")}, "");
  ASSERT_TRUE(pending);
  // While the question is up the base is replaced by a scan whose IDs run the other way.
  const ID oldA = d.of("a.txt");
  d.app->replaceBase(testsupport::scanOf(d.dir.path(), {{"c.txt", 9}, {"b.txt", 7}, {"a.txt", 5}}));
  ASSERT_NE(d.of("a.txt"), oldA);
  // Taken before the delete: this is the entry that would be lost if the old ID were used on the
  // new base.
  const std::string atOldID(d.app->session.baseSnap->NameView(oldA));
  pending(0);
  ASSERT_TRUE(until(*d.app, [&] { return d.app->tasks.running() == 0 && !d.app->message.empty(); }));
  // 5 B is the scanned size; the file on disk had one byte.
  EXPECT_EQ(d.app->message, "Deleted 1 item (5 B) permanently. The space is free now.");
  EXPECT_EQ(d.of("a.txt"), NoID);
  EXPECT_NE(d.of(atOldID), NoID) << "the entry at the old ID in the new base stays";
  // Three files less the deleted one leave two in the root's total, so the folder sums were
  // updated along with the entry.
  EXPECT_EQ(d.app->session.baseSnap->Nodes[0].Files, 2u);
}

// The arguments are the number removed, the number requested, the size text, whether the delete
// was permanent and whether it was canceled. With 2 of 5 removed, the remaining 3 are added as not
// removed.
TEST(Delete, FeedbackTexts) {
  EXPECT_EQ(cleanupFeedback(0, 3, "0 B", true, true), "Cleanup canceled; nothing was removed.");
  EXPECT_EQ(cleanupFeedback(0, 3, "0 B", true, false), "Nothing was removed.");
  EXPECT_EQ(cleanupFeedback(1, 1, "1 B", false, false),
            "Moved 1 item (1 B) to the Trash. They still take disk space until the Trash is emptied.");
  EXPECT_EQ(cleanupFeedback(2, 5, "2 B", true, false),
            "Deleted 2 items (2 B) permanently. The space is free now. 3 could not be removed.");
}

}  // namespace
}  // namespace ostrel::desktop
