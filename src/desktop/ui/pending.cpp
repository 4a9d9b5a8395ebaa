#include "desktop/ui/pending.h"

#include "desktop/ui/app.h"

namespace ostrel::desktop::pending {

void startScan(App& app) { app.notify("Scanning is not available yet."); }
void chooseFolder(App& app) { app.notify("Scanning is not available yet."); }
void scanPath(App& app, const std::string&) { app.notify("Scanning is not available yet."); }
void rescan(App& app) { app.notify("Scanning is not available yet."); }
void newWindow(App& app, const std::string&) { app.notify("New windows are not available yet."); }
void restartElevated(App& app) { app.notify("Restarting as root is not available yet."); }
void applyFilter(App&) {}
void navigateTo(App&, index::ID, bool) {}
bool canBack(const App&) { return false; }
bool canForward(const App&) { return false; }
bool canUp(const App&) { return false; }
void back(App&) {}
void forward(App&) {}
void up(App&) {}
void reveal(App&, index::ID) {}
void setViewMode(App& app, int64_t view) { app.settings.View = view; }
std::string pathOf(const App&, index::ID) { return ""; }
std::vector<index::ID> selected(App&) { return {}; }
index::ID current(App&) { return index::NoID; }
bool currentIsDir(App&) { return false; }
bool selectionOnDisk(App&) { return true; }
void invalidateSelections(App&) {}
bool mutableNow(App&) { return false; }
std::string blocked(App&, index::ID id) { return id == 0 ? "the scan root" : ""; }
index::ID location(const App&) { return 0; }
bool filterActive(const App&) { return false; }

}  // namespace ostrel::desktop::pending

namespace ostrel::desktop::pending {

filterText currentFilter(const App&) { return {}; }
void setFilter(App& app, filterText) { app.notify("The analysis filter is not available yet."); }
void searchFor(App& app, const std::string&, bool) {
  setViewMode(app, 1);
  app.notify("Searching the file list is not available yet.");
}
bool scopePinnedElsewhere(const App&) { return false; }
std::vector<index::ID> metaIDs(const App&) { return {}; }
bool metaHidden(const App&) { return false; }
void retryIssue(App& app, const std::string&) { app.notify("Retry is not available yet."); }
void skipPath(App& app, const std::string&) { app.notify("Skip in Future Scans is not available yet."); }

}  // namespace ostrel::desktop::pending
