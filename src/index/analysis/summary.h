#pragma once
// Per-extension totals of every file record of a snapshot, read straight from
// the node array: the quickest summary of a fresh scan.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"
#include "index/analysis/summarize.h"

namespace ostrel::index {

struct Summary {
  std::vector<FileType> Types;
};

// Every record that is not a folder counts, reachable or not (detached,
// aliases, metadata). Sorted by Allocated, then Bytes, largest first, then by
// Extension in byte order.
Result<std::vector<FileType>> Summarize(const Snapshot& s, const base::Cancel& cancel);

// The totals of records [start, end), keyed by extension key.
Result<std::unordered_map<std::string, FileType>> summarizeRange(const Snapshot& s, const base::Cancel& cancel,
                                                                 size_t start, size_t end);

// How many slices a pass over all of a snapshot's records is cut into.
size_t wholeArrayParts(size_t records);
// Adds one slice's row to the rows merged so far, keyed by extension key.
void mergeTypeRow(std::unordered_map<std::string, FileType>& into, const FileType& row);
// The merged rows in Summarize's order.
std::vector<FileType> orderedTypeRows(std::unordered_map<std::string, FileType>&& merged);

}  // namespace ostrel::index
