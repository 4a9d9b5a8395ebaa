#include "desktop/columns.h"

#include <array>

#include "desktop/prefs.h"

namespace ostrel::desktop {

namespace {

using enum alignment;

constexpr std::array<column, 8> kTree{{
    {"Name", 0, 160, 0, left, true, false},
    {"% of Parent", 150, 80, 0, left, true, true},
    {"Size", 84, 50, 0, right, true, true},
    {"Allocated", 84, 50, 0, right, true, true},
    {"% of Scan", 72, 50, 0, right, true, true},
    {"Files", 76, 40, 0, right, true, true},
    {"Folders", 66, 40, 0, right, true, true},
    {"Modified", 144, 60, 0, left, true, true},
}};

constexpr std::array<column, 7> kFile{{
    {"Name", 260, 120, 0, left, true, false},
    {"Size", 84, 50, 0, right, true, true},
    {"Allocated", 84, 50, 0, right, true, true},
    {"% of Scan", 72, 50, 0, right, true, true},
    {"Modified", 144, 60, 0, left, true, true},
    {"Extension", 72, 40, 0, left, true, true},
    {"Folder", 0, 120, 0, left, true, true},
}};

constexpr column kGroup{"Group", 100, 70, 0, left, true, false};

constexpr std::array<column, 7> kExt{{
    {"Extension", 130, 60, 0, left, true, false},
    {"Type", 200, 60, 0, left, true, false},
    {"Category", 110, 60, 0, left, true, false},
    {"Files", 90, 40, 0, right, true, false},
    {"Size", 90, 50, 0, right, true, false},
    {"Allocated", 90, 50, 0, right, true, false},
    {"Percent", 0, 120, 0, left, true, false},
}};

constexpr std::array<column, 3> kType{{
    {"File Type", 120, 70, 0, left, false, false},
    {"Size", 76, 50, 0, right, false, false},
    {"% of Files", 0, 80, 0, left, false, false},
}};

}  // namespace

std::span<const column> treeColumnDefs() { return kTree; }
std::span<const column> fileColumnDefs() { return kFile; }
const column& groupColumn() { return kGroup; }
std::span<const column> extColumnDefs() { return kExt; }
std::span<const column> typeColumnDefs() { return kType; }

bool columnShown(const column& c, const std::map<std::string, bool>& hidden) {
  if (!c.hideable) return true;
  auto it = hidden.find(std::string(c.title));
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
  // The tree's table: its length, its first title and "Allocated" fourth,
  // where the file list has "% of Scan".
  const bool tree = defs.size() == kTree.size() && defs[0].title == kTree[0].title && defs[3].title == "Allocated";
  return tree ? fresh.TreeHidden : fresh.FileHidden;
}

}  // namespace ostrel::desktop
