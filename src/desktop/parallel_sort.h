#pragma once
// Sorting the file list's rows on its task: the grouped columns ("Folder",
// "Extension") through per-entry ranks and the index's ranked sorts, every
// other column through the index's column sort, and the clustering of a
// sorted list by duplicate group.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "base/cpu.h"
#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

// Sorts ids by the column. For "Folder" and "Extension" groups (when given)
// receives the lengths of the runs of equal group key.
base::Status sortEntriesGrouped(const base::Cancel& cancel, const index::Snapshot& s, std::span<index::ID> ids,
                                std::string_view column, bool desc, bool allocated,
                                std::vector<uint32_t>* groups = nullptr);

// The groups in the opposite order, each keeping its inner order; returns the
// new group lengths.
base::Result<std::vector<uint32_t>> reverseEntryGroups(const base::Cancel& cancel, std::span<index::ID> ids,
                                                       std::span<const uint32_t> groups);

struct extRanks {
  std::vector<uint32_t> ranks;  // one per input ID, from the index's pool
  uint32_t maxRank = 0;
};
// Ranks by lower-cased extension in byte order; "" (folders, names without a
// dot) ranks 0 when it occurs. The list goes back with index::PutUint32s.
base::Result<extRanks> extensionRanks(const base::Cancel& cancel, const index::Snapshot& s,
                                      std::span<const index::ID> ids);

// The name from its last "." with the dot, as spelled; "" for a folder or a
// name without one.
std::string_view rawExtOf(const index::Snapshot& s, index::ID id);

struct duplicateClusters {
  std::vector<index::ID> order;
  std::vector<uint32_t> lens;
};
// The members of each group together, groups in the order of their first
// member, members in their sorted order. group: ID to 1-based group number.
duplicateClusters groupDuplicates(std::span<const index::ID> sorted,
                                  const std::unordered_map<index::ID, int32_t>& group);

namespace parallelsortdetail {

inline constexpr size_t serialBelow = 32768;

template <typename T, typename Cmp>
void sortRange(const base::Cancel& cancel, std::span<T> items, const Cmp& cmp, int budget) {
  if (cancel.cancelled() || items.size() <= 1) return;
  if (budget < 2 || items.size() < serialBelow) {
    uint64_t calls = 0;
    bool stopped = false;
    // Once cancelled every pair reads as equal, which ends the sort quickly.
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
      if (stopped) return false;
      if ((++calls & 4095) == 0 && cancel.cancelled()) {
        stopped = true;
        return false;
      }
      return cmp(a, b) < 0;
    });
    return;
  }
  const size_t n = items.size();
  T pivot = [&] {
    const T& a = items[0];
    const T& b = items[n / 2];
    const T& c = items[n - 1];
    if (cmp(a, b) < 0) {
      if (cmp(b, c) < 0) return b;
      return cmp(a, c) < 0 ? c : a;
    }
    if (cmp(a, c) < 0) return a;
    return cmp(b, c) < 0 ? c : b;
  }();
  // Three-way partition: [0, lt) smaller, [lt, gt) equal, [gt, n) larger.
  size_t lt = 0, i = 0, gt = n;
  while (i < gt) {
    if ((i & 4095) == 0 && cancel.cancelled()) return;
    const int c = cmp(items[i], pivot);
    if (c < 0) {
      std::swap(items[lt++], items[i++]);
    } else if (c > 0) {
      std::swap(items[i], items[--gt]);
    } else {
      ++i;
    }
  }
  const int half = budget / 2;
  std::jthread below([&, half] { sortRange(cancel, items.subspan(0, lt), cmp, half); });
  sortRange(cancel, items.subspan(gt), cmp, budget - half);
}

}  // namespace parallelsortdetail

// A parallel quicksort (unstable); cmp returns <0, 0 or >0 and is called
// from several threads at once.
template <typename T, typename Cmp>
base::Status parallelSort(const base::Cancel& cancel, std::span<T> items, const Cmp& cmp) {
  parallelsortdetail::sortRange(cancel, items, cmp, base::processors());
  return cancel.check();
}

}  // namespace ostrel::desktop
