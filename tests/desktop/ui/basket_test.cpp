// The cleanup basket in the window: adding, the check against the scan and
// the disk, and clean-ups of real files with the index checked afterwards.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../scans.h"
#include "desktop/ui/basket.h"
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

// Drives a window over a scan of a real folder. check and clean return only after waiting for the
// background work, so a test can read the basket and the index right after them.
struct Disk : testsupport::disk::realFolder {
  // Selects the entries in the tree and runs the command.
  void run(std::string_view command, const std::vector<std::string>& rels) {
    app->tree.expandSubtree(0);  // the tree's selection holds rows on screen
    app->tree.sel.clear();
    // An empty path stands for the scan root, whose ID is 0.
    for (const auto& r : rels) app->tree.sel.insert(r.empty() ? ID(0) : of(r));
    // sel was changed directly, so answers derived from the old selection must go before the
    // command reads them.
    app->invalidateSelections();
    app->message.clear();
    app->exec(command);
  }
  void check() {
    checkBasket(*app);
    EXPECT_TRUE(until(*app, [&] { return !app->basket.busy; }));
  }
  std::vector<basketStatus> statuses() const {
    std::vector<basketStatus> out;
    for (const basketRow& r : app->basket.rows) out.push_back(r.status);
    return out;
  }
  void clean(bool permanent) {
    app->message.clear();
    cleanBasket(*app, permanent);
    // Waits for three things: no task runs, a message has come, and the basket is idle again. The
    // message was emptied above, so one that is there now belongs to this clean-up.
    EXPECT_TRUE(until(*app, [&] { return app->tasks.running() == 0 && !app->message.empty() && !app->basket.busy; }));
  }
};

TEST(Basket, AddingReportsWhatHappened) {
  Disk d;
  writeBytes(d.at("a/x.bin"), 10);
  writeBytes(d.at("b.txt"), 5);
  d.showReal();
  d.run("item.basketAdd", {"a", "b.txt"});
  EXPECT_EQ(d.app->message,
            "Added 2 items to the cleanup basket (2 items in all). Review it with Tools → Cleanup Basket "
            "(Ctrl+Shift+B).");
  d.run("item.basketAdd", {"b.txt"});
  EXPECT_EQ(d.app->message, "Already in the cleanup basket.");
  d.run("item.basketAdd", {""});
  EXPECT_TRUE(d.app->errorMsg);
  EXPECT_EQ(d.app->message, "Ostrel does not delete " + d.dir.path() + " (the scan root).");
  // A mixed selection adds what it can. a/x.bin goes in although its folder is in the basket
  // already, giving 2 + 1 = 3 items, and the root is only reported as skipped.
  d.run("item.basketAdd", {"a/x.bin", ""});
  EXPECT_EQ(d.app->message, "Added 1 item to the cleanup basket (3 items in all). Review it with Tools → Cleanup "
                            "Basket (Ctrl+Shift+B). Skipped " + d.dir.path() + " (the scan root).");

  // Tells whether the menus would offer the remove command for a selection. One selected entry
  // that is itself in the basket is enough.
  const auto visible = [&](const std::vector<std::string>& rels) {
    d.app->tree.expandSubtree(0);
    d.app->tree.sel.clear();
    for (const auto& r : rels) d.app->tree.sel.insert(d.of(r));
    d.app->invalidateSelections();
    return d.app->cmds.find("item.basketRemove")->second.visible(*d.app);
  };
  EXPECT_TRUE(visible({"b.txt"}));
  d.run("item.basketRemove", {"b.txt", "a"});
  EXPECT_EQ(d.app->message, "Removed 2 items from the cleanup basket.");
  EXPECT_FALSE(visible({"b.txt", "a"}));
  // Removing the folder a leaves a/x.bin in the basket, as it was added as an item of its own.
  EXPECT_TRUE(visible({"a/x.bin"}));
}

TEST(Basket, CleanupOfARealTreeMatchesAFreshScan) {
  for (bool permanent : {false, true}) {
    Disk d;
    writeBytes(d.at("keep/x.bin"), 5000);
    writeBytes(d.at("keep/sub/y.bin"), 300);
    writeBytes(d.at("old/a.bin"), 7000);
    writeBytes(d.at("old/deep/b.bin"), 100);
    writeBytes(d.at("loose.txt"), 42);
    writeBytes(d.at("edited.txt"), 8);
    d.showReal();
    // old/deep/b.bin goes in before old, so the check must find it included in a folder that comes
    // later in the list.
    for (const char* rel : {"old/deep/b.bin", "old", "loose.txt", "keep/sub/y.bin", "edited.txt"}) {
      d.run("item.basketAdd", {rel});
    }
    // 9 bytes where the scan saw 8: the check must mark the file as changed, and the clean-up must
    // leave it.
    writeBytes(d.at("edited.txt"), 9);
    d.check();
    EXPECT_EQ(d.statuses(), (std::vector<basketStatus>{basketIncluded, basketReady, basketReady, basketReady,
                                                        basketChanged}));
    d.clean(permanent);
    ASSERT_EQ(d.asked.size(), 1u);
    const question& q = d.asked[0];
    EXPECT_EQ(q.title, "Cleanup Basket");
    EXPECT_EQ(q.message, permanent ? "Permanently delete 3 items?" : "Move 3 items to the Trash?");
    // The ready items are old, loose.txt and keep/sub/y.bin: 7000 + 100 + 42 + 300 = 7442 bytes in
    // 4 files, or 7.3 KiB. The text from " (about" on is not compared.
    EXPECT_EQ(q.detail.substr(0, q.detail.find(" (about")), "4 files, 7.3 KiB") << q.detail;
    EXPECT_NE(q.detail.find("\n1 item in the basket will be left alone; the review says why."), std::string::npos);
    EXPECT_FALSE(d.app->errorMsg) << d.app->message;
    const std::string want =
        permanent ? "Deleted 3 items (7.3 KiB) permanently. The space is free now."
                  : "Moved 3 items (7.3 KiB) to the Trash. They still take disk space until the Trash is emptied.";
    EXPECT_EQ(d.app->message, want);
    EXPECT_EQ(d.app->basket.result, want);
    for (const char* gone : {"old", "loose.txt", "keep/sub/y.bin"}) {
      EXPECT_FALSE(onDisk(d.at(gone))) << gone;
      EXPECT_EQ(d.of(gone), NoID) << gone;
    }
    EXPECT_TRUE(onDisk(d.at("edited.txt")));
    if (!permanent) {
      // The folder moves as a whole, so b.bin keeps its place below old in the Trash.
      EXPECT_TRUE(onDisk(d.trash.path() + "/Trash/files/old/deep/b.bin"));
      EXPECT_TRUE(onDisk(d.trash.path() + "/Trash/files/loose.txt"));
    }
    // What was removed left the basket; the included file went with its folder.
    ASSERT_EQ(d.app->basket.items.size(), 2u);
    EXPECT_EQ(d.app->basket.items[0].path, d.at("old/deep/b.bin"));
    EXPECT_EQ(d.app->basket.items[1].path, d.at("edited.txt"));
    // b.bin turns from included to not in scan: its own entry went from the index together with
    // old.
    EXPECT_EQ(d.statuses(), (std::vector<basketStatus>{basketNotInScan, basketChanged}));
    writeBytes(d.at("edited.txt"), 8);  // back to what the scan saw, for the comparison
    d.matchesDisk();
    // Of six files four are gone; keep/x.bin and edited.txt remain.
    EXPECT_EQ(d.app->session.baseSnap->Nodes[0].Files, 2u);
  }
}

TEST(Basket, AFolderWhoseContentsChangedIsLeftAlone) {
  Disk d;
  writeBytes(d.at("photos/a.jpg"), 100);
  // The scan's time of the folder is in the past, so any change later shows.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(48);
  // Set after a.jpg is written, because creating a file in a folder moves the folder's time to
  // now.
  fs::last_write_time(d.at("photos"), past);
  d.showReal();
  d.run("item.basketAdd", {"photos"});
  d.check();
  EXPECT_EQ(d.statuses(), std::vector<basketStatus>{basketReady});
  writeBytes(d.at("photos/new.jpg"), 100);  // the user never saw it
  d.check();
  ASSERT_EQ(d.statuses(), std::vector<basketStatus>{basketChanged});
  EXPECT_EQ(d.app->basket.rows[0].note, "Its contents changed after the scan. Rescan to include it.");
  // Called directly, since clean would also wait for the message of a finished clean-up.
  cleanBasket(*d.app, true);
  EXPECT_TRUE(d.asked.empty()) << "nothing is ready, nothing is asked";
  EXPECT_TRUE(onDisk(d.at("photos/new.jpg")));
}

TEST(Basket, AFailedTrashDeletesNothing) {
  Disk d;
  // A file where the Trash folder should be: nothing can go to the Trash.
  writeBytes(d.trash.file("Trash"), 1);
  writeBytes(d.at("a/x.bin"), 500);
  writeBytes(d.at("y.bin"), 20);
  d.showReal();
  // Kept so that the rows can be compared after the failed clean-up, whichever snapshot the app
  // holds then.
  const auto before = d.app->session.baseSnap;
  d.run("item.basketAdd", {"a", "y.bin"});
  d.check();
  d.clean(false);
  EXPECT_TRUE(d.app->errorMsg);
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(d.app->message.rfind("Could not move " + d.at("a") + " to the Trash", 0), 0u) << d.app->message;
  EXPECT_EQ(d.app->basket.result.rfind("Nothing was removed. Could not move ", 0), 0u) << d.app->basket.result;
  EXPECT_TRUE(onDisk(d.at("a/x.bin")));
  EXPECT_TRUE(onDisk(d.at("y.bin")));
  EXPECT_EQ(rowsOf(*d.app->session.baseSnap), rowsOf(*before));
  EXPECT_EQ(d.app->basket.items.size(), 2u);
  EXPECT_EQ(d.statuses(), (std::vector<basketStatus>{basketReady, basketReady}));
}

TEST(Basket, ASavedScanHoldsNothingOfTheBasket) {
  Disk d;
  writeBytes(d.at("a.bin"), 5);
  d.showReal();
  d.run("item.basketAdd", {"a.bin"});
  // A source makes this a saved scan. Its entries must not count as found for a clean-up, although
  // a.bin is still in the index and on the disk.
  d.app->session.source = "/saved/scan.ostrel";
  d.check();
  EXPECT_EQ(d.statuses(), std::vector<basketStatus>{basketNotInScan});
  cleanBasket(*d.app, false);
  EXPECT_TRUE(d.asked.empty());
  // A new scan finds it again by path.
  d.app->session.source.clear();
  d.showReal();
  d.check();
  EXPECT_EQ(d.statuses(), std::vector<basketStatus>{basketReady});
  // The row must carry the ID from the new scan, as an ID means something only within its own
  // snapshot.
  EXPECT_EQ(d.app->basket.rows[0].id, d.of("a.bin"));
}

}  // namespace
}  // namespace ostrel::desktop
