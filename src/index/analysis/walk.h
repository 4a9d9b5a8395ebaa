#pragma once
// What the parallel scope passes share: balanced work pieces, the pre-order
// walk of one piece, and the two-level cache of extension rows.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "index/pieces.h"
#include "index/snapshot.h"
#include "index/analysis/summarize.h"

namespace ostrel::index {

inline constexpr uint64_t entriesPerScopeWorker = 32768;
inline constexpr uint64_t minPieceBudget = 1024;

// Files + Dirs of the scope, added in 64 bits.
inline uint64_t scopeWeight(const Node& n) noexcept { return uint64_t(n.Files) + n.Dirs; }

// searchPieces of folder, then the heaviest piece that is a single folder with
// children (the first on a tie) replaced in place by its own pieces, until
// there are target pieces or none can be split. splittable, when given, may
// keep a folder whole.
Result<std::vector<searchPiece>> balancedPieces(const Snapshot& s, const base::Cancel& cancel, ID folder,
                                                uint64_t budget, size_t target,
                                                const std::function<bool(ID)>& splittable = {});

// Walks every sibling subtree of piece in pre-order. enter(id) is asked of each
// sibling and returns whether to walk it at all; visit(id) of each node walked
// returns whether to descend. The handle is polled before the first step and
// every 4096 steps, counted in steps across calls; false when it fired.
template <typename Enter, typename Visit>
bool walkPiece(const Snapshot& s, const searchPiece& piece, const base::Cancel& cancel, uint64_t& steps,
               Enter&& enter, Visit&& visit) {
  const Node* nodes = s.Nodes.data();
  for (ID sib = piece.id;; sib = nodes[sib].NextSibling) {
    if (enter(sib)) {
      ID cur = sib;
      for (;;) {
        if ((steps++ & 4095) == 0 && cancel.cancelled()) return false;
        if (visit(cur) && nodes[cur].FirstChild != NoID) {
          cur = nodes[cur].FirstChild;
          continue;
        }
        while (cur != sib && cur != NoID && nodes[cur].NextSibling == NoID) cur = nodes[cur].Parent;
        if (cur == sib || cur == NoID) break;
        cur = nodes[cur].NextSibling;
      }
    }
    if (sib == piece.last || nodes[sib].NextSibling == NoID) return true;
  }
}

// The extension rows of one worker. The same spelling as the previous file
// costs nothing; a spelling seen before costs one lookup and no lower-casing.
struct typeTally {
  std::unordered_map<std::string, FileType> byKey;
  // Raw spellings point into the name arena, which does not change meanwhile.
  std::unordered_map<std::string_view, FileType*> byRaw;
  std::string_view lastRaw;
  FileType* lastRec = nullptr;

  FileType& record(std::string_view raw);
  void add(std::string_view name, const Node& n) {
    FileType& rec = record(fastExt(name));
    rec.Bytes += n.Size;
    rec.Allocated += n.Allocated;
    rec.Count += 1;
  }
  // Adds other's rows into this one's (other is left empty).
  void merge(typeTally& other);
  std::vector<FileType> take();
};

}  // namespace ostrel::index
