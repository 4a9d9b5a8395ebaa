/*
 * Holds the fixed column tables of the scan views and the small rules that work on them: which
 * columns are shown, what a fresh settings record hides and how a header click changes the sort.
 * The tables are constant and handed out as views; the user's choices come in as a map keyed by
 * column id or as a sort order, so no state is kept here.
 */
#include "desktop/columns.h"

#include <array>

#include "desktop/prefs.h"

namespace ostrel::desktop {

namespace {

using enum alignment;

// After the title come width, minimum, maximum, alignment, then the sortable, hideable and
// firstDescending flags. Name has width 0 and so takes the space the others leave, but no less
// than 160.
constexpr std::array<column, 8> kTree{{
    {ColumnName, "Name", 0, 160, 0, left, true, false, false},
    {ColumnShare, "% of Parent", 150, 80, 0, left, true, true, true},
    {ColumnSize, "Size", 84, 50, 0, right, true, true, true},
    {ColumnAllocated, "Allocated", 84, 50, 0, right, true, true, true},
    {ColumnScanShare, "% of Scan", 72, 50, 0, right, true, true, true},
    {ColumnFiles, "Files", 76, 40, 0, right, true, true, true},
    {ColumnFolders, "Folders", 66, 40, 0, right, true, true, true},
    {ColumnModified, "Modified", 144, 60, 0, left, true, true, true},
}};

// Here Folder takes the remaining width and Name has a fixed one. defaultHidden tells this table
// from the tree's by length and by the fourth column, so check it when adding or moving columns.
constexpr std::array<column, 7> kFile{{
    {ColumnName, "Name", 260, 120, 0, left, true, false, false},
    {ColumnSize, "Size", 84, 50, 0, right, true, true, true},
    {ColumnAllocated, "Allocated", 84, 50, 0, right, true, true, true},
    {ColumnScanShare, "% of Scan", 72, 50, 0, right, true, true, true},
    {ColumnModified, "Modified", 144, 60, 0, left, true, true, true},
    {ColumnExtension, "Extension", 72, 40, 0, left, true, true, false},
    {ColumnFolder, "Folder", 0, 120, 0, left, true, true, false},
}};

// Kept out of kFile, so that the file list's definitions stay the same with and without duplicate
// mode.
constexpr column kGroup{ColumnGroup, "Group", 100, 70, 0, left, true, false, false};

// Nothing here is hideable, so a hidden "Extension" entry meant for the file list has no effect on
// this table, although both use the same id.
constexpr std::array<column, 7> kExt{{
    {ColumnExtension, "Extension", 130, 60, 0, left, true, false, false},
    {ColumnType, "Type", 200, 60, 0, left, true, false, false},
    {ColumnCategory, "Category", 110, 60, 0, left, true, false, false},
    {ColumnFiles, "Files", 90, 40, 0, right, true, false, true},
    {ColumnSize, "Size", 90, 50, 0, right, true, false, true},
    {ColumnAllocated, "Allocated", 90, 50, 0, right, true, false, true},
    {ColumnPercent, "Percent", 0, 120, 0, left, true, false, true},
}};

constexpr std::array<column, 3> kType{{
    {ColumnFileType, "File Type", 120, 70, 0, left, false, false, false},
    {ColumnSize, "Size", 76, 50, 0, right, false, false, true},
    {ColumnFileShare, "% of Files", 0, 80, 0, left, false, false, true},
}};

}  // namespace

// These views point at constants that live as long as the program, so callers may keep them.
std::span<const column> treeColumnDefs() { return kTree; }
std::span<const column> fileColumnDefs() { return kFile; }
const column& groupColumn() { return kGroup; }
std::span<const column> extColumnDefs() { return kExt; }
std::span<const column> typeColumnDefs() { return kType; }

bool columnShown(const column& c, const std::map<std::string, bool>& hidden) {
  if (!c.hideable) return true;
  // An id without an entry counts as shown, so a column that the settings have never heard of
  // appears.
  auto it = hidden.find(std::string(c.id));
  return it == hidden.end() || !it->second;
}

std::vector<column> visibleColumns(std::span<const column> defs, const std::map<std::string, bool>& hidden) {
  std::vector<column> out;
  for (const column& c : defs) {
    if (columnShown(c, hidden)) out.push_back(c);
  }
  return out;
}

std::vector<std::string> titlesOf(std::span<const column> cols) {
  std::vector<std::string> out;
  out.reserve(cols.size());
  for (const column& c : cols) out.emplace_back(c.title);
  return out;
}

std::map<std::string, bool> defaultHidden(std::span<const column> defs) {
  const prefs fresh = defaultPrefs();
  // The tree's table: its length, its first column and "Allocated" fourth,
  // where the file list has "% of Scan".
  const bool tree = defs.size() == kTree.size() && defs[0].id == kTree[0].id && defs[3].id == ColumnAllocated;
  return tree ? fresh.TreeHidden : fresh.FileHidden;
}

// From Name ascending, a click on Size gives Size descending, a second click ascending. The
// sortable flag is not looked at here, so callers must check it.
void clickSort(sortOrder& s, const column& c) {
  if (s.Column == c.id) {
    s.Descending = !s.Descending;
  } else {
    s = {std::string(c.id), c.firstDescending};
  }
}

}  // namespace ostrel::desktop
