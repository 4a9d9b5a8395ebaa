#pragma once
// One pass over a scope: its largest child folders, its largest files and the
// totals of its files by extension.

#include <optional>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"
#include "index/analysis/summarize.h"

namespace ostrel::index {

struct Analysis {
  ID Root = NoID;
  std::vector<FileType> Types;
  std::vector<ID> TopFiles;  // largest first
  std::vector<ID> Folders;   // at most 10 child folders, largest first
};

inline constexpr size_t analysisFolders = 10;

// The topN largest files (by Allocated with the flag, else Size) kept as a heap
// whose first element is the least: smaller size, or lower ID at equal size.
struct largestHeap {
  std::vector<ID> ids;
  const Snapshot* snapshot = nullptr;
  bool allocated = false;

  size_t Len() const noexcept { return ids.size(); }
  bool Less(size_t i, size_t j) const noexcept { return lessID(ids[i], ids[j]); }
  void Swap(size_t i, size_t j) noexcept { std::swap(ids[i], ids[j]); }
  void Push(ID id);
  // Keeps id when the heap has room or id beats the least element.
  void offer(ID id, int topN);

  uint64_t size(ID id) const noexcept {
    const Node& n = snapshot->Nodes[id];
    return allocated ? n.Allocated : n.Size;
  }
  bool lessID(ID a, ID b) const noexcept {
    const uint64_t sa = size(a), sb = size(b);
    return sa != sb ? sa < sb : a < b;
  }

 private:
  void down(size_t i) noexcept;
};

// By Allocated (with the flag) or Bytes, larger first, then by Extension.
void sortAnalysisTypes(std::vector<FileType>& types, bool allocated);

// keepDollar given as false leaves out the root's "$" entries of a table read,
// with all they hold. Errors ("invalid scope", the handle's) give an empty Analysis.
Result<Analysis> Analyze(const Snapshot& s, const base::Cancel& cancel, ID scope, bool allocated, int topN,
                         std::optional<bool> keepDollar = std::nullopt);

}  // namespace ostrel::index
