/*
 * Builds a filtered copy of a snapshot with several workers. The node array is cloned in parallel,
 * the tree is cut into disjoint folder subtrees, and the workers take these from a shared counter
 * and filter them in place. A final pass from the root then handles what lies outside the
 * subtrees, asking a callback which folders are already done. Small or irregular snapshots go to
 * Filtered instead. Workers share the node array but keep their own statistics and errors, which
 * are combined after they join.
 */
#include "index/search/parallelfilter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/cpu.h"
#include "base/vmem.h"
#include "base/parallel.h"

namespace ostrel::index {

namespace {

constexpr size_t parallelFilterNodes = 65536;
constexpr size_t copyBlock = 1024;

// Leaves out the folder itself; the cast makes the addition 64-bit.
uint64_t weightOf(const Node& n) { return uint64_t(n.Files) + n.Dirs; }

}  // namespace

RegularClone cloneRegular(const Snapshot& s, int workers) {
  RegularClone out;
  Snapshot& c = out.Snap;
  copyScanFields(s, c);
  c.Names = s.Names;  // shared; the first append moves either side to storage of its own
  const size_t n = s.Nodes.size();
  c.Nodes.resize(n);  // left unwritten until the copy
  // Faulting in 4 KiB pages, not copying, bounds a parallel copy of this size.
  base::adviseHugePages(c.Nodes.data(), n * sizeof(Node));
  workers = std::max(workers, 1);
  // Workers only ever set this to true and it is read after they have joined, so relaxed stores
  // are enough.
  std::atomic<bool> irregular{false};
  const Node* from = s.Nodes.data();
  Node* to = c.Nodes.data();
  auto copy = [&](size_t lo, size_t hi) {
    for (size_t b = lo; b < hi; b += copyBlock) {
      const size_t e = std::min(hi, b + copyBlock);
      std::memcpy(static_cast<void*>(to + b), from + b, (e - b) * sizeof(Node));
      for (size_t i = b; i < e; ++i) {
        if (!to[i].IsDir() && to[i].FirstChild != NoID) {
          irregular.store(true, std::memory_order_relaxed);
          // Ends the test of this block, not the copying, so the clone is complete even when
          // irregular.
          break;
        }
      }
    }
  };
  base::forkJoinRanges(n, size_t(workers), [&](size_t, size_t lo, size_t hi) { copy(lo, hi); });
  out.Regular = !irregular.load();
  return out;
}

Result<FilteredCopy> filteredParallelWith(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                                          const NodeTest& hideFolder, bool hideEmpty, int workers, size_t minNodes) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  // The empty test must come before Nodes[0] is read, and at least two workers keep the divisor
  // below from being zero.
  if (workers < 2 || s.Nodes.size() < minNodes || s.Nodes.empty() || !s.Nodes[0].IsDir())
    return Filtered(s, cancel, keepFile, hideFolder, hideEmpty);
  RegularClone rc = cloneRegular(s, workers);
  // The unit search descends through folders only, so a file with children sends the whole job
  // back to Filtered, starting from s.
  if (!rc.Regular) return Filtered(s, cancel, keepFile, hideFolder, hideEmpty);
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  Snapshot& c = rc.Snap;
  Node* nodes = c.Nodes.data();
  const size_t n = c.Nodes.size();

  // Units: disjoint subtrees for the workers. Expanded folders (the root
  // included) and everything outside the units are left to the final pass.
  std::vector<ID> units;
  for (ID k = nodes[0].FirstChild; k != NoID; k = nodes[k].NextSibling) {
    if (nodes[k].IsDir()) units.push_back(k);
  }
  std::unordered_set<ID> expanded{0};
  std::unordered_set<ID> whole;
  // Folders at or below this weight are not split. With 800,000 nodes and 8 workers it is 800,000
  // / 32 = 25,000.
  const uint64_t r = n / (4 * size_t(workers));
  // Aims at four units per worker by replacing the heaviest splittable folder with its child
  // folders. One step may overshoot the target, or lower the count when the folder holds only
  // files; those files go to the final pass.
  while (units.size() < 4 * size_t(workers)) {
    size_t best = units.size();
    for (size_t i = 0; i < units.size(); ++i) {
      const Node& u = nodes[units[i]];
      if (whole.count(units[i]) || u.FirstChild == NoID || weightOf(u) <= r) continue;
      if (best == units.size() || weightOf(u) > weightOf(nodes[units[best]])) best = i;
    }
    if (best == units.size()) break;
    const ID chosen = units[best];
    if (hideFolder && hideFolder(chosen)) {
      // A hidden folder is removed in one piece, so splitting it gains nothing. Without this mark
      // it would be chosen again on every turn.
      whole.insert(chosen);
      continue;
    }
    expanded.insert(chosen);
    std::vector<ID> kids;
    for (ID k = nodes[chosen].FirstChild; k != NoID; k = nodes[k].NextSibling) {
      if (nodes[k].IsDir()) kids.push_back(k);
    }
    units.erase(units.begin() + std::ptrdiff_t(best));
    units.insert(units.begin() + std::ptrdiff_t(best), kids.begin(), kids.end());
  }
  // Heavy units start first, so that light ones fill the gaps at the end.
  std::stable_sort(units.begin(), units.end(),
                   [nodes](ID a, ID b) { return weightOf(nodes[a]) > weightOf(nodes[b]); });
  std::unordered_map<ID, size_t> position;
  position.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) position.emplace(units[i], i);
  // Bytes rather than vector<bool>, whose packed bits would make workers writing neighbouring
  // entries race.
  std::vector<uint8_t> hidden(units.size(), 0);

  std::vector<FilterStats> stats(static_cast<size_t>(workers));
  std::vector<std::optional<Error>> errs(static_cast<size_t>(workers));
  std::atomic<size_t> next{0};
  auto work = [&](size_t me) {
    for (;;) {
      if (errs[me]) return;
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= units.size()) return;
      const ID u = units[i];
      if (hideFolder && hideFolder(u)) {
        Node& un = nodes[u];
        un.Flags |= FlagRemoved;
        hidden[i] = 1;
        // The folder's own totals stand in for a walk: with Dirs 3 and Files 10 this adds 4
        // folders and 10 files.
        stats[me].HiddenFolders += uint64_t(un.Dirs) + 1;
        stats[me].HiddenFiles += un.Files;
        stats[me].HiddenBytes += un.Size;
        continue;
      }
      Status st = filterTree(c, cancel, u, keepFile, hideFolder, hideEmpty, {}, stats[me]);
      if (!st) errs[me] = st.error();
    }
  };
  base::forkJoin(size_t(workers), work);
  // If several workers failed, the one with the lowest number supplies the error.
  for (const auto& e : errs) {
    if (e) return std::unexpected(*e);
  }
  FilterStats sum;
  for (const FilterStats& st : stats) {
    sum.HiddenFiles += st.HiddenFiles;
    sum.HiddenFolders += st.HiddenFolders;
    sum.HiddenBytes += st.HiddenBytes;
  }

  // An expanded folder gets the empty answer, so the pass goes on into it; a unit reports itself
  // finished and whether it was hidden.
  FolderCallback done = [&](ID id) -> FolderDone {
    if (expanded.count(id)) return {};
    auto it = position.find(id);
    if (it == position.end()) return {};
    return {true, hidden[it->second] != 0};
  };
  Status st = filterTree(c, cancel, 0, keepFile, hideFolder, hideEmpty, done, sum);
  if (!st) return std::unexpected(st.error());
  FilteredCopy out{std::move(c), sum};
  return out;
}

Result<FilteredCopy> FilteredParallel(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                                      const NodeTest& hideFolder, bool hideEmpty) {
  return filteredParallelWith(s, cancel, keepFile, hideFolder, hideEmpty, base::processors(), parallelFilterNodes);
}

}  // namespace ostrel::index
