#pragma once
// Two scans of one root side by side: children paired by name with a change
// status, and the largest changes anywhere below an entry.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "index/path.h"
#include "index/snapshot.h"

namespace ostrel::index {

enum class DiffStatus : uint8_t {
  DiffUnchanged = 0,
  DiffAdded = 1,
  DiffRemoved = 2,
  DiffGrown = 3,
  DiffShrunk = 4,
  DiffModified = 5,
};
std::string_view String(DiffStatus s) noexcept;

struct DiffEntry {
  ID Prev = NoID;
  ID Cur = NoID;
  bool Dir = false;
  uint64_t Before = 0;
  uint64_t After = 0;
  DiffStatus Status = DiffStatus::DiffUnchanged;

  uint64_t Magnitude() const noexcept { return After >= Before ? After - Before : Before - After; }
  int64_t Delta() const noexcept;
  bool operator==(const DiffEntry&) const = default;
};

// Negative when a goes first: larger Magnitude, larger max(Before, After),
// smaller Cur, smaller Prev (NoID last).
int diffBefore(const DiffEntry& a, const DiffEntry& b) noexcept;
void SortDiff(std::vector<DiffEntry>& entries);

struct DiffTotals {
  uint64_t Added = 0, Removed = 0, Grown = 0, Shrunk = 0, Modified = 0;
  uint64_t AddedBytes = 0, RemovedBytes = 0, GrownBytes = 0, ShrunkBytes = 0;

  void merge(const DiffTotals& o) noexcept;
  bool operator==(const DiffTotals&) const = default;
};

struct LargestChangesResult {
  std::vector<DiffEntry> Entries;
  DiffTotals Totals;
};

using DiffKeep = std::function<bool(DiffStatus)>;

struct Comparison;

// The pairing state of one task, reused from folder to folder.
class matcher {
 public:
  explicit matcher(const Comparison& c) : c_(&c) {}
  // Pairs the children of two folders: each current child with the first
  // unused previous child of its key, then the unused previous ones alone.
  Status pairs(const base::Cancel& cancel, ID prev, ID cur, const std::function<Status(ID, ID)>& each);
  uint64_t polls = 0;  // children seen, pacing the cancellation checks

 private:
  void load(ID folder);
  std::string_view key(std::string_view name);
  std::pair<size_t, bool> index(std::string_view name);

  const Comparison* c_;
  std::unordered_map<std::string_view, uint32_t> byName_;
  std::vector<ID> prev_;
  std::vector<std::string_view> keys_;
  std::vector<bool> used_;
  std::string arena_;
  std::deque<std::string> wide_;  // keys whose lower-case form is not the name's ASCII folding
  std::string scratch_;
  bool dropArena_ = false;
};

struct Comparison {
  std::shared_ptr<const Snapshot> Prev;
  std::shared_ptr<const Snapshot> Cur;
  bool Allocated = false;
  PathStyle style = PathStyle::Posix;  // pairing: byte-exact, or letter case ignored

  DiffEntry Root() const { return entry(0, 0); }
  DiffEntry entry(ID prev, ID cur) const;
  std::string_view Name(const DiffEntry& e) const;
  std::string Path(const DiffEntry& e) const;
  // One entry per child of a compared folder, sorted by SortDiff; none for a file.
  Result<std::vector<DiffEntry>> Children(const base::Cancel& cancel, const DiffEntry& e) const;
  // The at most limit largest changes below e that keep accepts (all when
  // empty; unchanged entries never), and the totals of every change below e.
  Result<LargestChangesResult> LargestChanges(const base::Cancel& cancel, const DiffEntry& e, int limit,
                                              const DiffKeep& keep = {}) const;

  // e's IDs are valid in their snapshots and not both absent.
  Status checkEntry(const DiffEntry& e) const;
};

Result<Comparison> NewComparison(std::shared_ptr<const Snapshot> prev, std::shared_ptr<const Snapshot> cur,
                                 bool allocated);

}  // namespace ostrel::index
