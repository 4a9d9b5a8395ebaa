#pragma once
// Age profiles: how much of a scope has not changed for how long, by five
// ranges of time since the last change, for one or more minimum file sizes.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"

namespace ostrel::index {

struct AgeRange {
  std::string_view Label;
  std::chrono::seconds Min{0};
  std::chrono::seconds Max{0};  // 0: no upper bound
  std::string_view Query;       // the filter query that lists the same files
  bool Stale = false;
};

inline constexpr std::chrono::seconds ageDays(int64_t d) { return std::chrono::seconds(d * 86400); }

// Ordered by increasing Max, the unbounded row last: the range rule relies on it.
inline constexpr std::array<AgeRange, 5> AgeRanges = {{
    {"Last 30 days", ageDays(0), ageDays(30), "age:<30d", false},
    {"30 to 90 days", ageDays(30), ageDays(90), "age:30d..90d", false},
    {"90 days to 1 year", ageDays(90), ageDays(365), "age:90d..1y", false},
    {"1 to 3 years", ageDays(365), ageDays(1095), "age:1y..3y", true},
    {"Over 3 years", ageDays(1095), ageDays(0), "age:>3y", true},
}};

struct AgeTotals {
  uint64_t Files = 0;
  uint64_t Bytes = 0;
  uint64_t Allocated = 0;

  void add(const Node& n) noexcept {
    Files += 1;
    Bytes += n.Size;
    Allocated += n.Allocated;
  }
  void merge(const AgeTotals& o) noexcept {
    Files += o.Files;
    Bytes += o.Bytes;
    Allocated += o.Allocated;
  }
  bool operator==(const AgeTotals&) const = default;
};

struct AgeProfile {
  std::chrono::system_clock::time_point Now{};
  uint64_t MinSize = 0;
  std::vector<AgeTotals> Ranges;  // one per AgeRanges row
  AgeTotals Unknown;              // files without a time
  AgeTotals Total;
  AgeTotals Stale;
  AgeTotals Cloud;

  bool operator==(const AgeProfile&) const = default;
};

// One profile per minimum, in the order given, from one pass over scope.
Result<std::vector<AgeProfile>> AgeProfiles(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                            std::chrono::system_clock::time_point now,
                                            const std::vector<uint64_t>& minSizes);
// The profile of one minimum; a zero profile beside an error.
Result<AgeProfile> AgeProfileOf(const Snapshot& s, const base::Cancel& cancel, ID scope,
                              std::chrono::system_clock::time_point now, uint64_t minSize);

// A worker's visitor of file nodes; each worker asks the factory for its own,
// on its own thread, before it visits anything.
using FileVisitor = std::function<void(const Node&)>;
using FileVisitorFactory = std::function<FileVisitor()>;

// Calls a visitor for every entry below scope that is not a folder (the scope
// itself when it is a file), over balanced pieces on several workers.
Status walkFilesParallel(const Snapshot& s, const base::Cancel& cancel, ID scope,
                         const FileVisitorFactory& factory);

}  // namespace ostrel::index
