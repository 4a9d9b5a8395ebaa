#pragma once
// The whole-array type summary together with each file record's place in it,
// read in one pass over the node array, and whether the child lists can be
// told from the parent fields alone. Callers that total files by where they
// sit then read the node array in order instead of walking child lists.

#include <cstdint>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"
#include "index/analysis/summarize.h"

namespace ostrel::index {

inline constexpr uint16_t NoNumber = 0xFFFF;

struct NumberedTypes {
  // Exactly what Summarize gives.
  std::vector<FileType> Types;
  // Per record: the file's position in Types; NoNumber for folders and for
  // files whose position does not fit (their names tell their extension).
  std::vector<uint16_t> Of;
  // The records that are folders or hold a child list, in array order.
  std::vector<ID> Folders;
  // True when, for every record not flagged removed, its links lead to records
  // not flagged removed that name the expected parent, and it is linked exactly
  // once when its parent exists (the root not at all): the records reached
  // through a folder's child lists are then those whose parent chain up to
  // the folder runs through records not flagged removed.
  bool ListsFollowParents = false;
  // The snapshot these were read from, as it was then.
  const Snapshot* For = nullptr;
  size_t Nodes = 0;
  size_t NameBytes = 0;
  const char* NameData = nullptr;

  bool describes(const Snapshot& s) const noexcept {
    return For == &s && Nodes == s.Nodes.size() && NameBytes == s.Names.size() && NameData == s.Names.data();
  }
};

Result<NumberedTypes> SummarizeNumbered(const Snapshot& s, const base::Cancel& cancel);

}  // namespace ostrel::index
