/*
 * Brings the application state up around its main window and takes it down again. newAppState
 * loads the settings, whenReady builds the window and attaches the hand-off queue, and the ready
 * callback shows the window and starts the first background work. Tasks do not touch App
 * themselves: they post closures through the queue, which drain runs on the UI thread. shutdown
 * closes that queue first, saves state while the window still exists, cancels running work and
 * then joins the tasks.
 */
#include "desktop/ui/app.h"

#include <malloc.h>

#include <algorithm>

#include <QApplication>
#include <QByteArray>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "base/atomicfile.h"
#include "base/json.h"
#include "base/readfile.h"
#include "desktop/header.h"
#include "desktop/places.h"
#include "desktop/ui/history.h"
#include "desktop/ui/icons.h"
#include "desktop/ui/menubar.h"
#include "desktop/ui/taskbar.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/view.h"
#include "platform/icons.h"
#include "platform/reveal.h"
#include "platform/verb.h"

namespace ostrel::desktop {

using namespace std::chrono_literals;

namespace {

QImage toQImage(const platform::RGBAImage& img) {
  QImage q(img.width, img.height, QImage::Format_RGBA8888_Premultiplied);
  // A buffer that is not exactly width * height * 4 bytes gives a null image, which loadShellIcons
  // drops; the row copies below rely on this size.
  if (img.pixels.size() != size_t(img.width) * size_t(img.height) * 4) return {};
  for (int y = 0; y < img.height; ++y) {
    std::memcpy(q.scanLine(y), img.pixels.data() + size_t(y) * size_t(img.width) * 4, size_t(img.width) * 4);
  }
  return q;
}

std::map<std::string, QImage> loadShellIcons() {
  std::map<std::string, QImage> out;
  for (const auto& [name, img] : platform::StockIcons()) {
    QImage q = toQImage(img);
    if (!q.isNull()) out.emplace(name, std::move(q));
  }
  return out;
}

// The window's position and size between runs, under its key.
constexpr std::string_view kPlacementFile = "placement.json";
constexpr uint64_t kMaxPlacementBytes = 1 << 20;

// Each failure, from no config directory to a value that is not a string, gives an empty array,
// which whenReady takes as no saved placement.
QByteArray loadPlacement(const std::string& key) {
  const std::string dir = configDir();
  if (dir.empty()) return {};
  auto bytes = base::readRegularFile(dir + "/" + std::string(kPlacementFile), kMaxPlacementBytes);
  if (!bytes) return {};
  auto doc = base::parseJSON(bytes->view());
  if (!doc || !doc->is_object() || !doc->contains(key) || !(*doc)[key].is_string()) return {};
  return QByteArray::fromBase64(QByteArray::fromStdString((*doc)[key].get<std::string>()));
}

void savePlacement(const std::string& key, const QByteArray& geometry) {
  const std::string dir = configDir();
  if (dir.empty()) return;
  const std::string path = dir + "/" + std::string(kPlacementFile);
  // A FIFO or a device in its place would be written into, and a FIFO would hold the close.
  if (auto old = base::readRegularFile(path, kMaxPlacementBytes); !old && old.error().is(base::ErrNotRegularFile())) {
    return;
  }
  base::JSONWriter w;
  w.beginObject().key(key).string(geometry.toBase64().toStdString()).endObject();
  auto file = base::AtomicFile::Create(path, ".placement-");
  if (!file || !file->Write(w.text() + "\n")) return;
  (void)file->Commit(true);
}

}  // namespace

App::App() {
  tree.init(*this);
  files.init(*this);
  tm.init(*this);
  ext.init(*this);
  recordHistoryHook = [this](std::shared_ptr<const index::Snapshot> s) { recordHistory(*this, std::move(s)); };
}

App::~App() {
  if (!closed) shutdown();
  // The window goes after shutdown, which still reads its geometry and pumps events during the
  // join.
  win.reset();
}

std::unique_ptr<App> newAppState() {
  auto app = std::make_unique<App>();
  app->settings = loadPrefs(configDir());
  app->admin = platform::Elevated();
  app->target = app->settings.Target;
  // The constructor ran this before the settings were loaded, so it has to run again after
  // loadPrefs.
  app->tree.init(*app);  // with the saved sort
  return app;
}

void App::setMessage(std::string text, bool error) {
  message = std::move(text);
  messageAt = uiClock::now();
  errorMsg = error;
  requestFrame();
}

void App::clearError() {
  // An ordinary message stays; only one set as an error is removed.
  if (!errorMsg) return;
  message.clear();
  messageAt.reset();
  errorMsg = false;
  requestFrame();
}

void App::requestFrame() {
  if (win) win->requestFrame();
}

void App::requestFrameAt(uiClock::time_point when) {
  if (win) win->requestFrameAt(when);
}

void App::loadStartupInfo() {
  if (startupStarted) return;
  startupStarted = true;
  auto drivesOf = listDrives ? listDrives : [] { return platform::Drives(); };
  auto verbOf = verbInstalled ? verbInstalled : [] { return platform::ExplorerVerbInstalled(); };
  auto iconsOf = renderShellIcons ? renderShellIcons : [] { return loadShellIcons(); };
  // The tasks capture copies of the hand-off and the hooks, so they need nothing from App while
  // they run. Drives and icons go in separate tasks, so neither result waits for the other.
  const handoff h = queue;
  App* self = this;  // touched only by closures, which run on the UI thread while the window is open
  tasks.start([h, self, drivesOf, verbOf](std::stop_token) {
    auto list = drivesOf();
    const bool verb = verbOf();
    h.post([self, list = std::move(list), verb]() mutable {
      self->setDrives(std::move(list));
      self->explorerVerb = verb;
    });
  });
  tasks.start([h, self, iconsOf](std::stop_token) {
    auto icons = iconsOf();
    h.post([self, icons = std::move(icons)]() mutable {
      self->shellIcons = std::move(icons);
      self->requestFrame();
    });
  });
}

void App::relistDrives() {
  auto drivesOf = listDrives ? listDrives : [] { return platform::Drives(); };
  const handoff h = queue;
  App* self = this;
  tasks.start([h, self, drivesOf](std::stop_token) {
    auto list = drivesOf();
    // Replaces the list alone; unlike setDrives it leaves the target and the menu as they are.
    h.post([self, list = std::move(list)]() mutable { self->drives = std::move(list); });
  });
}

void App::setDrives(std::vector<platform::Drive> list) {
  drives = std::move(list);
  drivesReady = true;
  // A target that is already set, such as one from the settings, is kept.
  if (target.empty() && !drives.empty()) target = systemDrive(drives);
  // The first list too: the bar was built before any drive was known.
  if (menu) menu->recentChanged = true;
  requestFrame();
}

void App::trimAfterShown(uiClock::time_point frameTime) {
  if (!trimPending) return;
  if (!session.snap || session.scanning || session.filterBusy || tm.busy || files.busy || ext.busy) {
    trimAt.reset();
    return;
  }
  // The wait starts at the first idle frame, and busy work seen before it ends clears it. Idle at
  // 1000 ms sets trimAt to 1200; a frame at 1100 asks for another, and one at 1200 or later trims.
  if (!trimAt) trimAt = frameTime + 200ms;
  if (*trimAt > frameTime) {
    requestFrameAt(*trimAt);
    return;
  }
  trimPending = false;
  trimAt.reset();
  // Hands freed heap memory back to the system, on a task so that the UI thread does not wait for
  // it.
  tasks.start([](std::stop_token) { ::malloc_trim(0); });
}

base::Status App::savePrefs() {
  // The live state of the tables goes with the settings.
  settings.TreeColumns = tree.list.columns;
  settings.TreeSort = tree.sort;
  settings.FileColumns = files.list.columns;
  // In duplicate mode the sort from before it is the one kept.
  settings.FileSort = duplicates.active ? duplicates.savedFileSort : files.sort;
  settings.ExtColumns = ext.list.columns;
  settings.ExtSort = ext.sort;
  // The qualifier reaches the free function, which the member of the same name would otherwise
  // hide.
  return desktop::savePrefs(settings, configDir());
}

void App::shutdown() {
  if (closed) return;
  // Set before anything else, since events pumped during the join can lead back here; the second
  // call then returns at once.
  closed = true;
  queue.close();
  if (win) systemScheme::stop();
  settings.Target = target;
  (void)savePrefs();
  if (win) savePlacement("main", win->saveGeometry());
  // Everything is cancelled before the join, so that it waits only for tasks to notice and not for
  // them to finish their work.
  if (session.cancelScan) session.cancelScan->cancel();
  if (session.filterCancel) session.filterCancel->cancel();
  if (session.refreshCancel) session.refreshCancel->cancel();
  files.cancelRun();
  ext.cancelRun();
  duplicates.reset();
  if (tm.cancel) tm.cancel->cancel();
  clearTypeSummaries();
  if (session.scanning) clearTaskbarProgress();
  tasks.stopAndJoin(pumpEvents);
}

void pumpEvents() {
  // Does nothing without an application object or off the UI thread; otherwise it handles events
  // for at most about 5 ms, so the join gets control back.
  if (QCoreApplication::instance() != nullptr && QThread::currentThread() == qApp->thread()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

namespace {

// The default size, a saved one or the menu bar can outgrow a small screen:
// the window, frame included, stays within the screen's available area.
void fitToScreen(QWidget& w) {
  const QScreen* screen = w.screen();
  if (screen == nullptr) return;
  const QRect avail = screen->availableGeometry(), outer = w.frameGeometry(), inner = w.geometry();
  const QSize frame = outer.size() - inner.size();
  // The frame is taken off the available area first: with 1366x728 available and a 2x30 frame, a
  // 1400x800 window becomes 1364x698. The minimum size is applied last and wins over the screen.
  const QSize size = w.size().boundedTo(avail.size() - frame).expandedTo(w.minimumSize());
  if (size != w.size()) w.resize(size);
  // Without a position set explicitly, placement is left to the window manager.
  if (!w.testAttribute(Qt::WA_Moved)) return;
  const QSize box = size + frame;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With 1366 available from 0 and a box of 1000, x may be 0 to 366; a box wider than
  // the screen starts at its left edge.
  const int x = std::clamp(outer.x(), avail.left(), std::max(avail.left(), avail.left() + avail.width() - box.width()));
  const int y = std::clamp(outer.y(), avail.top(), std::max(avail.top(), avail.top() + avail.height() - box.height()));
  if (QPoint(x, y) != outer.topLeft()) w.move(x, y);
}

}  // namespace

void whenReady(App& app, QObject& dispatcher, std::string startPath) {
  // Can fire before the window exists, which requestFrame tolerates; shutdown stops it.
  systemScheme::start([&app] { app.requestFrame(); });
  (void)icons();
  palette pal;
  installTheme(appTheme(app.settings, pal));
  app.win = std::make_unique<MainWindow>(app);
  MainWindow& w = *app.win;
  installMenu(app);
  if (QByteArray g = loadPlacement("main"); !g.isEmpty()) w.restoreGeometry(g);
  fitToScreen(w);
  // Called under the hand-off's lock from any thread, never after close.
  app.queue.attach([&app, &dispatcher] {
    // Queued, so the closures run later from the dispatcher's event loop and not inside the
    // posting call, where the hand-off's lock is held.
    QMetaObject::invokeMethod(
        &dispatcher,
        [&app] {
          // A call queued before shutdown can still be delivered after it.
          if (app.closed) return;
          if (app.drain()) app.requestFrame();
        },
        Qt::QueuedConnection);
  });
  // Platforms without window opacity (offscreen) only warn about it.
  const bool opacity = QGuiApplication::platformName() != "offscreen";
  w.onReadyToShow = [&app, &w, startPath, opacity] {
    if (opacity) w.setWindowOpacity(1);
    w.setAttribute(Qt::WA_ShowWithoutActivating, false);
    w.show();
    fitToScreen(w);  // now with the window manager's frame
    if (opacity) w.raise();
    w.activateWindow();
    app.loadStartupInfo();
    // Run has made a folder path the target already.
    if (!startPath.empty()) {
      app.post([&app, startPath] {
        if (isScanFile(startPath)) {
          app.openSnapshot(startPath);
        } else {
          app.startScan();
        }
      });
    }
  };
  // The window is first shown transparent and without taking focus; onReadyToShow undoes both.
  if (opacity) w.setWindowOpacity(0);
  w.setAttribute(Qt::WA_ShowWithoutActivating, true);
  w.show();
  w.requestFrame();
}

}  // namespace ostrel::desktop
