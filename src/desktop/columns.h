#pragma once
// The columns of the four scan tables. A column's title is its identity: the
// sort column of the index, the key of the hidden-columns and column-layout
// settings, and the header text.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::desktop {

enum class alignment { left, right };

struct column {
  std::string_view title;
  float width = 0;  // 0: takes the remaining width
  float minWidth = 0;
  float maxWidth = 0;  // 0: none
  alignment align = alignment::left;
  bool sortable = true;
  bool hideable = false;  // the user may hide it from the header menu
};

std::span<const column> treeColumnDefs();
std::span<const column> fileColumnDefs();
// The first column of the file list in duplicate mode.
const column& groupColumn();
std::span<const column> extColumnDefs();
std::span<const column> typeColumnDefs();

// A column is shown unless it is hideable and its title maps to true.
bool columnShown(const column& c, const std::map<std::string, bool>& hidden);
std::vector<column> visibleColumns(std::span<const column> defs, const std::map<std::string, bool>& hidden);
std::vector<std::string> titlesOf(std::span<const column> cols);

// The hidden columns of a fresh settings record for the tree's definitions,
// else for the file list's.
std::map<std::string, bool> defaultHidden(std::span<const column> defs);

}  // namespace ostrel::desktop
