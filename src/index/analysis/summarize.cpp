/*
 * Totals the files of one subtree by extension. SummarizeScope sets its worker count from the
 * scope's stored entry counts, cuts the subtree into pieces and lets the workers draw them from a
 * shared counter, each filling its own Tally. After the join the tallies are merged into the first
 * and sorted.
 */
#include "index/analysis/summarize.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>

#include "base/cpu.h"
#include "base/unicode.h"
#include "base/parallel.h"
#include "index/analysis/analyze.h"
#include "index/analysis/walk.h"
#include "index/pieces.h"

namespace ostrel::index {

std::string extensionKey(std::string_view rawExt) {
  if (rawExt.empty()) return std::string(noExtension);
  return base::toLower(rawExt);
}

namespace {

struct Tally {
  typeTally types;
  std::optional<Error> err;
};

// Tallies the pieces handed out by next until none is left or the handle fires.
void runWorker(const Snapshot& s, const base::Cancel& cancel, const std::vector<searchPiece>& pieces,
               std::atomic<size_t>& next, Tally& t) {
  const Node* nodes = s.Nodes.data();
  uint64_t steps = 0;
  for (;;) {
    // Each fetch_add yields a different index, so no piece is walked twice. Relaxed order is
    // enough because the pieces are not written while workers run.
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= pieces.size()) return;
    const bool ok = walkPiece(s, pieces[i], cancel, steps, [](ID) { return true; }, [&](ID id) {
      if (!nodes[id].IsDir()) t.types.add(s.NameView(id), nodes[id]);
      return true;
    });
    if (!ok) {
      t.err = cancel.err();
      return;
    }
  }
}

}  // namespace

Result<std::vector<FileType>> SummarizeScope(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                             bool allocated) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (scope == NoID || !s.valid(scope)) return std::unexpected(ErrInvalidScope());

  const Node& top = s.Nodes[scope];
  const uint64_t weight = uint64_t(top.Files) + top.Dirs;
  const uint64_t half = std::max<uint64_t>(uint64_t(base::processors()) / 2, 1);
  uint64_t workers = std::min(std::max<uint64_t>(weight / entriesPerScopeWorker, 1), half);
  // Several pieces per worker even out subtrees that take unequal time. With 100000 entries and at
  // least 6 processors, 3 workers give a target of 12 and a budget of 8333.
  const uint64_t target = 4 * workers;
  const uint64_t budget = std::max(weight / target, minPieceBudget);

  std::vector<searchPiece> pieces;
  if (!top.IsDir()) {
    // A lone file becomes a piece whose first and last sibling are the file itself, so the walk
    // does not go on to its siblings.
    searchPiece p;
    p.id = p.last = scope;
    p.walk = true;
    p.weight = 1;
    p.files = 1;
    pieces.push_back(std::move(p));
  } else {
    auto split = balancedPieces(s, cancel, scope, budget, target);
    if (!split) return std::unexpected(std::move(split.error()));
    pieces = std::move(*split);
  }
  if (pieces.empty()) {
    if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
    return std::vector<FileType>{};
  }

  workers = std::min<uint64_t>(workers, pieces.size());
  std::vector<Tally> tallies(workers);
  std::atomic<size_t> next{0};
  base::forkJoin(workers, [&](size_t w) { runWorker(s, cancel, pieces, next, tallies[w]); });
  for (const Tally& t : tallies) {
    // One stopped worker voids the whole result, since its tally covers only part of its pieces.
    if (t.err) return std::unexpected(*t.err);
  }

  for (size_t w = 1; w < workers; ++w) tallies[0].types.merge(tallies[w].types);
  std::vector<FileType> out = tallies[0].types.take();
  sortAnalysisTypes(out, allocated);
  if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace ostrel::index
