// The window's background work on a real tree racing the window's end: a
// folder read again, a delete, a history record and an export at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support.h"
#include "desktop/ui/exports.h"
#include "desktop/ui/refresh.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using testsupport::Window;

void writeBytes(const fs::path& p, size_t n) {
  fs::create_directories(p.parent_path());
  testsupport::writeText(p.string(), std::string(n, 'x'));
}

// A window showing a finished scan of a small real tree, history kept and the
// Trash in a folder of the test's own.
struct Busy : Window {
  testsupport::TempDir dir, data;
  testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
  const fs::path root = dir.path();
  Busy() {
    for (int d = 0; d < 8; ++d) {
      for (int f = 0; f < 40; ++f) writeBytes(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), 100 + f);
    }
    ready();
    app->settings.KeepHistory = true;
    app->settings.ConfirmRecycle = false;
    app->target = root.string();
    app->startScan();
    EXPECT_TRUE(wait([&] { return app->session.baseSnap && !app->session.scanning; }));
  }
  index::ID folder(const char* name) { return findBase(*app, (root / name).string()).first; }
  // Starts a refresh, a delete to the Trash, a history record and an export.
  void startEverything() {
    app->pickSaveFile = [this](const std::string&, const std::string&, const std::string&,
                               std::function<void(std::string)> done) { done((root / "out.csv").string()); };
    writeBytes(root / "d0" / "new", 5000);
    app->refreshFolder(folder("d0"));
    app->tree.sel.clear();
    app->tree.sel.insert(folder("d1"));
    app->invalidateSelections();
    app->exec("edit.delete");
    app->recordHistoryHook(app->session.baseSnap);
    app->exec("export.scan");
  }
};

TEST(DesktopTasksConcurrent, ShutdownJoinsWorkStillRunning) {
  Busy w;
  ASSERT_NE(w.folder("d1"), index::NoID);
  w.startEverything();
  w.app->shutdown();  // joins every task; what they post afterwards does nothing
  EXPECT_EQ(w.app->tasks.running(), 0u);
}

TEST(DesktopTasksConcurrent, WorkFinishingTogetherLeavesTheIndexAsTheDisk) {
  Busy w;
  w.startEverything();
  ASSERT_TRUE(w.wait([&] { return w.app->tasks.running() == 0 && !w.app->session.refreshing; }));
  w.settle();
  EXPECT_FALSE(w.app->errorMsg) << w.app->message;
  EXPECT_FALSE(fs::exists(w.root / "d1"));
  EXPECT_EQ(w.folder("d1"), index::NoID);
  const index::Snapshot& b = *w.app->session.baseSnap;
  EXPECT_EQ(b.Nodes[0].Files, 7u * 40 + 1);
  EXPECT_TRUE(fs::exists(w.root / "out.csv"));
}

}  // namespace
}  // namespace ostrel::desktop
