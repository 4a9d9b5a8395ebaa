#pragma once
// The texts of the scan tables' cells, formatted once per entry and column.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;

struct cellTextCache {
  const index::Snapshot* snap = nullptr;
  std::string units;
  bool allocated = false;
  std::unordered_map<uint64_t, std::string> text;  // ID × 256 + column code
};

// The cache starts over once it holds this many texts.
inline constexpr size_t kCellCacheMax = 32768;

// 1 "Name" … 10 "Folder"; 0 for a column whose texts are not kept.
int colCode(std::string_view col);

// The text of one cell of the shown snapshot, in the Units and Metric settings.
std::string formatCellText(const App& app, index::ID id, std::string_view col);
// The same through the tree's cache.
std::string treeCellText(App& app, index::ID id, std::string_view col);

// The share of the entry in its parent (the root: in itself), in percent.
double shareOfParent(const App& app, index::ID id);

}  // namespace ostrel::desktop
