#pragma once
// What a treemap tile stands for: the extension holding the most bytes below
// an unexpanded folder or an "Other" tile, and the colour ranks of the whole
// scan's largest extensions. Pure: any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "desktop/parallel_sort.h"
#include "index/snapshot.h"
#include "index/analysis/numbered.h"
#include "index/analysis/summarize.h"
#include "treemap/hierarchy.h"

namespace ostrel::desktop {

// A tile's identity: an "Other" tile shares its ID with its folder.
struct tileKey {
  index::ID id = index::NoID;
  bool other = false;
  friend bool operator==(const tileKey&, const tileKey&) = default;
};

struct tileKeyHash {
  size_t operator()(const tileKey& k) const noexcept { return std::hash<uint64_t>{}(uint64_t(k.id) << 1 | k.other); }
};

using dominantMap = std::unordered_map<tileKey, std::string, tileKeyHash>;


// For every Other tile and every folder tile without children in the
// hierarchy, the extension holding the most bytes below it. Empty when cancelled.
// plainWalk walks each unit node by node, as the fallback for broken child
// lists does (tests and benchmarks compare the two). numbered, when it
// describes s and its lists follow the parents, lets the files be read in
// array order instead.
dominantMap dominantExtensions(const base::Cancel& cancel, const index::Snapshot& s,
                               const std::vector<treemap::Branch>& branches, bool allocated, bool plainWalk = false,
                               const index::NumberedTypes* numbered = nullptr);

// The palette rank of the first twelve extensions of a whole-scan type list.
std::unordered_map<std::string, int> paletteRanks(const std::vector<index::FileType>& types);

}  // namespace ostrel::desktop
