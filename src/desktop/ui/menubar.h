#pragma once
// The window's menu bar, built from the command table plus the drives and
// the recent locations. Built once and rebuilt only when those two change;
// every other frame only brings enabled states and check marks up to date.

#include <map>
#include <memory>
#include <string>

#include "platform/drives.h"

class QAction;
class QMenuBar;

namespace ostrel::desktop {

struct App;

struct menuBar {
  QMenuBar* menu = nullptr;                                   // owned by the window once installed
  std::map<std::string, QAction*, std::less<>> items;         // command items only
  std::map<std::string, bool, std::less<>> enabled, checked;  // the states last given to them
  bool recentChanged = false;                                 // the next frame builds the bar anew
};

std::unique_ptr<menuBar> buildMenu(App& app);
// Builds the bar and puts it on the window in place of the old one.
void installMenu(App& app);
// Once per frame, before the shortcuts.
void syncMenu(App& app);
std::string driveLabel(const platform::Drive& d, const App& app);

}  // namespace ostrel::desktop
