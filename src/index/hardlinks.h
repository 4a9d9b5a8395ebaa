#pragma once
// Hard-link detection after a walk: every further name of one file becomes
// an alias whose sizes are 0, so that folder totals count the file once.

#include <cstdint>
#include <span>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::index {

// One listed file with a known file identity.
struct Identity {
  uint64_t file;
  ID id;
};

// The same pairs, equal identities adjacent and each identity's pairs in
// ascending ID order. The order between identities is by hash bucket.
std::vector<Identity> sortIdentities(std::vector<Identity> ids);

// Of each identity's names (adjacent, as sortIdentities orders them), the one
// whose path is lowest in byte order keeps the sizes; every other becomes a
// hard-link alias: FlagHardLink, Size and Allocated 0, and one more in
// HardLinks. Returns the number marked.
uint64_t markHardLinks(Snapshot& s, std::span<const Identity> sorted);

}  // namespace ostrel::index
