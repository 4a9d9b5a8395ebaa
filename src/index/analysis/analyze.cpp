/*
 * Finds the largest files, the largest child folders and the totals by extension of one scope. The
 * child folders come straight from the sibling chain, the rest from a walk that runs on the
 * calling thread for a small scope and over balanced pieces on several workers for a large one.
 * Each worker fills its own tally and its own bounded heap, and these are merged after the join.
 * One rule, leftOut, decides in all these steps which root entries are skipped.
 */
#include "index/analysis/analyze.h"

#include <algorithm>
#include <atomic>

#include "base/cpu.h"
#include "base/parallel.h"
#include "index/analysis/walk.h"
#include "index/sort/sort.h"

namespace ostrel::index {

// Moves the new ID up until its parent is not larger. It sets no bound on the heap; offer does.
void largestHeap::Push(ID id) {
  ids.push_back(id);
  for (size_t i = ids.size() - 1; i > 0;) {
    const size_t parent = (i - 1) / 2;
    if (!Less(i, parent)) break;
    Swap(i, parent);
    i = parent;
  }
}

void largestHeap::down(size_t i) noexcept {
  const size_t n = ids.size();
  for (;;) {
    size_t least = i;
    const size_t l = 2 * i + 1, r = l + 1;
    if (l < n && Less(l, least)) least = l;
    if (r < n && Less(r, least)) least = r;
    if (least == i) return;
    Swap(i, least);
    i = least;
  }
}

void largestHeap::offer(ID id, int topN) {
  if (topN <= 0) return;
  if (ids.size() < size_t(topN)) {
    Push(id);
    return;
  }
  // With topN 2 and sizes 5 and 9 kept, a file of 7 replaces the 5 and a file of 4 is dropped. At
  // equal size the higher ID stays, so the kept set does not depend on the order of the visits.
  if (!lessID(ids[0], id)) return;
  ids[0] = id;
  down(0);
}

void sortAnalysisTypes(std::vector<FileType>& types, bool allocated) {
  std::sort(types.begin(), types.end(), [allocated](const FileType& a, const FileType& b) {
    const uint64_t ma = allocated ? a.Allocated : a.Bytes, mb = allocated ? b.Allocated : b.Bytes;
    if (ma != mb) return ma > mb;
    return a.Extension < b.Extension;
  });
}

namespace {

struct analysisWorker {
  typeTally types;
  largestHeap heap;
  bool failed = false;
};

}  // namespace

Result<Analysis> Analyze(const Snapshot& s, const base::Cancel& cancel, ID scope, bool allocated, int topN,
                         std::optional<bool> keepDollar) {
  if (scope == NoID || !s.valid(scope)) return std::unexpected(ErrInvalidScope());
  const Node* nodes = s.Nodes.data();
  // All conditions must hold: an explicit false, the root itself as scope, and an engine name with
  // "MFT" in it. A scope deeper in the tree is never filtered.
  const bool dropDollar = keepDollar.has_value() && !*keepDollar && scope == 0 &&
                          s.Engine.find("MFT") != std::string::npos;
  auto leftOut = [&](ID id) {
    // Only direct children of the root can be left out; a "$" name further down is counted.
    if (!dropDollar || id == 0 || nodes[id].Parent != 0) return false;
    const std::string_view name = s.NameView(id);
    return !name.empty() && name.front() == '$';
  };
  auto newWorker = [&] {
    analysisWorker w;
    w.heap.snapshot = &s;
    w.heap.allocated = allocated;
    return w;
  };
  // Counts files; descends unless left out.
  auto visitor = [&](analysisWorker& w) {
    return [&](ID id) {
      if (leftOut(id)) return false;
      const Node& n = nodes[id];
      if (!n.IsDir()) {
        w.types.add(s.NameView(id), n);
        w.heap.offer(id, topN);
      }
      return true;
    };
  };

  Analysis out;
  out.Root = scope;
  if (nodes[scope].IsDir()) {
    for (ID c = nodes[scope].FirstChild; c != NoID; c = nodes[c].NextSibling) {
      if (nodes[c].IsDir() && !leftOut(c)) out.Folders.push_back(c);
    }
    s.Sort(out.Folders, index::Sort{"", true, allocated});
    // Cut only after the sort, so that the largest ones remain.
    if (out.Folders.size() > analysisFolders) out.Folders.resize(analysisFolders);
  }

  const uint64_t weight = scopeWeight(nodes[scope]);
  const uint64_t half = std::max<uint64_t>(uint64_t(base::processors()) / 2, 1);
  uint64_t workers = std::min(std::max<uint64_t>(weight / entriesPerScopeWorker, 1), half);
  std::vector<searchPiece> pieces;
  if (workers >= 2 && nodes[scope].IsDir()) {
    const uint64_t target = 4 * workers;
    // A left-out folder stays whole, so that its contents stay out.
    auto split = balancedPieces(s, cancel, scope, std::max(weight / target, minPieceBudget), target,
                                [&](ID id) { return !leftOut(id); });
    if (!split) return std::unexpected(std::move(split.error()));
    pieces = std::move(*split);
  }

  std::vector<analysisWorker> done;
  // Also the way for a scope that is a single file, for which no pieces were made.
  if (pieces.size() <= 1) {
    done.push_back(newWorker());
    searchPiece whole;
    whole.id = whole.last = scope;
    uint64_t steps = 0;
    if (!walkPiece(s, whole, cancel, steps, [](ID) { return true; }, visitor(done[0]))) {
      return std::unexpected(cancel.err());
    }
  } else {
    workers = std::min<uint64_t>(workers, pieces.size());
    // Filled completely before the workers start, because each of them holds a reference into this
    // vector.
    for (uint64_t i = 0; i < workers; ++i) done.push_back(newWorker());
    std::atomic<size_t> next{0};
    auto run = [&](analysisWorker& w) {
      uint64_t steps = 0;
      for (;;) {
        const size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= pieces.size()) return;
        if (!walkPiece(s, pieces[i], cancel, steps, [&](ID id) { return !leftOut(id); }, visitor(w))) {
          w.failed = true;
          return;
        }
      }
    };
    base::forkJoin(workers, [&](size_t w) { run(done[w]); });
    for (const analysisWorker& w : done) {
      if (w.failed) return std::unexpected(cancel.err());
    }
  }
  if (cancel.cancelled()) return std::unexpected(cancel.err());

  largestHeap top = newWorker().heap;
  for (size_t i = 0; i < done.size(); ++i) {
    if (i > 0) done[0].types.merge(done[i].types);
    // A file among the topN of the whole scope is also among the topN of the worker that met it,
    // so offering only the kept IDs loses nothing.
    for (ID id : done[i].heap.ids) top.offer(id, topN);
  }
  out.Types = done[0].types.take();
  sortAnalysisTypes(out.Types, allocated);
  out.TopFiles = std::move(top.ids);
  // The heap only guarantees that its first element is the least; the order of the list comes from
  // this sort.
  s.Sort(out.TopFiles, index::Sort{"", true, allocated});
  return out;
}

}  // namespace ostrel::index
