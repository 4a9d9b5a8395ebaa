/*
 * Sums the files of a scope by the time since their last change. The walk cuts the scope into
 * pieces that workers draw from one shared counter, and each worker visits through a visitor of
 * its own. AgeProfiles hands every visitor a private set of sums and adds the sets up once the
 * walk has returned, so counting a file takes no lock. All minimum sizes share that single walk.
 */
#include "index/analysis/age.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/cpu.h"
#include "base/parallel.h"
#include "index/analysis/walk.h"

namespace ostrel::index {

Status walkFilesParallel(const Snapshot& s, const base::Cancel& cancel, ID scope,
                         const FileVisitorFactory& factory) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (scope == NoID || !s.valid(scope)) return std::unexpected(ErrInvalidScope());
  const Node* nodes = s.Nodes.data();
  if (!nodes[scope].IsDir()) {
    factory()(nodes[scope]);
    return {};
  }
  const uint64_t weight = scopeWeight(nodes[scope]);
  // Leaves one processor free but never goes below one worker: 8 processors allow at most 7
  // workers, 1 allows 1.
  const uint64_t spare = std::max<uint64_t>(uint64_t(base::processors()) - 1, 1);
  const uint64_t workers = std::min(std::max<uint64_t>(weight / entriesPerScopeWorker, 1), spare);
  // Aims at four pieces per worker, so that a worker done early finds more to take.
  const uint64_t target = 4 * workers;
  auto split = balancedPieces(s, cancel, scope, std::max(weight / target, minPieceBudget), target);
  if (!split) return std::unexpected(std::move(split.error()));
  const std::vector<searchPiece>& pieces = *split;
  if (pieces.empty()) return cancel.check();

  std::atomic<size_t> next{0};
  auto run = [&] {
    FileVisitor visit = factory();
    uint64_t steps = 0;
    for (;;) {
      // Relaxed order is enough: the counter only has to give out each index once, and pieces
      // stays unchanged while the workers run.
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= pieces.size()) return;
      const bool ok = walkPiece(s, pieces[i], cancel, steps, [](ID) { return true; }, [&](ID id) {
        if (!nodes[id].IsDir()) visit(nodes[id]);
        return true;
      });
      if (!ok) return;
    }
  };
  base::forkJoin(std::min<size_t>(workers, pieces.size()), [&](size_t) { run(); });
  return cancel.check();
}

namespace {

struct partial {
  std::array<AgeTotals, AgeRanges.size()> ranges{};
  AgeTotals unknown, total, cloud;
};

}  // namespace

Result<std::vector<AgeProfile>> AgeProfiles(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                            std::chrono::system_clock::time_point now,
                                            const std::vector<uint64_t>& minSizes) {
  std::array<int64_t, AgeRanges.size()> cut{};
  const int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  for (size_t j = 0; j < AgeRanges.size(); ++j) {
    // A file belongs to the first range whose cut-off is not above its time. With now at
    // 10,000,000 s the 30-day cut-off is 10,000,000 - 2,592,000 = 7,408,000: a file changed at
    // that second is in the first range, one changed a second earlier in the next. Times later
    // than now land in the first range too.
    cut[j] = AgeRanges[j].Max.count() > 0 ? nowSeconds - AgeRanges[j].Max.count() : -(int64_t(1) << 62);
  }
  if (minSizes.empty()) {
    // Still report a bad scope or a fired handle.
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    if (scope == NoID || !s.valid(scope)) return std::unexpected(ErrInvalidScope());
    return std::vector<AgeProfile>{};
  }

  std::mutex mu;
  // Held by pointer, since each visitor keeps the address of its list while other workers may
  // still append here.
  std::vector<std::unique_ptr<std::vector<partial>>> lists;
  auto factory = [&]() -> FileVisitor {
    auto own = std::make_unique<std::vector<partial>>(minSizes.size());
    std::vector<partial>* mine = own.get();
    {
      std::lock_guard lock(mu);
      lists.push_back(std::move(own));
    }
    return [mine, &cut, &minSizes](const Node& n) {
      const int64_t m = n.Modified;
      size_t range = 0;
      if (m != 0) {
        while (m < cut[range]) ++range;  // the last cut-off is below every time
      }
      for (size_t i = 0; i < minSizes.size(); ++i) {
        // A file counts under every minimum it reaches: with minimums 0 and 100, a file of 100
        // bytes counts in both, one of 99 only in the first.
        if (n.Size < minSizes[i]) continue;
        partial& p = (*mine)[i];
        p.total.add(n);
        if ((n.Flags & FlagCloud) != 0) p.cloud.add(n);
        if (m == 0) {
          p.unknown.add(n);
        } else {
          p.ranges[range].add(n);
        }
      }
    };
  };
  if (Status st = walkFilesParallel(s, cancel, scope, factory); !st) return std::unexpected(std::move(st.error()));

  std::vector<AgeProfile> out(minSizes.size());
  for (size_t i = 0; i < minSizes.size(); ++i) {
    AgeProfile& p = out[i];
    p.Now = now;
    p.MinSize = minSizes[i];
    p.Ranges.assign(AgeRanges.size(), AgeTotals{});
    for (const auto& list : lists) {
      const partial& part = (*list)[i];
      for (size_t j = 0; j < AgeRanges.size(); ++j) p.Ranges[j].merge(part.ranges[j]);
      p.Unknown.merge(part.unknown);
      p.Total.merge(part.total);
      p.Cloud.merge(part.cloud);
    }
    // Built from the merged ranges, so files without a time are in Total but not in Stale.
    for (size_t j = 0; j < AgeRanges.size(); ++j) {
      if (AgeRanges[j].Stale) p.Stale.merge(p.Ranges[j]);
    }
  }
  return out;
}

Result<AgeProfile> AgeProfileOf(const Snapshot& s, const base::Cancel& cancel, ID scope,
                              std::chrono::system_clock::time_point now, uint64_t minSize) {
  auto all = AgeProfiles(s, cancel, scope, now, {minSize});
  if (!all) return std::unexpected(std::move(all.error()));
  return std::move(all->front());
}

}  // namespace ostrel::index
