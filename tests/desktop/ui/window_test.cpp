/*
 * Drives a real main window and checks how the App's state reaches the widgets and how input comes
 * back into that state. A test builds a Window, sets settings, session or message fields directly,
 * runs frames through settle or view, and then reads widget texts, sizes or visibility. Tests that
 * must replace a hook or post work before the first frame build it with start false and call open
 * themselves. The portal's answer about the colour scheme lies outside any App, so the tests that
 * set it put it back to nullopt when done.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "desktop/ui/theme.h"
#include "window_support.h"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using testsupport::Window;

// Renders the whole widget on each call. p is in widget coordinates, which match image pixels only
// at a device pixel ratio of 1, as the offscreen screen file sets it.
QColor pixelAt(QWidget& w, QPoint p) { return w.grab().toImage().pixelColor(p); }

TEST(Window, OpensWithItsTitleAndSizes) {
  Window w;
  EXPECT_EQ(w.win().windowTitle(), "Ostrel");
  // The menu bar sits above the content, which keeps its own size.
  const int bar = w.menuHeight();
  // With a bar of height zero the two size checks below would pass without showing that its height
  // is added to the content's.
  EXPECT_GT(bar, 0);
  EXPECT_EQ(w.win().size(), QSize(1280, 800 + bar));
  EXPECT_EQ(w.win().minimumSize(), QSize(760, 480 + bar));
  EXPECT_EQ(w.win().windowOpacity(), 1.0);
  EXPECT_EQ(w.win().widget("toolbar"), nullptr);  // regions are kept by their own keys
  // No scan is loaded here, so the regions of the workspace must be registered from the start and
  // not first when a scan arrives.
  for (const char* key : {"back", "forward", "up", "drive-picker", "location", "search", "info-bar",
                          "empty-workspace", "workspace", "split", "types-split", "tm-colors", "tm-max", "tm-hide",
                          "error-dismiss"}) {
    EXPECT_NE(w.win().widget(key), nullptr) << key;
  }
  EXPECT_EQ(w.win().widget("back")->toolTip(), "Back (Alt+Left)");
  EXPECT_EQ(w.win().widget("up")->accessibleName(), "Up one level (Alt+Up)");
}

TEST(Window, ChromeAndGridFollowTheTheme) {
  for (const char* mode : {"Dark", "Light"}) {
    prefs p = defaultPrefs();
    p.Theme = std::string(mode) == "Dark" ? themeMode::dark : themeMode::light;
    Window w(p);
    w.settle();
    const palette pal = chromePalette(std::string(mode) == "Dark");
    QWidget& win = w.win();
    const int y = w.menuHeight();  // the content starts below the menu bar
    // The sample points rely on the default content of 1280 x 800. The toolbar's border lies 35
    // rows down and the status bar's at 776, so a change to either bar's height moves these
    // numbers. x = 1277 is three pixels from the right edge, clear of the toolbar's controls.
    EXPECT_EQ(pixelAt(win, {1277, y + 10}), qcolor(pal.chrome)) << mode;     // toolbar, in its padding
    EXPECT_EQ(pixelAt(win, {640, y + 35}), qcolor(pal.separator)) << mode;   // its bottom border
    EXPECT_EQ(pixelAt(win, {640, y + 400}), qcolor(pal.grid)) << mode;       // the empty workspace
    EXPECT_EQ(pixelAt(win, {640, y + 790}), qcolor(pal.chrome)) << mode;     // status bar
    EXPECT_EQ(pixelAt(win, {640, y + 776}), qcolor(pal.separator)) << mode;  // its top border
  }
}

TEST(Window, SystemThemeFollowsThePortalElseThePalette) {
  Window w;
  w.app->settings.Theme = themeMode::system;
  // An answer of 1 asks for dark and 2 for light. Both are tried, so a result that ignores the
  // portal fails one of the two checks.
  systemScheme::setPortalAnswer(1);
  EXPECT_TRUE(dark(w.app->settings));
  systemScheme::setPortalAnswer(2);
  EXPECT_FALSE(dark(w.app->settings));
  systemScheme::setPortalAnswer(0);  // no preference: the palette Qt started with, light here
  EXPECT_FALSE(dark(w.app->settings));
  // The portal still has no preference, which gave light just above, so dark can now come only
  // from the fixed setting.
  w.app->settings.Theme = themeMode::dark;
  EXPECT_TRUE(dark(w.app->settings));
  systemScheme::setPortalAnswer(std::nullopt);
}

// The desktop's scheme can change at any time; a closed window's App must not
// hear of it (under ASan this reads freed memory otherwise).
TEST(Window, SchemeChangeAfterCloseReachesNoClosedApp) {
  { Window gone; }
  // The first window was closed and its App freed at the end of its block, so this is the first
  // change that could reach a leftover listener. It also makes the later 2 a real change of
  // answer.
  systemScheme::setPortalAnswer(1);
  Window w;
  bool framed = false;
  // The menu sync is part of a frame, so this hook tells the test that the change caused one.
  w.win().onSyncMenu = [&] { framed = true; };
  systemScheme::setPortalAnswer(2);
  (void)QTest::qWaitFor([&] { return framed; }, 2000);
  EXPECT_TRUE(framed);  // the open one still follows the change
  systemScheme::setPortalAnswer(std::nullopt);
}

TEST(Window, PostedClosureRunsBeforeTheMenuSyncOfItsFrame) {
  Window w(defaultPrefs(), false);
  std::vector<std::string> order;
  // Posted before the window exists: drained at the start of the first frame.
  std::jthread([&] { w.app->post([&] { order.push_back("early"); }); }).join();
  // Nothing has opened a window yet. The thread above is already joined, so its closure is in the
  // queue before open runs the first frame.
  w.app->win = nullptr;
  bool synced = false;
  w.open();
  w.win().onSyncMenu = [&] {
    // Only the first sync is recorded, however many frames settle runs.
    if (!synced) order.push_back("sync");
    synced = true;
  };
  w.settle();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "early");
  // Posted from a task once the window is up: it runs, and the frame it asks for syncs after it.
  order.clear();
  // The hook above has spent its single entry, so a new one without that guard is needed to see
  // the sync that follows the posted closure.
  w.win().onSyncMenu = [&] { order.push_back("sync"); };
  std::jthread([&] { w.app->post([&] { order.push_back("late"); }); }).join();
  (void)QTest::qWaitFor([&] { return order.size() >= 2; }, 2000);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "late");
  EXPECT_EQ(order[1], "sync");
}

TEST(Window, StatusLineMessageTiming) {
  struct Case {
    const char* name;
    bool error, scanning;
    std::chrono::milliseconds age;
    const char* shown;
    bool kept;  // message still held afterwards
  };
  // A plain message passes through two limits. After five seconds the line goes blank but the text
  // is kept, and after twelve the text is dropped too: at 6s it is hidden and kept, at 12500ms it
  // is gone. A running scan hides it early without dropping it. An error ignores both limits and
  // the scan. The case at 4900ms leaves 100ms for the test's own running time.
  const Case cases[] = {
      {"fresh", false, false, 0ms, "hello", true},
      {"while a scan runs", false, true, 1s, "", true},
      {"at five seconds", false, false, 4900ms, "hello", true},
      {"past five seconds", false, false, 6s, "", true},
      {"past twelve seconds", false, false, 12500ms, "", false},
      {"error while a scan runs", true, true, 1s, "hello", true},
      {"error past twelve seconds", true, false, 60s, "hello", true},
  };
  for (const Case& c : cases) {
    Window w;
    if (c.error) {
      w.app->fail("{}", "hello");
    } else {
      w.app->notify("{}", "hello");
    }
    // Moving the time stamp back gives the message its age without any waiting.
    w.app->messageAt = uiClock::now() - c.age;
    w.app->session.scanning = c.scanning;
    w.win().view();
    EXPECT_EQ(w.win().statusText()->text().toStdString(), c.shown) << c.name;
    EXPECT_EQ(!w.app->message.empty(), c.kept) << c.name;
    // isVisibleTo leaves out whether the window itself is on screen, so only the button's own
    // state and that of its parents up to the window count.
    EXPECT_EQ(w.win().widget("error-dismiss")->isVisibleTo(&w.win()), c.error) << c.name;
    if (c.error) {
      EXPECT_EQ(w.win().statusText()->toolTip(), "hello") << c.name;
    }
  }
}

TEST(Window, DismissAndClearErrorLeavePlainMessages) {
  Window w;
  w.app->fail("cannot read {}", "/x");
  w.win().view();
  EXPECT_EQ(w.win().statusText()->text(), "cannot read /x");
  QTest::mouseClick(w.win().widget("error-dismiss"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(w.app->errorMsg);
  EXPECT_TRUE(w.app->message.empty());
  EXPECT_EQ(w.win().statusText()->text(), "");

  // clearError must tell the two kinds apart: a plain message survives it, while an error loses
  // both its text and its time stamp. The error below replaces "saved", so the old text does not
  // come back afterwards.
  w.app->notify("saved");
  w.app->clearError();
  EXPECT_EQ(w.app->message, "saved");
  w.app->fail("broken");
  w.app->clearError();
  EXPECT_TRUE(w.app->message.empty());
  EXPECT_FALSE(w.app->messageAt.has_value());
}

TEST(Window, ItemStatusTexts) {
  Window w;
  w.app->session.snap = testsupport::smallScan();
  const index::Snapshot& s = *w.app->session.snap;
  index::ID folder = index::NoID, file = index::NoID, big = index::NoID;
  // ID 0 is the root, so the search starts at 1. Looking the entries up by name keeps the test
  // free of assumptions about their numbers.
  for (index::ID id = 1; id < s.Nodes.size(); ++id) {
    if (s.NameView(id) == "a") folder = id;
    if (s.NameView(id) == "one.txt") file = id;
    if (s.NameView(id) == "big.bin") big = id;
  }
  EXPECT_EQ(w.win().itemStatus(folder, false), "/r/a  ·  1.5 KiB  ·  1 file");
  EXPECT_EQ(w.win().itemStatus(file, false), "/r/a/one.txt  ·  1.5 KiB");
  // The folder's 1536 bytes and the 3 MiB file make 3147264 bytes, or 3.0015 MiB, which prints as
  // 3.0. The count covers files at all depths, not the folder.
  EXPECT_EQ(w.win().itemStatus(0, false), "/r  ·  3.0 MiB  ·  2 files");
  EXPECT_EQ(w.win().itemStatus(folder, true), "Smaller items in /r/a");
  w.app->settings.Metric = sizeMetric::allocated;
  w.app->settings.Units = "Decimal";
  // Both settings show in this one value: the allocated 4096 bytes replace the size of 1536, and
  // dividing by 1000 gives 4.096, printed as 4.1 KB.
  EXPECT_EQ(w.win().itemStatus(file, false), "/r/a/one.txt  ·  4.1 KB");
  (void)big;
  // With no message the status line shows the entry under the pointer.
  w.app->browse.hover = file;
  w.win().view();
  EXPECT_EQ(w.win().statusText()->text(), "");  // the frame resets hover before views set it
}

TEST(Window, CtrlWheelZoomsTheTablesWithinItsRange) {
  struct Case {
    float from;
    std::vector<int> deltas;  // one wheel event each
    float to;
  };
  // A delta of 120 is one notch and moves the zoom by a tenth, within 0.75 to 2. Results land on
  // tenths unless a limit stops them: 0.75 goes up to 0.9, not 0.85, and 1.95 stops at 2.
  const Case cases[] = {
      {1, {120}, 1.1f},
      {1, {-120}, 0.9f},
      {2, {120}, 2},
      {0.75f, {-120}, 0.75f},
      {0.75f, {120}, 0.9f},
      {1.95f, {120}, 2},
      {1, {240}, 1.2f},
      {1, {40, 40, 40, 40, 40, 40}, 1.2f},  // a fine wheel: two whole turns in parts
      {1, {60, -60, 60}, 1},                // back and forth never adds up to a turn
  };
  for (const Case& c : cases) {
    // Each case gets a new window, so that part of a turn left over from one case cannot count
    // towards the next.
    Window w;
    w.app->session.snap = testsupport::smallScan();
    w.app->settings.Zoom = c.from;
    w.settle();
    QWidget* target = w.win().widget("folder-tree");
    ASSERT_TRUE(target->isVisible());
    const QPointF at(5, 5);
    for (int delta : c.deltas) {
      QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
      // Without Ctrl the wheel is the view's own.
      QWheelEvent plain(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // This event must not add to the collected turn either. In the case of six 40s, counting it
      // would make 480 instead of 240, four steps instead of two, and end at 1.4.
      QApplication::sendEvent(target, &plain);
    }
    EXPECT_FLOAT_EQ(w.app->settings.Zoom, c.to) << c.from << " " << c.deltas.size();
  }
}

TEST(Window, TreemapPaneHideAndMaximise) {
  Window w;
  w.app->session.snap = testsupport::smallScan();
  w.settle();
  MainWindow& win = w.win();
  QWidget* tables = win.findChild<QWidget*>("tables-pane");
  QWidget* map = win.findChild<QWidget*>("treemap-pane");
  EXPECT_TRUE(tables->isVisible());
  EXPECT_TRUE(map->isVisible());
  // The divider sits at the setting's share.
  auto* split = static_cast<QSplitter*>(win.widget("split"));
  const QList<int> sizes = split->sizes();
  // The setting is the first pane's share in percent, 62 by default. Splitter sizes are whole
  // pixels, hence the tolerance of one point.
  EXPECT_NEAR(100.0 * sizes[0] / (sizes[0] + sizes[1]), 62, 1);

  // Hidden but maximised still shows the maximised treemap.
  w.app->settings.ShowTreemap = false;
  w.app->tm.maximized = true;
  w.settle();
  EXPECT_FALSE(tables->isVisible());
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(win.widget("tm-max")->toolTip(), "Restore treemap (Ctrl+Shift+M)");
  // Hiding has to clear the maximised state as well. ShowTreemap is already false here and the map
  // is still up, so changing that setting alone would leave it on screen.
  QTest::mouseClick(win.widget("tm-hide"), Qt::LeftButton);
  w.settle();
  EXPECT_FALSE(w.app->settings.ShowTreemap);
  EXPECT_FALSE(w.app->tm.maximized);
  EXPECT_TRUE(tables->isVisible());
  EXPECT_FALSE(map->isVisible());

  w.app->settings.ShowTreemap = true;
  w.settle();
  QTest::mouseClick(win.widget("tm-max"), Qt::LeftButton);
  w.settle();
  EXPECT_TRUE(w.app->tm.maximized);
  EXPECT_FALSE(tables->isVisible());
}

TEST(Window, TreemapColorsSelectStoresTheSetting) {
  Window w;
  w.app->session.snap = testsupport::smallScan();
  w.app->settings.TreemapColors = "Folder";
  w.settle();
  auto* box = static_cast<QComboBox*>(w.win().widget("tm-colors"));
  EXPECT_EQ(box->currentText(), "Color by folder");
  // activated is the signal Qt sends for a user's choice, and changing the index from code does
  // not send it. Emitting it directly stands for picking the third entry.
  box->activated(2);
  w.settle();
  EXPECT_EQ(w.app->settings.TreemapColors, "Mono");
  w.app->settings.TreemapColors = "Rainbow";
  w.settle();
  // A stored value that matches no entry leaves the box with no selection, rather than showing a
  // colouring that is not the one set.
  EXPECT_EQ(box->currentIndex(), -1);
}

TEST(Window, DrivesSetTheTargetOnlyWhenThereIsNone) {
  // The root drive comes second on purpose: a target of "/" then shows that it was chosen for its
  // path and not for being first.
  const std::vector<platform::Drive> list = {{"/mnt/x", "x", "ext4", 10, 1}, {"/", "Local disk", "ext4", 10, 1}};
  Window empty;
  empty.app->setDrives(list);
  EXPECT_TRUE(empty.app->drivesReady);
  EXPECT_EQ(empty.app->target, "/");
  Window set;
  set.app->target = "/home/ann";
  set.app->setDrives(list);
  EXPECT_EQ(set.app->target, "/home/ann");
}

TEST(Window, StartupInfoArrivesThroughPost) {
  // The hooks have to be replaced before open, which starts the gathering of this information.
  Window w(defaultPrefs(), false);
  w.app->listDrives = [] { return std::vector<platform::Drive>{{"/", "Local disk", "ext4", 10, 1}}; };
  w.app->verbInstalled = [] { return true; };
  w.open();
  (void)QTest::qWaitFor([&] { return w.app->drivesReady; }, 5000);
  EXPECT_TRUE(w.app->drivesReady);
  EXPECT_TRUE(w.app->explorerVerb);
  EXPECT_TRUE(w.app->startupStarted);
}

TEST(Window, CloseSavesSettingsWithTheTarget) {
  Window w;
  w.app->target = "/srv/data";
  w.app->settings.Theme = themeMode::light;
  w.win().close();
  EXPECT_TRUE(w.app->closed);
  // Read back from the window's own folder, so this checks what was written to disk. Only
  // app->target was set above, so closing must have copied it into the settings.
  const prefs saved = loadPrefs(w.config.path());
  EXPECT_EQ(saved.Target, "/srv/data");
  EXPECT_EQ(saved.Theme, themeMode::light);
  bool ran = false;
  // A closure posted after closing must be dropped. Processing events gives it the chance to run
  // if it had been queued after all.
  w.app->post([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// Tasks post through the real dispatcher while the window closes; the
// dispatcher outlives the window and nothing runs once it closed.
TEST(WindowConcurrent, PostsFromEightThreadsRacingShutdown) {
  // The outcome depends on timing, so the race is run several times, each with a new window.
  for (int round = 0; round < 5; ++round) {
    auto w = std::make_unique<Window>();
    std::atomic<bool> closing{false};
    std::atomic<int> afterClose{0}, ran{0};
    App* app = w->app.get();
    for (int t = 0; t < 8; ++t) {
      // The tasks refer to locals of this round, which works because close joins them before those
      // locals go away. They post through their own copy of the queue handle and touch app only
      // inside the posted closure.
      w->app->tasks.start([app, &closing, &afterClose, &ran, h = w->app->queue](std::stop_token stop) {
        while (!stop.stop_requested()) {
          h.post([app, &closing, &afterClose, &ran] {
            if (app->closed || closing.load()) afterClose++;
            ran++;
          });
        }
      });
    }
    (void)QTest::qWaitFor([&] { return ran.load() > 100; }, 5000);
    // Set before close, on the thread that runs the closures, so a closure that runs at any point
    // from here on counts as late.
    closing = true;
    w->win().close();  // shutdown joins the tasks
    EXPECT_EQ(w->app->tasks.running(), 0u);
    // Events are processed before and after the window is destroyed, so a closure still waiting at
    // either stage would run and raise afterClose.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    w.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(afterClose.load(), 0);
    EXPECT_GT(ran.load(), 100);
  }
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

TEST(Window, MemoryTrimWaitsForASettledView) {
  Window w;
  App& a = *w.app;
  // The times are passed in by hand, so the limits can be checked to the millisecond without
  // sleeping.
  const auto t0 = uiClock::now();
  a.trimPending = true;
  a.trimAfterShown(t0);  // nothing shown yet
  EXPECT_FALSE(a.trimAt.has_value());
  a.session.snap = testsupport::smallScan();
  a.session.scanning = true;
  // The trim is due at once, but the running scan must clear the time instead of letting it fire.
  // The next quiet call then starts a full 200ms wait.
  a.trimAt = t0;
  a.trimAfterShown(t0);  // busy: the wait starts again later
  EXPECT_FALSE(a.trimAt.has_value());
  a.session.scanning = false;
  a.trimAfterShown(t0);
  ASSERT_TRUE(a.trimAt.has_value());
  EXPECT_EQ(*a.trimAt, t0 + 200ms);
  // One millisecond early nothing happens, while at exactly 200ms the trim is done and both fields
  // are cleared.
  a.trimAfterShown(t0 + 199ms);
  EXPECT_TRUE(a.trimPending);
  a.trimAfterShown(t0 + 200ms);
  EXPECT_FALSE(a.trimPending);
  EXPECT_FALSE(a.trimAt.has_value());
}

TEST(Window, EscapeStopsARunningScan) {
  Window w;
  w.app->session.scanning = true;
  w.app->session.cancelScan.emplace();
  // No scan really runs. The handle is taken before the key press, so the request can be seen
  // whatever the window then does with cancelScan.
  const base::Cancel handle = w.app->session.cancelScan->handle();
  QTest::keyClick(&w.win(), Qt::Key_Escape);
  w.settle();
  EXPECT_TRUE(handle.cancelled());
}

TEST(Window, TextButtonIsKeyedAndReportsItsClickOnce) {
  Window w;
  w.app->session.snap = testsupport::smallScan();
  frame f;
  f.t = baseTheme(false, true);
  textButtonWidget* b = w.win().textButton(f, "dup-keep", "Keep newest", "Keep the newest copy", true);
  // The same key gives back the same widget, brought up to date with the new arguments: the
  // tooltip from the first call is now empty.
  EXPECT_EQ(w.win().textButton(f, "dup-keep", "Keep newest", "", true), b);
  EXPECT_EQ(b->height(), 26);
  EXPECT_EQ(b->accessibleName(), "Keep newest");
  EXPECT_EQ(b->toolTip(), "");
  b->show();
  QTest::mouseClick(b, Qt::LeftButton);
  // takeClick hands the click over and forgets it, so code that asks on each frame acts once per
  // click.
  EXPECT_TRUE(b->takeClick());
  EXPECT_FALSE(b->takeClick());
  w.win().textButton(f, "dup-keep", "Keep newest", "", false);
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_FALSE(b->takeClick());
}

}  // namespace
}  // namespace ostrel::desktop

namespace ostrel::desktop {
namespace {

TEST(Window, DraggingTheDividerMovesTheSetting) {
  Window w;
  w.app->session.snap = testsupport::smallScan();
  w.settle();
  auto* split = static_cast<QSplitter*>(w.win().widget("split"));
  // Qt numbers handles by the pane that follows them, so 1 is the divider between the first two
  // panes. Handle 0 is always hidden.
  QSplitterHandle* handle = split->handle(1);
  const QPoint mid = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, mid);
  // A splitter handle ignores moves unless the left button is reported as held, so the event names
  // it in its buttons.
  QMouseEvent move(QEvent::MouseMove, QPointF(mid.x(), mid.y() - 150), handle->mapToGlobal(QPointF(mid.x(), mid.y() - 150)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(mid.x(), mid.y() - 150));
  const QList<int> s = split->sizes();
  // 150 pixels are over 18 points of a content height of 800, so a drop of more than five cannot
  // come from rounding.
  EXPECT_LT(w.app->settings.TreemapPct, 62 - 5);
  EXPECT_NEAR(w.app->settings.TreemapPct, 100.0f * float(s[0]) / float(s[0] + s[1]), 0.01);
  // The next frame keeps the dragged position.
  w.settle();
  // The frame lays the panes out from the stored share, so equal sizes show that the trip through
  // a percentage does not shift the divider.
  EXPECT_EQ(split->sizes(), s);
}

}  // namespace
}  // namespace ostrel::desktop
