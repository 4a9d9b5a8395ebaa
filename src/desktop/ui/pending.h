#pragma once
// How the commands and dialogs reach the scan lifecycle, navigation,
// selection and safety rules; what has not landed yet does what an empty
// window would.

#include <string>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::desktop {
struct App;
namespace pending {

void startScan(App& app);
void chooseFolder(App& app);
void scanPath(App& app, const std::string& path);
void rescan(App& app);
void newWindow(App& app, const std::string& path);
void restartElevated(App& app);
void applyFilter(App& app);
void navigateTo(App& app, index::ID id, bool record);
bool canBack(const App& app);
bool canForward(const App& app);
bool canUp(const App& app);
void back(App& app);
void forward(App& app);
void up(App& app);
void reveal(App& app, index::ID id);
void setViewMode(App& app, int64_t view);
std::string pathOf(const App& app, index::ID id);
std::vector<index::ID> selected(App& app);
index::ID current(App& app);
bool currentIsDir(App& app);
bool selectionOnDisk(App& app);
void invalidateSelections(App& app);
bool mutableNow(App& app);
std::string blocked(App& app, index::ID id);
index::ID location(const App& app);
bool filterActive(const App& app);

}  // namespace pending
}  // namespace ostrel::desktop

namespace ostrel::desktop::pending {

struct filterText {
  std::string include, exclude;
  bool isolate = false;
};
filterText currentFilter(const App& app);
// Replaces the analysis filter and derives the shown snapshot again.
void setFilter(App& app, filterText f);
// Puts the query into the search box and shows its results in the file list.
void searchFor(App& app, const std::string& query, bool currentLocation);
// Whether the file list's scope is pinned, and to what.
bool scopePinnedElsewhere(const App& app);
std::vector<index::ID> metaIDs(const App& app);
bool metaHidden(const App& app);
void retryIssue(App& app, const std::string& path);
void skipPath(App& app, const std::string& path);

}  // namespace ostrel::desktop::pending
