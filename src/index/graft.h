#pragma once
// Splicing a fresh scan of one folder into a snapshot in place of the folder's old contents.

#include <cstdint>

#include "index/snapshot.h"

namespace ostrel::index {

// A new snapshot in which folder id of base holds the contents of fresh (a
// finished scan of that folder; its root's name is ignored). The old contents
// stay in the array, detached, until the snapshot is compacted; the folder's
// ancestors get corrected totals and the issues below the folder are replaced
// by fresh's. base is never changed. Fails before building anything.
Result<Snapshot> Graft(const Snapshot& base, ID id, const Snapshot* fresh);

// The four refusals of Graft, testable with Error::is.
const Error& ErrGraftDetached();  // "the folder is no longer part of the scan"
const Error& ErrGraftNotFolder();  // "only folders can be refreshed"
const Error& ErrGraftEmpty();  // "the new scan is empty"
const Error& ErrGraftLimits();  // "the scan index would exceed its limits; rescan the whole folder instead"

// Whether the combined node counts and name arenas stay within the index's limits.
bool graftFits(uint64_t baseNodes, uint64_t freshNodes, uint64_t baseNames, uint64_t freshNames) noexcept;

}  // namespace ostrel::index
