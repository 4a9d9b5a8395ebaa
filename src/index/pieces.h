#pragma once
// Cutting a folder's children into runs of bounded weight: the units of work
// that the parallel scope operations hand out to their workers.

#include <cstdint>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"

namespace ostrel::index {

struct searchPiece {
  ID id = NoID;    // first sibling of the run
  ID last = NoID;  // last sibling of the run (id for a single node)
  bool walk = false;
  uint64_t weight = 0;  // nodes: 1 per file, Files + Dirs + 1 per folder
  uint64_t files = 0;   // 1 per file, Files per folder
  // Working fields of the search; left empty here.
  int64_t reserve = 0;
  std::vector<ID> ids;
  uint64_t total = 0;
  bool metadata = false;
};

// The runs of folder's children in sibling order, each within budget unless a
// single child outweighs it. A file, or a folder without children, gives none.
// Fails only with the handle's error (and "invalid scope" for an ID outside Nodes).
Result<std::vector<searchPiece>> searchPieces(const Snapshot& s, const base::Cancel& cancel, ID folder,
                                              uint64_t budget);

}  // namespace ostrel::index
