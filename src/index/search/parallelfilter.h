#pragma once
// The filtered copy of a large snapshot, spread over several workers. Its
// result equals Filtered's exactly.

#include <cstdint>

#include "base/cancel.h"
#include "index/filter.h"
#include "index/snapshot.h"

namespace ostrel::index {

// Filtered on as many workers as there are usable processors, for snapshots
// of at least 65,536 nodes; keepFile and hideFolder are called from several
// workers at once and hideFolder must answer the same every time it is asked.
Result<FilteredCopy> FilteredParallel(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                                      const NodeTest& hideFolder, bool hideEmpty);
Result<FilteredCopy> filteredParallelWith(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                                          const NodeTest& hideFolder, bool hideEmpty, int workers, size_t minNodes);

struct RegularClone {
  Snapshot Snap;
  bool Regular = false;  // no entry that is not a folder has a first child
};
// A copy whose node array is copied by several workers, each testing what it copied.
RegularClone cloneRegular(const Snapshot& s, int workers);

}  // namespace ostrel::index
