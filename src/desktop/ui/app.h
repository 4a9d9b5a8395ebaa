#pragma once
// The one application object: every piece of window state, touched only on
// the UI thread. Background tasks reach it through post alone.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>

#include <fmt/format.h>

#include "base/cancel.h"
#include "desktop/dialogstate.h"
#include "desktop/handoff.h"
#include "desktop/prefs.h"
#include "desktop/ui/commands.h"
#include "index/snapshot.h"
#include "platform/drives.h"
#include "scan/progress.h"

namespace ostrel::desktop {

class MainWindow;
class frameClock;
struct menuBar;

using uiClock = std::chrono::steady_clock;

struct App {
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::unique_ptr<MainWindow> win;  // none until the when-ready work
  bool closed = false;
  handoff queue;   // closures on their way to the UI thread
  taskGroup tasks;  // joined by shutdown, before anything they use goes

  prefs settings;
  commandTable cmds = newCommands();
  std::unique_ptr<menuBar> menu;  // none until the window has one
  bool admin = false;
  std::vector<platform::Drive> drives;
  bool drivesReady = false;
  bool startupStarted = false;
  bool explorerVerb = false;
  std::map<std::string, QImage> shellIcons;
  std::string target;

  bool scanning = false;
  std::shared_ptr<scan::Progress> progress;
  uiClock::time_point scanStart{};
  std::optional<base::CancelSource> cancelScan;
  uint64_t scanGen = 0;
  std::shared_ptr<const index::Snapshot> baseSnap, snap;  // the base snapshot and the one shown
  std::string source, stale;
  bool refreshing = false;  // a single-folder refresh runs

  // The treemap's frame state; its model comes with the treemap view.
  struct {
    bool maximized = false;
    bool busy = false;
  } tm;

  index::ID hover = index::NoID;
  bool hoverOther = false;
  bool underModal = false, modalUp = false;
  dialogs dlg;
  // Command combinations pressed since the last frame.
  std::vector<std::pair<Qt::KeyboardModifiers, int>> pressedKeys;

  std::string message;
  std::optional<uiClock::time_point> messageAt;
  bool errorMsg = false;

  bool trimPending = false;
  std::optional<uiClock::time_point> trimAt;

  // Any thread: hands c to the UI thread; nothing runs once the window closed.
  void post(handoff::closure c) const { queue.post(std::move(c)); }
  // Runs what was posted before the window existed; true when something ran.
  bool drain() const { return queue.drain(); }

  template <typename... Args>
  void notify(fmt::format_string<Args...> f, Args&&... args) {
    setMessage(fmt::format(f, std::forward<Args>(args)...), false);
  }
  template <typename... Args>
  void fail(fmt::format_string<Args...> f, Args&&... args) {
    setMessage(fmt::format(f, std::forward<Args>(args)...), true);
  }
  void clearError();
  // Whether the command may run now; false for an id that is not in the table.
  bool can(std::string_view id);
  // Runs the command when it may run, after clearing an error in the status line.
  void exec(std::string_view id);
  void setMessage(std::string text, bool error);

  void loadStartupInfo();
  void setDrives(std::vector<platform::Drive> list);
  void trimAfterShown(uiClock::time_point frameTime);
  void shutdown();
  void stopScan();
  // Saves the settings (with the tables' live state once tables exist).
  base::Status savePrefs();

  // Frames: coalesced into one pass of the view.
  void requestFrame();
  void requestFrameAt(uiClock::time_point when);

  // For tests: replaces the work of the start-up tasks.
  std::function<std::vector<platform::Drive>()> listDrives;
  std::function<bool()> verbInstalled;
  std::function<std::map<std::string, QImage>()> renderShellIcons;
};

std::unique_ptr<App> newAppState();

// Creates the window hidden, shows it invisibly and then for real once its
// first frame is drawn; startPath opens once it shows.
// dispatcher lives as long as the application object and outlives the window.
void whenReady(App& app, QObject& dispatcher, std::string startPath);

// Processes the UI thread's events while a task that may wait on it ends.
void pumpEvents();

}  // namespace ostrel::desktop
