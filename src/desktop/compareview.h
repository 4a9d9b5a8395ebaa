#pragma once
// What the comparison with a saved scan holds between frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "index/analysis/compare.h"

namespace ostrel::desktop {

inline constexpr int compareByFolder = 0;
inline constexpr int compareLargestFiles = 1;

// What a listing job was started for; a new job starts when it differs.
struct compareKey {
  size_t depth = 0;
  int mode = compareByFolder;
  std::string filter;
  bool unchanged = false;
  index::ID prev = index::NoID, cur = index::NoID;
  bool operator==(const compareKey&) const = default;
};

// Whether a status passes the filter chosen by its label; any other label
// keeps every change, and unchanged entries too when unchanged is set.
inline bool keepStatus(const std::string& filter, bool unchanged, index::DiffStatus s) {
  using index::DiffStatus;
  if (filter == "Added") return s == DiffStatus::DiffAdded;
  if (filter == "Removed") return s == DiffStatus::DiffRemoved;
  if (filter == "Grown") return s == DiffStatus::DiffGrown;
  if (filter == "Shrunk") return s == DiffStatus::DiffShrunk;
  return s != DiffStatus::DiffUnchanged || unchanged;
}

struct comparisonView {
  bool open = false;
  std::shared_ptr<const index::Comparison> cmp;  // previous = the saved scan
  std::string label;
  std::vector<index::DiffEntry> stack;  // the roots first, the folder shown last
  int mode = compareByFolder;
  std::string filter = "All Changes";
  bool unchanged = false;
  std::vector<index::DiffEntry> rows;
  index::DiffTotals totals;
  bool hasTot = false;
  bool busy = false;
  std::string err;
  uint64_t gen = 0;
  std::shared_ptr<base::CancelSource> cancel;  // the running job's, shared with its task
  int64_t cursor = -1;
  int crumb = 0;
  compareKey lastKey;
  uint64_t largest = 1;
  uint64_t loadGen = 0;  // of the latest saved scan being loaded; only its comparison opens

  bool keep(index::DiffStatus s) const { return keepStatus(filter, unchanged, s); }
};

}  // namespace ostrel::desktop
