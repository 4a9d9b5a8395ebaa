#pragma once
// Duplicate files below a scope: quick groups by equal size and name (letter
// case ignored, nothing read), and verified groups by equal size and SHA-256
// content, with a last recheck before copies are deleted.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::index {

struct DuplicateGroup {
  std::vector<ID> IDs;  // at least two, ascending
  uint64_t Size = 0;
};

struct DuplicateResult {
  std::vector<DuplicateGroup> Groups;  // sortDuplicateGroups order
  std::vector<Issue> Issues;           // at most maxIssues
  uint64_t Checked = 0;                // files whose content was settled
  uint64_t Skipped = 0;                // files whose verification failed
};

// Read by the user interface while a verified search runs.
struct DuplicateProgress {
  std::atomic<uint64_t> Files{0};
  std::atomic<uint64_t> Bytes{0};
  std::atomic<uint64_t> TotalBytes{0};
};

struct duplicateKey {
  uint32_t hash;
  ID id;
};

// Likely duplicates by equal Size and equal name, without reading any file.
// Fills only Groups. "invalid scope" for NoID or an ID beyond the nodes.
Result<DuplicateResult> DuplicateCandidatesOver(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                                uint64_t minSize);

// The files below scope (scope itself included) of at least minSize that are
// not links, hard-link aliases, incomplete or unresolved, in pre-order; link
// and unresolved folders are not entered.
Result<std::vector<ID>> unsortedDuplicateCandidates(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                                    uint64_t minSize);
// The same, by Size ascending, equal sizes by ID.
Result<std::vector<ID>> duplicateCandidates(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                            uint64_t minSize);

// Groups keys of equal name and Size; links (as long as keys) is overwritten.
// shift drops the hash bits that the caller already partitioned by.
Result<std::vector<DuplicateGroup>> groupDuplicateKeys(const Snapshot& s, const base::Cancel& cancel,
                                                       std::span<const duplicateKey> keys, unsigned shift,
                                                       std::span<ID> links);

// By Size descending, then by the first ID ascending.
void sortDuplicateGroups(std::vector<DuplicateGroup>& groups);

// Whether two names are one name for the quick mode: valid UTF-8 compares by
// its lower-case form, and bytes that are not valid UTF-8 compare as they are.
bool sameDuplicateName(std::string_view a, std::string_view b) noexcept;

// Groups of files with equal Size and equal content below scope. out holds
// what was gathered also when the search fails or is cancelled (groups then
// unsorted); the error is only ever the handle's or "invalid scope".
// progress may be null.
Status FindDuplicatesOver(const Snapshot& s, const base::Cancel& cancel, ID scope, uint64_t minSize,
                          DuplicateProgress* progress, DuplicateResult& out);

// Reads keep and then every copy of remove in full; no error means each copy
// is another file with the same size and content as keep.
Status RecheckDuplicates(const Snapshot& s, const base::Cancel& cancel, ID keep, std::span<const ID> remove,
                         DuplicateProgress* progress);

}  // namespace ostrel::index
