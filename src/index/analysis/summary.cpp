/*
 * Cuts the node array into ranges, totals each range in parallel into a map of its own, then folds
 * the maps into the first and sorts the rows. SummarizeNumbered uses the same slicing, merging and
 * ordering helpers, so a change to them affects both.
 */
#include "index/analysis/summary.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/cpu.h"
#include "base/parallel.h"
#include "index/analysis/walk.h"

namespace ostrel::index {

namespace {
constexpr size_t sliceRecords = 65536;
}

Result<std::unordered_map<std::string, FileType>> summarizeRange(const Snapshot& s, const base::Cancel& cancel,
                                                                 size_t start, size_t end) {
  typeTally t;
  const Node* nodes = s.Nodes.data();
  end = std::min(end, s.Nodes.size());
  for (size_t i = start; i < end; ++i) {
    if (((i - start) & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    if (!nodes[i].IsDir()) t.add(s.NameView(ID(i)), nodes[i]);
  }
  // Moving byKey out leaves byRaw with pointers to rows the tally no longer owns, so t must not be
  // used afterwards.
  return std::move(t.byKey);
}

size_t wholeArrayParts(size_t records) {
  const size_t w = std::max(size_t(base::processors()) / 2, size_t(1));
  // Fewer than 131072 records stay in one slice; a million make 15, cut to 4 on 8 processors.
  const size_t parts = records >= 2 * sliceRecords ? records / sliceRecords : 1;
  return std::min(parts, w);
}

void mergeTypeRow(std::unordered_map<std::string, FileType>& into, const FileType& row) {
  auto [it, fresh] = into.try_emplace(row.Extension, row);
  if (!fresh) {
    it->second.Bytes += row.Bytes;
    it->second.Allocated += row.Allocated;
    it->second.Count += row.Count;
  }
}

std::vector<FileType> orderedTypeRows(std::unordered_map<std::string, FileType>&& merged) {
  std::vector<FileType> out;
  out.reserve(merged.size());
  for (auto& [key, rec] : merged) out.push_back(std::move(rec));
  // Extensions are unique here, so the last comparison settles every tie and the result does not
  // depend on the map's iteration order.
  std::sort(out.begin(), out.end(), [](const FileType& a, const FileType& b) {
    if (a.Allocated != b.Allocated) return a.Allocated > b.Allocated;
    if (a.Bytes != b.Bytes) return a.Bytes > b.Bytes;
    return a.Extension < b.Extension;
  });
  return out;
}

Result<std::vector<FileType>> Summarize(const Snapshot& s, const base::Cancel& cancel) {
  const size_t n = s.Nodes.size();
  const size_t parts = wholeArrayParts(n);

  std::vector<std::optional<Result<std::unordered_map<std::string, FileType>>>> slots(parts);
  base::forkJoinRanges(n, parts, [&](size_t i, size_t from, size_t to) { slots[i] = summarizeRange(s, cancel, from, to); });
  for (auto& slot : slots) {
    // Every slot is dereferenced, so each part must have been run by now, one with an empty range
    // included.
    if (!*slot) return std::unexpected(std::move(slot->error()));
  }
  auto& merged = **slots[0];
  for (size_t i = 1; i < parts; ++i) {
    for (const auto& [key, rec] : **slots[i]) mergeTypeRow(merged, rec);
  }
  return orderedTypeRows(std::move(merged));
}

}  // namespace ostrel::index
