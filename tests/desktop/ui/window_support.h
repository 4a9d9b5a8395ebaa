#pragma once
// The application object of the window tests, and a window made as Run makes it.

#include <QApplication>
#include <QLayout>
#include <QObject>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "../support.h"
#include "desktop/ui/app.h"
#include "desktop/ui/view.h"
#include "index/snapshot.h"

namespace ostrel::desktop::testsupport {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "desktop_tests";
  static char option[] = "-platform";
  static std::string platform;
  static char* argv[] = {name, nullptr, nullptr, nullptr};
  // Qt's runtime folder, gone with the process.
  static TempDir runtime;
  static QApplication* instance = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
      // A desktop-sized screen (Qt's offscreen one is 800 x 600), so that the window keeps its default size.
      const std::string screens = runtime.file("screens.json");
      writeText(screens, R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
      platform = "offscreen:configfile=" + screens;
      argv[1] = option;
      argv[2] = platform.data();
      argc = 3;
    }
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// An App with its window up and its first frame drawn; settings live in a
// folder of its own.
struct Window {
  TempDir config;
  ScopedEnv env{"OSTREL_CONFIG_DIR", config.path().c_str()};
  QObject dispatcher;
  std::unique_ptr<App> app;

  explicit Window(const prefs& p = defaultPrefs(), bool start = true) {
    qtApp();
    app = std::make_unique<App>();
    app->settings = p;
    app->tree.init(*app);
    app->listDrives = [] { return std::vector<platform::Drive>{}; };
    app->verbInstalled = [] { return false; };
    app->renderShellIcons = [] { return std::map<std::string, QImage>{}; };
    if (start) open();
  }
  void open(const std::string& startPath = "") {
    whenReady(*app, dispatcher, startPath);
    (void)QTest::qWaitFor([&] { return app->win->shownForReal(); }, 5000);
  }
  ~Window() {
    if (app->win && !app->closed) app->win->close();
    app.reset();
  }
  MainWindow& win() { return *app->win; }
  // Once the start-up information has arrived (it rebuilds the menu bar).
  void ready() {
    (void)QTest::qWaitFor([&] { return app->drivesReady; }, 5000);
    settle();
  }
  // The menu bar's height above the content.
  int menuHeight() { return app->win->layout()->menuBar()->height(); }
  // Runs the frames that are due now.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    app->win->view();
  }
  // Runs frames until done holds, for at most ten seconds.
  bool wait(const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
          settle();
          return done();
        },
        10000);
  }
  // Shows the scan of "/r" in the window, made the active one.
  void showActive(std::shared_ptr<const index::Snapshot> scan) {
    ready();
    app->session.snap = app->session.baseSnap = std::move(scan);
    app->target = "/r";
    settle();
    QApplication::setActiveWindow(&win());
    (void)QTest::qWaitForWindowActive(&win(), 2000);
  }
};

// /r with a folder "a" holding one file, and a file beside it; edit may
// change the finished snapshot before it is shared.
inline std::shared_ptr<const index::Snapshot> smallScan(const std::function<void(index::Snapshot&)>& edit = {}) {
  auto s = std::make_shared<index::Snapshot>(index::New("/r"));
  const index::ID a = *s->Add(0, "a", 0, 0, 0, index::FlagDir);
  (void)s->Add(a, "one.txt", 1536, 4096, 0, 0);
  (void)s->Add(0, "big.bin", 3 << 20, 3 << 20, 0, 0);
  s->Finalize();
  if (edit) edit(*s);
  return s;
}

}  // namespace ostrel::desktop::testsupport
