#pragma once
// The search's matches on the treemap: the listed entries and their ancestors
// marked in two bit sets on a background task, turned into one flag per cell
// and kept for the layout they were made for.

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "desktop/ui/treemap.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;

// On while the file list shows a search (or duplicate groups) and the
// MapMatches setting asks for it.
bool highlightingMatches(const App& app);

// under: the listed entries and all their ancestors; direct: the listed
// entries only. IDs beyond the snapshot are skipped.
std::pair<bitSet, bitSet> markMatches(const index::Snapshot& s, std::span<const index::ID> ids);

// The entries the file list lists for a query below scope; none when the
// query does not parse or the search was cancelled.
std::optional<std::vector<index::ID>> listedEntries(const index::Snapshot& s, const base::Cancel& cancel,
                                                    std::string_view query, index::ID scope);

// The flag of each cell of m (true: keep its colours), or null when no tile
// is to be faded. Starts a marking when the list changed; never waits for one.
const std::vector<bool>* treemapMatches(App& app, const index::Snapshot& s, treemapModel& m);

}  // namespace ostrel::desktop
