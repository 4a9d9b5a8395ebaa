/*
 * Computes what one folder of a snapshot, or all of it, holds: type, age and duplicate passes run
 * in parallel and are merged into one record, and one failed pass fails the whole. Around it stand
 * small lookups for age rows, size choices and the folder to describe. Results name entries by ID,
 * so they mean something only together with the snapshot they were computed from.
 */
#include "desktop/insights.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/parallel.h"
#include "index/duplicates/duplicates.h"
#include "index/path.h"

namespace ostrel::desktop {

namespace {

int64_t issuesInside(const index::Snapshot& s, index::ID scope) {
  // The whole scan needs no path test, so an issue on the root itself counts here, unlike one on a
  // folder given as scope.
  if (scope == 0) return int64_t(std::min(s.Issues.size(), index::maxIssues));
  const index::PathStyle style = index::styleOf(s.Root);
  const std::string dir = s.Path(scope);
  int64_t n = 0;
  const size_t kept = std::min(s.Issues.size(), index::maxIssues);
  for (size_t i = 0; i < kept; ++i) {
    const std::string& p = s.Issues[i].Path;
    // An issue on the folder itself lies outside what it holds.
    if (index::pathHasPrefix(style, p, dir) && !index::samePath(style, p, dir)) ++n;
  }
  return n;
}

}  // namespace

base::Result<insightOverview> computeInsights(const base::Cancel& cancel, const index::Snapshot& s, index::ID scope,
                                              bool allocated, std::chrono::system_clock::time_point now,
                                              int topCount) {
  if (scope == index::NoID || !s.valid(scope)) return std::unexpected(index::ErrInvalidScope());
  insightOverview out;
  out.node = s.Nodes[scope];

  // The three passes read the same snapshot and nothing of each other, and
  // the analysis keeps only half the processors busy: run them side by side.
  std::optional<base::Result<index::Analysis>> analysis;
  // Each slot is filled by one task only and read after forkJoin, so no lock is needed; the reads
  // rely on all three being filled by then.
  std::optional<base::Result<std::vector<index::AgeProfile>>> ages;
  std::optional<base::Result<index::DuplicateResult>> dups;
  base::forkJoin(3, [&](size_t w) {
    switch (w) {
      case 0:
        analysis.emplace(index::Analyze(s, cancel, scope, allocated, std::max(insightTopMinimum, topCount)));
        break;
      case 1:
        // The order of these two minimums decides which profile is which: index 0 becomes all,
        // index 1 becomes old.
        ages.emplace(index::AgeProfiles(s, cancel, scope, now, {0, insightOldMinimum}));
        break;
      default:
        dups.emplace(index::DuplicateCandidatesOver(s, cancel, scope, insightDupMinimum));
        break;
    }
  });
  if (!*analysis) return std::unexpected(std::move(analysis->error()));
  if (!*ages) return std::unexpected(std::move(ages->error()));
  if (!*dups) return std::unexpected(std::move(dups->error()));

  out.analysis = std::move(**analysis);
  out.folders = out.analysis.Folders;
  out.topFiles = out.analysis.TopFiles;
  out.categories = index::SummarizeCategories(out.analysis.Types, allocated);
  bool haveDominant = false;
  for (const index::CategoryTotal& c : out.categories) {
    // Logical bytes in both measures: "mostly" speaks of what the files hold.
    if (!c.Key.empty() && (!haveDominant || c.Bytes > out.dominant.Bytes)) {
      // The strict comparison keeps the first of equals, and haveDominant lets even a category of
      // 0 bytes be chosen when it comes first.
      out.dominant = c;
      haveDominant = true;
    }
    if (c.Key == "temporary") out.temporary = c;
  }

  std::vector<index::AgeProfile>& profiles = **ages;
  out.all = std::move(profiles[0]);
  out.old = std::move(profiles[1]);

  for (const index::DuplicateGroup& g : (*dups)->Groups) {
    ++out.dupGroups;
    // Three files of 4 MiB add 8 MiB. A group has to hold at least one ID, since size() - 1 would
    // wrap around at zero.
    out.dupWaste += uint64_t(g.IDs.size() - 1) * g.Size;
  }
  out.issues = issuesInside(s, scope);
  return out;
}

std::vector<insightAgeRow> insightAgeRows(const index::AgeProfile& p) {
  std::vector<insightAgeRow> rows;
  for (size_t i = 0; i < index::AgeRanges.size(); ++i) {
    const index::AgeRange& r = index::AgeRanges[i];
    rows.push_back({std::string(r.Label), i < p.Ranges.size() ? p.Ranges[i] : index::AgeTotals{},
                    std::string(r.Query), r.Stale});
  }
  if (p.Unknown.Files > 0) rows.push_back({"Unknown date", p.Unknown, "", false});
  return rows;
}

namespace {
// Both tables and insightSizeOptions share one index, so a new choice needs an entry at the same
// place in all three.
constexpr std::array<uint64_t, 4> sizeMinimums = {0, 1'048'576, 104'857'600, 1'073'741'824};
// Binary units, so that a listing holds exactly the files its row counted.
constexpr std::array<std::string_view, 4> sizeListings = {"", "1MiB", "100MiB", "1GiB"};

// Unknown text falls to index 0, the same as the first choice: no minimum and no listing
// criterion.
size_t optionIndex(std::string_view option) {
  const auto it = std::find(insightSizeOptions.begin(), insightSizeOptions.end(), option);
  return it == insightSizeOptions.end() ? 0 : size_t(it - insightSizeOptions.begin());
}
}  // namespace

uint64_t ageMinimum(std::string_view option) { return sizeMinimums[optionIndex(option)]; }
std::string_view ageListingSize(std::string_view option) { return sizeListings[optionIndex(option)]; }

bool insightReachable(const index::Snapshot& s, index::ID id) {
  // The bound ends a walk through Parent links that form a loop. Each node is tested before its
  // link is followed, so a removed root fails too.
  for (int step = 0; step <= 4096; ++step) {
    if (id == index::NoID || !s.valid(id)) return false;
    if (s.Nodes[id].Flags & index::FlagRemoved) return false;
    if (id == 0) return true;
    id = s.Nodes[id].Parent;
  }
  return false;
}

bool insightAttached(const index::Snapshot& s, index::ID id) {
  return id != index::NoID && s.valid(id) && s.Nodes[id].IsDir() && insightReachable(s, id);
}

index::ID insightScope(const index::Snapshot* s, index::ID current, bool treeView, index::ID location) {
  if (!s) return 0;
  // A focused file, an invalid ID or another view falls through to location, which is returned
  // unchecked.
  if (treeView && current != index::NoID && s->valid(current) && s->Nodes[current].IsDir()) return current;
  return location;
}

}  // namespace ostrel::desktop
