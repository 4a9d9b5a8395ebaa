#pragma once
// The parallel directory walk: one coordinator writes the snapshot, workers
// list folders and hand the folders they find to each other.

#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/hardlinks.h"
#include "index/snapshot.h"
#include "scan/progress.h"

namespace ostrel::index {
class Builder;
}

namespace ostrel::scan {

// Walks the absolute, clean folder root with 1 to 64 workers. Whatever
// cannot be read becomes issues, counters and flags; a cancelled walk
// returns what it gathered, marked Cancelled. Fails only when the index
// refuses an entry (its limits, or memory).
base::Result<index::Snapshot> walk(const base::Cancel& cancel, const std::string& root, Progress& progress,
                                   int workers, std::span<const std::string> exclude);

// Builds the snapshot, marks hard-link aliases and computes the totals.
index::Snapshot finish(index::Builder& b, std::vector<index::Identity> ids);

// Reported for a listed entry whose status could not be read.
inline constexpr std::string_view ErrAllocationUnavailable = "allocation metadata unavailable";

}  // namespace ostrel::scan
