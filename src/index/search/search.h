#pragma once
// Running a Filter over the subtree of one node. Large scopes are cut into
// pieces that workers search at once; the joined result is still pre-order.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/cancel.h"
#include "index/search/query.h"
#include "index/snapshot.h"

namespace ostrel::index {

// Scopes with at least this many entries below them are searched in parallel.
inline constexpr uint64_t parallelSearchEntries = 32768;

// The running account of one search: matched bytes without double counting,
// and whether a match lies in file-system metadata.
struct searchTally {
  // 2 bits per node, 16 nodes a word: bit 0 a matching folder at or above the
  // node was counted, bit 1 the node lies inside metadata. Shared by workers.
  std::shared_ptr<std::vector<std::atomic<uint32_t>>> states;
  bool allocated = false;
  bool filesOnly = false;
  uint64_t total = 0;
  bool metadata = false;

  uint32_t state(ID id) const noexcept {
    return states ? ((*states)[id >> 4].load(std::memory_order_relaxed) >> ((id & 15) * 2)) & 3 : 0;
  }
  void orState(ID id, uint32_t st) const noexcept {
    (*states)[id >> 4].fetch_or(st << ((id & 15) * 2), std::memory_order_relaxed);
  }
};

struct SearchResult {
  std::vector<ID> IDs;  // pre-order; the scope itself never
  uint64_t Total = 0;   // nested matches counted once
  bool Metadata = false;
};

Result<SearchResult> SearchResults(const Snapshot& s, const base::Cancel& cancel, ID scope, const Filter& f,
                                   bool allocated);
Result<std::vector<ID>> Search(const Snapshot& s, const base::Cancel& cancel, ID scope, const Filter& f);
// tally may be null.
Result<std::vector<ID>> searchTallied(const Snapshot& s, const base::Cancel& cancel, ID scope, const Filter& f,
                                     searchTally* tally);

}  // namespace ostrel::index
