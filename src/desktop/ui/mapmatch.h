#pragma once
// The search's matches on the treemap: the listed entries and their ancestors
// marked in two bit sets on a background task, turned into one flag per cell
// and kept for the layout they were made for.

#include <memory>
#include <span>
#include <utility>
#include <vector>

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

// The flag of each cell of m (true: keep its colours), or null when no tile
// is to be faded. Starts a marking when the list changed; never waits for one.
const std::vector<bool>* treemapMatches(App& app, const index::Snapshot& s, treemapModel& m);

}  // namespace ostrel::desktop
