#pragma once
// The browsing regions of the main window: the header, the location bar, the
// search box, the view tabs, the folder tree and the start page.

#include <memory>

namespace ostrel::desktop {

class headerBar;
class treeTable;
class locationBar;
class searchBox;
class viewTabsRow;
class emptyPage;

struct browsing {
  std::unique_ptr<headerBar> header;
  treeTable* tree = nullptr;
  locationBar* location = nullptr;
  searchBox* search = nullptr;
  viewTabsRow* tabs = nullptr;
  emptyPage* empty = nullptr;
  ~browsing();
};

}  // namespace ostrel::desktop
