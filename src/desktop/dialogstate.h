#pragma once
// What the core dialogs hold between frames. The widgets are redrawn from
// these records; the texts outlive a closed dialog unless an opening
// replaces them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::desktop {

struct renameDialog {
  bool open = false;
  index::ID id = index::NoID;
  std::string name;       // the edited text
  std::string err;        // shown under the input
  bool selected = false;  // the first frame's text selection was made
  std::string path;       // of the entry when the dialog opened
};

struct filterDialog {
  bool open = false;
  std::string include, exclude;
  bool isolate = false, mapToo = false;
};

struct searchDialog {
  bool open = false;
  std::string name, path, ext, minSize, maxSize, after, before, kind, scope;

  // The filter-language query of the fields; "" when they ask for nothing.
  std::string query() const;
};

struct exclusionsDialog {
  bool open = false;
  std::string text;  // the patterns, one per line
  bool use = false;
};

// A folder to add to the skip list; size 0 when none was given.
struct skipDialog {
  bool open = false;
  std::string path;
  uint64_t size = 0;
};

// The HTML report's options while its dialog is open.
struct reportDialog {
  bool open = false;
  index::ID scope = 0;  // 0 is the whole scan
  bool redactUsers = true, hideNames = false, files = true;
};

// The help pages; 0 is none open.
enum helpPage : int { helpNone = 0, helpKeys = 1, helpSyntax = 2, helpCommandLine = 3, helpAbout = 4 };

struct dialogs {
  renameDialog rename;
  filterDialog filter;
  searchDialog search;
  exclusionsDialog exclusions;
  bool issues = false, info = false;
  int issueCursor = 0;  // the selected issue row; outside the kept issues means none
  int help = helpNone;
  skipDialog skip;
  reportDialog report;
};

// White space (blanks, tabs, line breaks) taken off both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace ostrel::desktop
