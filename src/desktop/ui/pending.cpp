/*
 * Passes calls from free functions on to the App they are given, so callers can include the small
 * header without the full definition of App. Most functions forward a single call and keep no
 * state of their own; what they read or change lives in App. The filter pair converts between the
 * plain filterText and the analysis filter held by App.
 */
#include "desktop/ui/pending.h"

#include "desktop/ui/app.h"

namespace ostrel::desktop::pending {

void startScan(App& app) { app.startScan(); }
void chooseFolder(App& app) { app.chooseFolder(); }
void scanPath(App& app, const std::string& path) { app.scanPath(path); }
void rescan(App& app) { app.rescan(); }
void newWindow(App& app, const std::string& path) { app.newWindow(path); }
void restartElevated(App& app) { app.restartElevated(); }
void applyFilter(App& app) { app.applyFilter(); }
void navigateTo(App& app, index::ID id, bool record) { app.navigateTo(id, record); }
bool canBack(const App& app) { return app.canBack(); }
bool canForward(const App& app) { return app.canForward(); }
bool canUp(const App& app) { return app.canUp(); }
void back(App& app) { app.back(); }
void forward(App& app) { app.forward(); }
void up(App& app) { app.up(); }
void reveal(App& app, index::ID id) { app.reveal(id); }
void setViewMode(App& app, int64_t view) { app.setViewMode(view); }
std::string pathOf(const App& app, index::ID id) { return app.pathOf(id); }
// Copies the range App returns into a vector the caller owns, so a later change of the selection
// doesn't alter the list already handed out.
std::vector<index::ID> selected(App& app) {
  const auto ids = app.selected();
  return {ids.begin(), ids.end()};
}
index::ID current(App& app) { return app.current(); }
bool currentIsDir(App& app) { return app.currentIsDir(); }
bool selectionOnDisk(App& app) { return app.facts().onDisk; }
void invalidateSelections(App& app) { app.invalidateSelections(); }
bool mutableNow(App& app) { return app.mutableCached(); }
std::string blocked(App& app, index::ID id) { return app.blocked(id); }
index::ID location(const App& app) { return app.location; }
bool filterActive(const App& app) { return app.filter.active(); }

}  // namespace ostrel::desktop::pending

namespace ostrel::desktop::pending {

// The values are matched by position, so their order must follow the members of filterText:
// include, exclude, isolate.
filterText currentFilter(const App& app) { return {app.filter.Include, app.filter.Exclude, app.filter.Isolate}; }
// Replaces the whole filter, leaving its last member empty, rather than merging with the old one.
// The assignment has to precede applyFilter, which takes no arguments and so depends on what App
// holds by then.
void setFilter(App& app, filterText f) {
  app.filter = analysisFilter{std::move(f.include), std::move(f.exclude), f.isolate, {}};
  app.applyFilter();
}
void searchFor(App& app, const std::string&, bool) {
  setViewMode(app, 1);
  app.notify("Searching the file list is not available yet.");
}
bool scopePinnedElsewhere(const App&) { return false; }
std::vector<index::ID> metaIDs(const App& app) { return app.meta; }
bool metaHidden(const App& app) { return app.metaHidden; }
void retryIssue(App& app, const std::string&) { app.notify("Retry is not available yet."); }
void skipPath(App& app, const std::string&) { app.notify("Skip in Future Scans is not available yet."); }

}  // namespace ostrel::desktop::pending
