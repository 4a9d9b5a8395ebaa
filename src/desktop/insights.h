#pragma once
// What a folder, or the whole scan, holds and which of its contents deserve a
// look: one background computation shared by the insights dialog and the
// HTML storage report.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/analysis/age.h"
#include "index/analysis/analyze.h"
#include "index/search/categories.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

inline constexpr uint64_t insightOldMinimum = 104'857'600;  // 100 MiB
inline constexpr uint64_t insightDupMinimum = 1'048'576;    // 1 MiB
inline constexpr int insightTopMinimum = 5;

struct insightOverview {
  index::Node node{};  // the scope's node when computed
  std::vector<index::ID> folders;
  std::vector<index::ID> topFiles;
  index::Analysis analysis;
  std::vector<index::CategoryTotal> categories;
  index::CategoryTotal dominant;   // most logical bytes, Other excluded; empty Key when none
  index::CategoryTotal temporary;  // the "temporary" category, zero when absent
  index::AgeProfile all, old;      // every file; files of at least insightOldMinimum
  int64_t dupGroups = 0;           // name-and-size groups of at least insightDupMinimum
  uint64_t dupWaste = 0;           // bytes beyond one copy of each group
  int64_t issues = 0;              // kept scan issues inside the scope
};

// scope 0 is the whole scan. Reads only s; runs on any task.
base::Result<insightOverview> computeInsights(const base::Cancel& cancel, const index::Snapshot& s, index::ID scope,
                                              bool allocated, std::chrono::system_clock::time_point now,
                                              int topCount);

// One row of the File Age table.
struct insightAgeRow {
  std::string label;
  index::AgeTotals tot;
  std::string query;  // "" for none
  bool stale = false;
};

// The AgeRanges rows of p, then "Unknown date" when files without a time exist.
std::vector<insightAgeRow> insightAgeRows(const index::AgeProfile& p);

// The File Age size choices, in menu order.
inline constexpr std::array<std::string_view, 4> insightSizeOptions = {
    "All files", "1 MB or larger", "100 MB or larger", "1 GB or larger"};
// The minimum file size of a size choice; 0 for any other text.
uint64_t ageMinimum(std::string_view option);
// The size criterion a listing of that choice appends ("" for the first).
std::string_view ageListingSize(std::string_view option);

// Whether id is a folder that reaches the root through Parent links within
// 4096 steps without meeting a removed entry.
bool insightAttached(const index::Snapshot& s, index::ID id);
// Whether id reaches the root the same way (any kind of entry).
bool insightReachable(const index::Snapshot& s, index::ID id);

// The folder tools describe: 0 without a snapshot; the focused entry when it
// is a folder and the Tree view is shown; else the current location.
index::ID insightScope(const index::Snapshot* s, index::ID current, bool treeView, index::ID location);

enum insightsTab : int { insightsTabOverview = 0, insightsTabAge = 1, insightsTabCategories = 2 };

// The insights dialog between frames. An opening starts from a fresh record
// (both cursors -1), keeping only the generations and minSize.
struct insightsView {
  bool open = false;
  index::ID scope = 0;  // 0 is the whole scan
  int tab = insightsTabOverview;
  uint64_t gen = 0;
  std::shared_ptr<base::CancelSource> cancel;  // the running overview job's, shared with its task
  bool busy = false;
  std::string err;
  std::optional<insightOverview> data;
  // The snapshot the results and their IDs belong to; actions that name IDs
  // stand down once another snapshot is shown.
  std::shared_ptr<const index::Snapshot> snap;
  bool allocated = false;  // the measure the results were computed in
  std::string minSize;
  std::optional<index::AgeProfile> age;
  bool ageBusy = false;
  uint64_t ageGen = 0;
  int ageCursor = -1, catCursor = -1;
};

}  // namespace ostrel::desktop
