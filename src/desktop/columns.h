#pragma once
// The columns of the four scan tables. A column's id is its identity: the
// sort column of the index, the key of the hidden-columns and column-layout
// settings; its title is the header text.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/sort/sort.h"

namespace ostrel::desktop {

struct sortOrder;

// The index sorts by these; the settings file keys columns by the same ids.
using index::ColumnAllocated;
using index::ColumnFiles;
using index::ColumnFolders;
using index::ColumnModified;
using index::ColumnName;
using index::ColumnShare;
using index::ColumnSize;
// The tables' own columns.
inline constexpr std::string_view ColumnScanShare = "% of Scan";
inline constexpr std::string_view ColumnExtension = "Extension";
inline constexpr std::string_view ColumnFolder = "Folder";
inline constexpr std::string_view ColumnGroup = "Group";
inline constexpr std::string_view ColumnType = "Type";
inline constexpr std::string_view ColumnCategory = "Category";
inline constexpr std::string_view ColumnPercent = "Percent";
inline constexpr std::string_view ColumnFileType = "File Type";
inline constexpr std::string_view ColumnFileShare = "% of Files";

enum class alignment { left, right };

struct column {
  std::string_view id;
  std::string_view title;
  float width = 0;  // 0: takes the remaining width
  float minWidth = 0;
  float maxWidth = 0;  // 0: none
  alignment align = alignment::left;
  bool sortable = true;
  bool hideable = false;  // the user may hide it from the header menu
  bool firstDescending = false;  // the first click on its header sorts largest (or newest) first
};

std::span<const column> treeColumnDefs();
std::span<const column> fileColumnDefs();
// The first column of the file list in duplicate mode.
const column& groupColumn();
std::span<const column> extColumnDefs();
std::span<const column> typeColumnDefs();

// A column is shown unless it is hideable and its id maps to true.
bool columnShown(const column& c, const std::map<std::string, bool>& hidden);
std::vector<column> visibleColumns(std::span<const column> defs, const std::map<std::string, bool>& hidden);
std::vector<std::string> titlesOf(std::span<const column> cols);

// A click on c's header: the same column turns its direction, another starts
// in its first direction.
void clickSort(sortOrder& s, const column& c);

// The hidden columns of a fresh settings record for the tree's definitions,
// else for the file list's.
std::map<std::string, bool> defaultHidden(std::span<const column> defs);

}  // namespace ostrel::desktop
