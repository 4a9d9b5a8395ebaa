#pragma once
// Filtered copies: a snapshot in which hidden entries are detached and every
// remaining folder carries the totals of exactly what is left below it.

#include <cstdint>
#include <functional>
#include <span>

#include "base/cancel.h"
#include "index/snapshot.h"

namespace ostrel::index {

struct FilterStats {
  uint64_t HiddenFiles = 0;
  uint64_t HiddenFolders = 0;
  uint64_t HiddenBytes = 0;  // logical sizes; folders hidden for being empty add nothing

  bool operator==(const FilterStats&) const = default;
};

// A test on one node. An empty function stands for "none given".
using NodeTest = std::function<bool(ID)>;

// What the per-folder callback of filterTree answers for a folder met below the scope.
struct FolderDone {
  bool done = false;    // already filtered elsewhere; its record holds final totals
  bool hidden = false;  // (when done) leave it out of the list, uncounted and unmarked
};
using FolderCallback = std::function<FolderDone(ID)>;

struct FilteredCopy {
  Snapshot Snap;
  FilterStats Stats;
};

// A copy of s without the files keepFile rejects, the folders hideFolder names
// (with all they contain) and, with hideEmpty, the folders left without files.
// The root is never offered to the predicates. On error there is no copy.
Result<FilteredCopy> Filtered(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                              const NodeTest& hideFolder, bool hideEmpty);

// Filters the subtree of the folder scope in place in s (always a copy) and
// adds what it hides to stats. The scope's own totals are rewritten; its links
// to its parent and siblings and its ancestors' totals are not touched. On
// error s is half-filtered and must be discarded.
Status filterTree(Snapshot& s, const base::Cancel& cancel, ID scope, const NodeTest& keepFile,
                  const NodeTest& hideFolder, bool hideEmpty, const FolderCallback& done, FilterStats& stats);

// The general path, for snapshots the one-pass filter cannot take (a root that
// is not a folder, files with children). Exposed for tests.
Result<FilteredCopy> filteredGeneral(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                                     const NodeTest& hideFolder, bool hideEmpty);
// Drops every marked node (nonzero byte) from the lists reachable from the root, flagging it removed.
Status relink(Snapshot& s, const base::Cancel& cancel, std::span<const uint8_t> marks);
// Recomputes the totals of every folder reachable from the root.
Status reaggregate(Snapshot& s, const base::Cancel& cancel);
Status reaggregateAllContext(Snapshot& s, const base::Cancel& cancel);

}  // namespace ostrel::index
