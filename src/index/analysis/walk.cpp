/*
 * Supports the parallel passes in two ways: balancedPieces cuts a folder into work pieces by
 * splitting the heaviest again and again, and typeTally keeps one worker's extension rows behind a
 * cache of raw spellings. Workers fill their tallies separately, then merge joins them and take
 * empties the result into a list.
 */
#include "index/analysis/walk.h"

namespace ostrel::index {

Result<std::vector<searchPiece>> balancedPieces(const Snapshot& s, const base::Cancel& cancel, ID folder,
                                                uint64_t budget, size_t target,
                                                const std::function<bool(ID)>& splittable) {
  auto first = searchPieces(s, cancel, folder, budget);
  if (!first) return first;
  std::vector<searchPiece> pieces = std::move(*first);
  while (pieces.size() < target) {
    size_t pick = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i) {
      const searchPiece& p = pieces[i];
      const Node& n = s.Nodes[p.id];
      // A piece whose first and last siblings differ is a run of siblings, so one folder's pieces
      // could not stand in for it.
      if (p.id != p.last || !n.IsDir() || n.FirstChild == NoID) continue;
      if (splittable && !splittable(p.id)) continue;
      if (pick == pieces.size() || p.weight > pieces[pick].weight) pick = i;
    }
    if (pick == pieces.size()) break;
    auto split = searchPieces(s, cancel, pieces[pick].id, budget);
    if (!split) return split;
    pieces.erase(pieces.begin() + ptrdiff_t(pick));
    pieces.insert(pieces.begin() + ptrdiff_t(pick), std::make_move_iterator(split->begin()),
                  std::make_move_iterator(split->end()));
  }
  return pieces;
}

FileType& typeTally::record(std::string_view raw) {
  if (lastRec != nullptr && raw == lastRaw) return *lastRec;
  auto hit = byRaw.find(raw);
  FileType* rec;
  if (hit != byRaw.end()) {
    rec = hit->second;
  } else {
    std::string key = extensionKey(raw);
    auto [it, fresh] = byKey.try_emplace(key);
    if (fresh) it->second.Extension = std::move(key);
    rec = &it->second;
    // The pointer stays good as byKey grows, since an unordered_map does not move its elements on
    // a rehash. ".TXT" and ".txt" get two entries here that lead to one row.
    byRaw.emplace(raw, rec);
  }
  lastRaw = raw;
  lastRec = rec;
  return *rec;
}

void typeTally::merge(typeTally& other) {
  for (auto& [key, rec] : other.byKey) {
    auto [it, fresh] = byKey.try_emplace(key, rec);
    if (!fresh) {
      it->second.Bytes += rec.Bytes;
      it->second.Allocated += rec.Allocated;
      it->second.Count += rec.Count;
    }
  }
  // byRaw and lastRec point into byKey, so they must be dropped along with its rows.
  other.byKey.clear();
  other.byRaw.clear();
  other.lastRec = nullptr;
}

std::vector<FileType> typeTally::take() {
  std::vector<FileType> out;
  out.reserve(byKey.size());
  for (auto& [key, rec] : byKey) out.push_back(std::move(rec));
  byKey.clear();
  byRaw.clear();
  lastRec = nullptr;
  return out;
}

}  // namespace ostrel::index
