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
class fileTable;
class typeTable;
class duplicateBar;

struct browsing {
  std::unique_ptr<headerBar> header;
  treeTable* tree = nullptr;
  locationBar* location = nullptr;
  searchBox* search = nullptr;
  viewTabsRow* tabs = nullptr;
  emptyPage* empty = nullptr;
  fileTable* files = nullptr;
  typeTable* ext = nullptr;
  typeTable* types = nullptr;
  duplicateBar* dupBar = nullptr;
  ~browsing();
};

}  // namespace ostrel::desktop
