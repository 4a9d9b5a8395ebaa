#include "desktop/run.h"

#include <QApplication>
#include <QTimer>

#include "desktop/contrast.h"
#include "desktop/help.h"
#include "desktop/places.h"
#include "desktop/query.h"
#include "desktop/ui/app.h"
#include "desktop/ui/icons.h"

namespace ostrel::desktop {

base::Status Run(std::string_view startPath) {
  // Qt would abort without a display; say what to do instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return base::fail("no display to open the window on (DISPLAY is not set); use -scan <folder> without one");
  }
  static int argc = 1;
  static char name[] = "ostrel";
  static char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Ostrel");
  QApplication::setDesktopFileName("ostrel");
  // The fixed tables, once, before any window: a broken icon stops the program here.
  (void)CommandLineHelp();
  (void)operatorValueHints();
  (void)userFolderPattern();
  (void)icons();
  (void)treemapPalette();
  // Destroyed after the App, so that no queued hand-off reaches a dead object.
  QObject dispatcher;
  auto app = newAppState();
  const std::string path(startPath);
  if (!path.empty() && !isScanFile(path)) app->target = path;
  QTimer::singleShot(0, &dispatcher, [&] { whenReady(*app, dispatcher, path); });
  const int rc = QApplication::exec();
  app->shutdown();
  app.reset();
  if (rc != 0) return base::failf("the window's event loop ended with code {}", rc);
  return {};
}

}  // namespace ostrel::desktop
