#pragma once
// Which entries of a folder the treemap shows: per folder its largest children
// and one aggregate for the rest, spread breadth-first under a budget of items.

#include <cstdint>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"

namespace ostrel::treemap {

inline constexpr int maxFolderItems = 96;
inline constexpr int maxLevels = 8;
// The budget the desktop's treemap works with.
inline constexpr int desktopBudget = 6000;

struct Item {
  index::ID ID = index::NoID;
  // Size or allocated bytes, as the caller chose; for an aggregate, the sum of what it stands for.
  uint64_t Bytes = 0;
  // The rest of the folder ID's children.
  bool Other = false;

  bool operator==(const Item&) const = default;
};

struct Branch : Item {
  // Empty for files, aggregates and folders the budget did not reach.
  std::vector<Branch> Children;

  bool operator==(const Branch&) const = default;
};

// The hierarchy below root (root itself is not an item): at most max(budget, 2)
// items, at most 96 to a folder, at most eight levels. A folder's items are its
// children of positive weight by weight descending, ties by ID ascending, the
// first limit - 1 kept and the rest summed in one Other item placed by that same
// order. Entries whose names begin with "$" at the root of a master-file-table
// scan are left out unless showSystem. Cancelled on entry: empty; cancelled on
// the way: as far as it got.
std::vector<Branch> HierarchyFiltered(const index::Snapshot& s, const base::Cancel& cancel, index::ID root,
                                      bool allocated, int budget, bool showSystem);
std::vector<Branch> Hierarchy(const index::Snapshot& s, const base::Cancel& cancel, index::ID root,
                              bool allocated, int budget);

// The items of one folder, at most max(limit, 2); empty when found cancelled.
std::vector<Item> items(const index::Snapshot& s, const base::Cancel& cancel, index::ID folder, bool allocated,
                        int limit, bool showSystem);

// Branches in the forest at every depth.
size_t countBranches(const std::vector<Branch>& branches) noexcept;

}  // namespace ostrel::treemap
