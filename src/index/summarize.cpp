/*
 * Totals the files below one entry of a snapshot by extension and lists the totals, largest first.
 * SummarizeScope cuts the subtree into pieces, and workers draw them through a shared atomic
 * index, each adding to a Tally of its own, so that no totals need a lock. Once the workers have
 * joined, the tallies are merged into the first one and sorted. A cancellation seen at any stage
 * returns an error, never partial totals.
 */
#include "index/summarize.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/cpu.h"
#include "base/unicode.h"
#include "index/pieces.h"

namespace ostrel::index {

// Lower-casing lets TXT and txt share one record; files without an extension are gathered under
// the noExtension label.
std::string extensionKey(std::string_view rawExt) {
  if (rawExt.empty()) return std::string(noExtension);
  return base::toLower(rawExt);
}

namespace {

constexpr uint64_t entriesPerWorker = 32768;
constexpr uint64_t minBudget = 1024;

struct Tally {
  // Owns the records. byRaw and lastRec point into it, which holds because an unordered_map does
  // not move its elements when it grows.
  std::unordered_map<std::string, FileType> byKey;
  // Raw spellings point into the name arena, which does not change during the call.
  std::unordered_map<std::string_view, FileType*> byRaw;
  // Remembers the last spelling, so a row of files with the same extension skips both maps.
  std::string_view lastRaw;
  FileType* lastRec = nullptr;
  std::optional<Error> err;

  FileType& record(std::string_view raw) {
    if (lastRec != nullptr && raw == lastRaw) return *lastRec;
    auto hit = byRaw.find(raw);
    FileType* rec;
    if (hit != byRaw.end()) {
      rec = hit->second;
    } else {
      // Runs once per raw spelling: TXT and txt get two entries in byRaw that lead to the same
      // record.
      std::string key = extensionKey(raw);
      auto [it, fresh] = byKey.try_emplace(key);
      // try_emplace copied the key, so the local string is still whole and can be moved from.
      if (fresh) it->second.Extension = std::move(key);
      rec = &it->second;
      byRaw.emplace(raw, rec);
    }
    lastRaw = raw;
    lastRec = rec;
    return *rec;
  }
};

// Tallies the pieces handed out by next until none is left or the handle fires.
void runWorker(const Snapshot& s, const base::Cancel& cancel, const std::vector<searchPiece>& pieces,
               std::atomic<size_t>& next, Tally& t) {
  const Node* nodes = s.Nodes.data();
  uint64_t visited = 0;
  if (cancel.cancelled()) {
    t.err = cancel.err();
    return;
  }
  for (;;) {
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= pieces.size()) return;
    const searchPiece& p = pieces[i];
    // A piece covers the siblings from p.id to p.last, each with its whole subtree.
    for (ID sib = p.id;; sib = nodes[sib].NextSibling) {
      // Pre-order over sib's subtree: down, across, back up.
      ID cur = sib;
      // Climbs back by the Parent links instead of keeping a stack, so deep trees cost no extra
      // memory.
      for (;;) {
        const Node& n = nodes[cur];
        if (!n.IsDir()) {
          FileType& rec = t.record(fastExt(s.NameView(cur)));
          rec.Bytes += n.Size;
          rec.Allocated += n.Allocated;
          rec.Count += 1;
        }
        // visited runs on across pieces, so many small ones still reach the check.
        if ((++visited & 4095) == 0 && cancel.cancelled()) {
          t.err = cancel.err();
          return;
        }
        if (n.FirstChild != NoID) {
          cur = n.FirstChild;
          continue;
        }
        while (cur != sib && cur != NoID && nodes[cur].NextSibling == NoID) cur = nodes[cur].Parent;
        // Back at sib its subtree is done; moving on from here would enter its siblings, which are
        // the outer loop's work.
        if (cur == sib || cur == NoID) break;
        cur = nodes[cur].NextSibling;
      }
      if (sib == p.last || nodes[sib].NextSibling == NoID) break;
    }
  }
}

}  // namespace

// allocated only chooses the size to sort by; both sums are always filled in. A scope that is a
// file gives a list with that file alone.
Result<std::vector<FileType>> SummarizeScope(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                             bool allocated) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (scope == NoID || !s.valid(scope)) return std::unexpected(ErrInvalidScope());

  const Node& top = s.Nodes[scope];
  const uint64_t weight = uint64_t(top.Files) + top.Dirs;
  const uint64_t half = std::max<uint64_t>(uint64_t(base::processors()) / 2, 1);
  // For 1,000,000 entries on 16 processors, 30 workers are capped to 8, target is 32 pieces and
  // budget 31,250 entries.
  uint64_t workers = std::min(std::max<uint64_t>(weight / entriesPerWorker, 1), half);
  const uint64_t target = 4 * workers;
  const uint64_t budget = std::max(weight / target, minBudget);

  std::vector<searchPiece> pieces;
  if (!top.IsDir()) {
    searchPiece p;
    p.id = p.last = scope;
    p.walk = true;
    p.weight = 1;
    p.files = 1;
    pieces.push_back(std::move(p));
  } else {
    auto first = searchPieces(s, cancel, scope, budget);
    if (!first) return std::unexpected(std::move(first.error()));
    pieces = std::move(*first);
    // Splits the heaviest piece that is a single directory with children, until each worker has
    // four pieces on average or nothing can be split. This keeps one big folder from holding up a
    // single worker.
    while (pieces.size() < target) {
      size_t pick = pieces.size();
      for (size_t i = 0; i < pieces.size(); ++i) {
        const searchPiece& p = pieces[i];
        const Node& n = s.Nodes[p.id];
        if (p.id != p.last || !n.IsDir() || n.FirstChild == NoID) continue;
        if (pick == pieces.size() || p.weight > pieces[pick].weight) pick = i;
      }
      if (pick == pieces.size()) break;
      auto split = searchPieces(s, cancel, pieces[pick].id, budget);
      if (!split) return std::unexpected(std::move(split.error()));
      pieces.erase(pieces.begin() + ptrdiff_t(pick));
      pieces.insert(pieces.begin() + ptrdiff_t(pick), std::make_move_iterator(split->begin()),
                    std::make_move_iterator(split->end()));
    }
  }
  // An empty list can mean an empty directory or a cancellation, so the handle is asked first.
  if (pieces.empty()) {
    if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
    return std::vector<FileType>{};
  }

  // pieces is not empty here, so workers stays at least 1 and workers - 1 below cannot wrap.
  workers = std::min<uint64_t>(workers, pieces.size());
  std::vector<Tally> tallies(workers);
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) {
      helpers.emplace_back([&, w] { runWorker(s, cancel, pieces, next, tallies[w]); });
    }
    runWorker(s, cancel, pieces, next, tallies[0]);
  }  // joined here
  for (const Tally& t : tallies) {
    if (t.err) return std::unexpected(*t.err);
  }

  auto& merged = tallies[0].byKey;
  for (size_t w = 1; w < workers; ++w) {
    for (auto& [key, rec] : tallies[w].byKey) {
      auto [it, fresh] = merged.try_emplace(key, rec);
      if (!fresh) {
        it->second.Bytes += rec.Bytes;
        it->second.Allocated += rec.Allocated;
        it->second.Count += rec.Count;
      }
    }
  }
  std::vector<FileType> out;
  out.reserve(merged.size());
  for (auto& [key, rec] : merged) out.push_back(std::move(rec));
  // Extensions are unique after the merge, so the tie-break makes the order independent of hashing
  // and of the number of workers.
  std::sort(out.begin(), out.end(), [allocated](const FileType& a, const FileType& b) {
    const uint64_t ma = allocated ? a.Allocated : a.Bytes, mb = allocated ? b.Allocated : b.Bytes;
    if (ma != mb) return ma > mb;
    return a.Extension < b.Extension;
  });
  if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace ostrel::index
