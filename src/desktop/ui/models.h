#pragma once
// The state of the file list, the Extensions view and the duplicate finder.
// UI thread only; each runs its long jobs on tasks of its own under a
// generation number and takes back only the outcome of its current run.

#include <array>
#include <chrono>
#include <functional>
#include <unordered_set>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "desktop/filequery.h"
#include "desktop/prefs.h"
#include "desktop/selection.h"
#include "desktop/type_summary.h"
#include "desktop/ui/tree.h"
#include "index/duplicates/duplicates.h"
#include "index/snapshot.h"
#include "index/analysis/summarize.h"

namespace ostrel::desktop {

struct App;

// What the file list shows now.
struct fileResult {
  const index::Snapshot* snap = nullptr;  // the snapshot it was computed for (forSnap)
  std::shared_ptr<const std::vector<index::ID>> ids;
  uint64_t total = 0;
  bool onDisk = true;
  bool allocated = false;
  std::optional<std::string> err;
};

// The wait after an edit of the search text before the file list runs.
inline constexpr auto kQueryWait = std::chrono::milliseconds(60);

struct fileModel {
  App* a = nullptr;
  fileResult result;
  bool busy = false;
  uint64_t gen = 0;
  std::optional<base::CancelSource> cancel;
  bool dirty = true;
  std::optional<std::chrono::steady_clock::time_point> due;
  const index::Snapshot* runFor = nullptr;
  std::string ran;
  index::ID scope = 0;
  bool pinned = false;
  index::ID shownScope = 0;
  sortOrder shownSort;
  std::vector<uint32_t> shownGroups;
  bool shownDuplicates = false;
  uint64_t shownDuplicateGen = 0;
  std::vector<index::ID> rows;
  std::vector<uint32_t> rowCopies;
  std::vector<index::ID> dupOrder;
  std::vector<uint32_t> dupLens;
  std::map<int32_t, bool> dupOpen;
  bool dupOpenAll = false;
  uint64_t dupOpenGen = 0;
  tableState list;
  viewSelection sel;
  int64_t cursor = -1;
  sortOrder sort;
  selectionCache selCache;
  uint64_t idsGen = 0;  // advances whenever ids or rows change
  // Told of every replacement of the rows (the item model).
  treeRowsListener* listener = nullptr;

  void init(App& app);
  void reset();
  void clearResults();
  // Stops the running query and forgets its snapshot (a new shown snapshot).
  void cancelRun();
  void ensure();
  void queryChanged(std::chrono::steady_clock::time_point now);
  void tick(std::chrono::steady_clock::time_point now);
  void follow(index::ID location);
  void followLocation();
  void pinScope(index::ID folder);
  std::string scopeName() const;
  void run();
  // The result no longer fits; the next ensure runs again.
  void markDirty() { dirty = true; }
  // Marks the model dirty and runs at once when the file list is shown.
  void invalidate();
  void layOutRows();
  void toggleGroup(int64_t row, bool open);
  void openAllGroups(bool open);
  bool dupGroupOpen(index::ID id) const;
  bool allGroupsOpen() const;
  void selectAll();
  std::span<const index::ID> selectedIDs();
  void selectOnly(index::ID id);
  index::ID cursorID() const;
  int64_t rowOf(index::ID id) const;
  // The result's IDs when a query was run, else none (every ID).
  std::optional<std::unordered_set<index::ID>> shownSet() const;

 private:
  void apply(uint64_t runGen, std::shared_ptr<const index::Snapshot> snap, std::string query, index::ID scope,
             bool allocated, bool duplicates, uint64_t dupGen, bool sameSet,
             base::Result<fileQueryOutcome> outcome);
  void replaceRows(const std::function<void()>& change);
};

struct extModel {
  App* a = nullptr;
  typeList types;
  std::vector<size_t> shown;
  index::FileType total;
  bool busy = false;
  std::string err;
  uint64_t gen = 0;
  std::optional<base::CancelSource> cancel;
  bool dirty = true;
  const index::Snapshot* forSnap = nullptr;
  const index::Snapshot* runFor = nullptr;
  std::string forText = std::string(1, '\0');
  tableState list;
  int64_t cursor = -1;
  sortOrder sort;
  std::vector<size_t> bySize;
  tableState panel;
  int64_t panelCursor = -1;
  // Told when the rows are replaced (the item models).
  std::function<void()> aboutToChange, changed;

  void init(App& app);
  void reset();
  void cancelRun();
  void run();
  void ensure();
  void markDirty() { dirty = true; }
  void invalidate();
  void refresh(std::string_view filter);
  void sortShown();
  std::pair<std::string, bool> currentExt() const;
  const index::FileType& type(size_t i) const { return (*types)[i]; }
  size_t size() const { return types ? types->size() : 0; }
};

// The panel order: largest first in the metric, ties in summary order.
std::vector<size_t> typesBySize(std::span<const index::FileType> types, bool allocated);
// Whether the filter text (trimmed, lower-cased, a leading "*" dropped) keeps the type.
std::string extFilterText(std::string_view text);

// A keep rule: the member of a group that stays.
using keepRule = std::function<index::ID(const index::Snapshot&, std::span<const index::ID>)>;
index::ID keepFirst(const index::Snapshot& s, std::span<const index::ID> ids);
index::ID keepNewest(const index::Snapshot& s, std::span<const index::ID> ids);
index::ID keepOldest(const index::Snapshot& s, std::span<const index::ID> ids);
index::ID keepShortest(const index::Snapshot& s, std::span<const index::ID> ids);
// The keep rules in menu order, with their labels.
struct keepChoice {
  const char* label;
  index::ID (*rule)(const index::Snapshot&, std::span<const index::ID>);
};
std::span<const keepChoice> keepChoices();

struct duplicateModel {
  bool active = false;
  bool initialized = false;
  bool verify = false;
  std::string minSize = "0";
  bool busy = false;
  std::optional<base::CancelSource> cancel;
  uint64_t gen = 0;
  std::shared_ptr<index::DuplicateProgress> progress;
  index::DuplicateResult result;
  bool verified = false;
  std::string err, notice;
  const index::Snapshot* forSnap = nullptr;
  const index::Snapshot* runFor = nullptr;
  index::ID scope = 0;
  groupMap groups = std::make_shared<const std::unordered_map<index::ID, int32_t>>();
  idList ids = std::make_shared<const std::vector<index::ID>>();
  uint64_t waste = 0;
  sortOrder savedFileSort;

  void reset();
  bool ensure(App& app);
  void find(App& app);
  void stop(App& app);
  int32_t groupOf(index::ID id) const;
  std::string groupText(index::ID id) const;
};

// Duplicate mode on and off, and the searches (duplicates.cpp).
void setDuplicateMode(App& app, bool on);
void showDuplicates(App& app, bool on);
void refreshDuplicates(App& app, bool verify);
void cancelDuplicates(App& app);
// Selects every listed copy but the kept one of a group (below 1: every group).
void selectCopies(App& app, int32_t group, const keepRule& keep);
// Before copies of verified groups are deleted: reads the kept and the doomed
// copies again and runs then only when they are still identical.
void recheckBeforeDelete(App& app, std::span<const index::ID> remove, std::function<void()> then);

// The minimum sizes of the duplicate bar: label and value.
struct minSizeChoice {
  const char* label;
  const char* value;
};
std::span<const minSizeChoice> minSizeChoices();

}  // namespace ostrel::desktop
