/*
 * Runs a filter over everything below one node and returns the matching IDs in pre-order,
 * optionally with a byte total and a metadata mark. SearchResults prepares the tally;
 * searchTallied then seeds the path-component flags and chooses between a single walk and
 * searchParallel. In matchEntry a folder has to come before its children, because they read its
 * path flag and tally state. The scope itself is not tested, so what its children need from it is
 * set before the walk.
 */
#include "index/search/search.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/cpu.h"
#include "base/parallel.h"
#include "index/pathwalk.h"
#include "index/pieces.h"

namespace ostrel::index {

namespace {

const Error& errSearchScope() {
  static const Error e = Error::sentinel("invalid search scope");
  return e;
}

// Matches of one run of work: into a window of a shared array while it has
// room, then into a list of its own, so a piece never writes past its room.
struct Out {
  ID* win = nullptr;
  size_t room = 0;
  size_t n = 0;
  std::vector<ID> spill;
  size_t spillRoom = 1024;

  // The window fills first and the spill takes the rest: with room 2, pushing 5, 6, 7 leaves 7 in
  // the spill.
  void push(ID id) {
    if (n < room) {
      win[n++] = id;
      return;
    }
    if (spill.capacity() == 0) spill.reserve(spillRoom);
    spill.push_back(id);
  }
  size_t size() const noexcept { return n + spill.size(); }
  // Copies everything to dst in order; returns the end.
  ID* copyTo(ID* dst) const {
    // Source and destination can overlap when results are closed up inside the shared array, hence
    // memmove. The spill is a separate buffer, so memcpy will do.
    if (n > 0 && dst != win) std::memmove(dst, win, n * sizeof(ID));
    dst += n;
    if (!spill.empty()) std::memcpy(dst, spill.data(), spill.size() * sizeof(ID));
    return dst + spill.size();
  }
};

struct Ctx {
  const Snapshot& s;
  const base::Cancel& cancel;
  const Node* nodes;
  size_t count;
  const Filter& f;
  uint8_t* flags;  // per folder: it or an ancestor passes the path-component terms
  bool mft;

  // Tests one entry and, with a tally, books its bytes. Without a walker the full path is built by
  // Snapshot::Path, and only if a term asks for it.
  bool matchEntry(ID id, PathWalker* w, searchTally* t) const {
    const Node& n = nodes[id];
    const std::string_view name = s.NameView(id);
    bool a = false;
    if (flags) {
      a = n.Parent < count && flags[n.Parent];
      if (n.IsDir()) flags[id] = a || f.MatchPathComponent(name);
    }
    std::string_view folderPath;
    if (w && n.IsDir()) folderPath = w->path(id);  // keeps the walker's frames in step
    std::string general;
    auto src = [&]() -> std::string_view {
      if (w) return n.IsDir() ? folderPath : w->path(id);
      general = s.Path(id);
      return general;
    };
    const bool match = f.matchStages(name, n, PathSource(src), w, a) && (!f.kinds || f.matchKinds(name, n));
    if (!t) return match;
    if (!match && n.FirstChild == NoID) return false;
    uint32_t st = n.Parent < count ? t->state(n.Parent) : 0;
    if ((n.Flags & FlagUnresolved) || (n.Parent == 0 && mft && isMetadataName(name))) st |= 2;
    if (match && (st & 2)) t->metadata = true;
    const uint32_t own = st | (match && n.IsDir() ? 1u : 0u);
    // Only entries with children store a state, since lookups go through the parent. Bits are
    // or-ed in atomically because 16 nodes share a word and workers may hit the same one.
    if (n.FirstChild != NoID && own != 0 && t->states) t->orState(id, own);
    // A matching folder's size already covers what lies below it. If a folder of 100 bytes matches
    // and so does a 40-byte file in it, the file finds bit 0 set in its parent and the total stays
    // 100.
    if (match && !(st & 1)) t->total += t->allocated ? n.Allocated : n.Size;
    return match;
  }

  // Every file of the siblings first..last and their subtrees, skip excepted.
  Status filePiece(ID first, ID last, ID skip, searchTally& t, Out& out) const {
    const bool inside = first == skip ? s.IsMetadata(skip)
                                      : (nodes[first].Parent < count && s.IsMetadata(nodes[first].Parent));
    ID open = NoID;  // the metadata entry the walk is inside of
    uint64_t visits = 0;
    int64_t depth = 0;
    ID cur = first;
    for (;;) {
      // Looks for cancellation on visits 0, 4096, 8192 and so on, which keeps the check cheap.
      if ((visits++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      const Node& n = nodes[cur];
      // One metadata match settles the answer, so the name tests stop after it. They are also
      // pointless inside an entry already known to be metadata.
      if (!t.metadata && !inside && open == NoID) {
        if ((n.Flags & FlagUnresolved) || (mft && n.Parent == 0 && isMetadataName(s.NameView(cur)))) open = cur;
      }
      if (!n.IsDir() && cur != skip) {
        out.push(cur);
        t.total += t.allocated ? n.Allocated : n.Size;
        if (inside || open != NoID) t.metadata = true;
      }
      if (n.FirstChild != NoID) {
        cur = n.FirstChild;
        ++depth;
        continue;
      }
      for (;;) {
        if (cur == open) open = NoID;
        // At depth 0 the walk is among first..last and may step sideways up to last; deeper down
        // it climbs until an ancestor has a next sibling.
        if (depth == 0) {
          if (cur == last || nodes[cur].NextSibling == NoID) return cancel.check();
          cur = nodes[cur].NextSibling;
          break;
        }
        if (nodes[cur].NextSibling != NoID) {
          cur = nodes[cur].NextSibling;
          break;
        }
        cur = nodes[cur].Parent;
        --depth;
        if (cur == NoID) return cancel.check();
      }
    }
  }

  // Visits the subtree in pre-order without a stack, going down by FirstChild and back by Parent
  // until it returns to start. skip is not tested, but its children are still visited.
  Status subtreeWalk(ID start, ID skip, PathWalker* w, searchTally* t, Out& out) const {
    if (t && t->filesOnly) return filePiece(start, start, skip, *t, out);
    uint64_t visits = 0;
    ID cur = start;
    for (;;) {
      if ((visits++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      // Siblings are usually neighbours in the array, children often far away.
      if (const ID sib = nodes[cur].NextSibling; sib != NoID) {
        __builtin_prefetch(&nodes[sib]);
        __builtin_prefetch(s.Names.data() + nodes[sib].NameOffset);
      }
      if (cur != skip && matchEntry(cur, w, t)) out.push(cur);
      if (nodes[cur].FirstChild != NoID) {
        cur = nodes[cur].FirstChild;
        continue;
      }
      for (;;) {
        if (cur == start) return cancel.check();
        if (nodes[cur].NextSibling != NoID) {
          cur = nodes[cur].NextSibling;
          break;
        }
        cur = nodes[cur].Parent;
        if (cur == NoID) return cancel.check();
      }
    }
  }
};

bool kindOnly(const Filter& f) {
  Filter c = f;
  c.Kind = KindAny;
  return c.Empty();
}

// Cuts the scope into pieces, lets w workers search them and joins the results in piece order. The
// pieces must therefore stay in pre-order through every split.
Result<std::vector<ID>> searchParallel(const Ctx& c, ID scope, searchTally* tally, int w) {
  const Node& sn = c.nodes[scope];
  const uint64_t weight = uint64_t(sn.Files) + sn.Dirs;
  // Aims at four pieces a worker, but not below 1024 entries each: 1,000,000 entries and 8 workers
  // give 1,000,000 / 32 = 31,250.
  const uint64_t budget = std::max<uint64_t>(1024, weight / (4 * uint64_t(w)));
  Result<std::vector<searchPiece>> got = searchPieces(c.s, c.cancel, scope, budget);
  if (!got) return std::unexpected(got.error());
  std::vector<searchPiece>& pieces = *got;
  const bool filesOnly = tally && tally->filesOnly;
  auto freshTally = [&] {
    searchTally t;
    if (tally) {
      t.states = tally->states;
      t.allocated = tally->allocated;
      t.filesOnly = tally->filesOnly;
    }
    return t;
  };

  // Split the heaviest single folders until every worker has about four pieces.
  while (pieces.size() < 4 * size_t(w)) {
    size_t best = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i) {
      const searchPiece& p = pieces[i];
      if (!p.walk || p.id != p.last || !c.nodes[p.id].IsDir() || c.nodes[p.id].FirstChild == NoID) continue;
      if (best == pieces.size() || p.weight > pieces[best].weight) best = i;
    }
    if (best == pieces.size()) break;
    const ID folder = pieces[best].id;
    searchPiece own;
    own.id = own.last = folder;
    own.walk = false;
    own.weight = 1;
    if (!filesOnly) {
      searchTally t = freshTally();
      // Tested before any worker starts, so the folder's path flag and tally state are there when
      // the pieces below read them.
      if (c.matchEntry(folder, nullptr, tally ? &t : nullptr)) own.ids.push_back(folder);
      own.total = t.total;
      own.metadata = t.metadata;
    }
    Result<std::vector<searchPiece>> sub = searchPieces(c.s, c.cancel, folder, budget);
    if (!sub) return std::unexpected(sub.error());
    pieces[best] = std::move(own);
    pieces.insert(pieces.begin() + std::ptrdiff_t(best) + 1, std::make_move_iterator(sub->begin()),
                  std::make_move_iterator(sub->end()));
  }

  // Kind-only queries know each piece's count in advance: one array, one window each.
  std::vector<ID> shared;
  std::vector<Out> outs(pieces.size());
  if (kindOnly(c.f)) {
    std::vector<size_t> reserve(pieces.size());
    size_t remaining = c.count, sum = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const searchPiece& p = pieces[i];
      uint64_t n = p.ids.size();
      if (p.walk) {
        // The weight counts files and folders together: with weight 10 and 7 files, a folder query
        // reserves 3 places.
        n = c.f.Kind == KindFiles ? p.files : c.f.Kind == KindFolders ? p.weight - p.files : p.weight;
      }
      // The windows together are capped by the node count, so wrong totals in the nodes cannot
      // make the array larger than that.
      reserve[i] = size_t(std::min<uint64_t>(remaining, n));
      remaining -= reserve[i];
      sum += reserve[i];
    }
    shared.resize(sum);
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      pieces[i].reserve = int64_t(reserve[i]);
      // A piece without a walk has its IDs in a list already, but its places are still set aside
      // so they can be copied in later.
      if (pieces[i].walk) {
        outs[i].win = shared.data() + at;
        outs[i].room = reserve[i];
      }
      at += reserve[i];
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    outs[i].spillRoom = size_t(std::min<uint64_t>(std::max<uint64_t>(pieces[i].weight, 1), 1024));
    if (!pieces[i].walk) outs[i].spill = std::move(pieces[i].ids);
  }

  std::vector<std::optional<Error>> errs(pieces.size());
  base::forEachPiece(pieces.size(), size_t(w), [&](size_t, size_t i) {
    searchPiece& p = pieces[i];
    if (!p.walk) return;
    searchTally t = freshTally();
    Out& out = outs[i];
    Status st;
    if (filesOnly) {
      st = c.filePiece(p.id, p.last, scope, t, out);
    } else {
      std::optional<PathWalker> walker;
      if (c.f.NeedsPath()) walker.emplace(newTermWalker(c.s, c.f));
      PathWalker* wk = walker ? &*walker : nullptr;
      uint64_t seen = 0;
      for (ID sib = p.id;; sib = c.nodes[sib].NextSibling) {
        if ((seen++ & 4095) == 0 && c.cancel.cancelled()) {
          st = std::unexpected(c.cancel.err());
          break;
        }
        if (c.nodes[sib].FirstChild != NoID) {
          st = c.subtreeWalk(sib, scope, wk, tally ? &t : nullptr, out);
          if (!st) break;
        } else if (c.matchEntry(sib, wk, tally ? &t : nullptr)) {
          out.push(sib);
        }
        if (sib == p.last || c.nodes[sib].NextSibling == NoID) break;
      }
    }
    if (!st) errs[i] = st.error();
    p.total = t.total;
    p.metadata = t.metadata;
  });
  for (const auto& e : errs) {
    if (e) return std::unexpected(*e);
  }

  size_t e = 0;
  bool overflow = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    e += outs[i].size();
    // A piece that outgrew its places would run into the next window when closed up in place, so
    // the join goes to a new array.
    if (outs[i].size() > size_t(pieces[i].reserve)) overflow = true;  // only the shared array sets reserves
  }
  std::vector<ID> result;
  // A sparse array is copied too, so the result does not hold on to unused memory: of 100,000
  // places, 40,000 matches give 84,096 and a copy, while 48,000 give 100,096 and stay.
  if (shared.empty() || overflow || 2 * e + 4096 < shared.size()) {
    result.resize(e);
    ID* dst = result.data();
    for (const Out& o : outs) dst = o.copyTo(dst);
  } else {
    // Windows lie in piece order and each begins at or after what precedes it.
    ID* dst = shared.data();
    for (const Out& o : outs) dst = o.copyTo(dst);
    shared.resize(e);
    result = std::move(shared);
  }
  if (tally) {
    for (const searchPiece& p : pieces) {
      tally->total += p.total;
      tally->metadata = tally->metadata || p.metadata;
    }
  }
  return result;
}

}  // namespace

Result<std::vector<ID>> searchTallied(const Snapshot& s, const base::Cancel& cancel, ID scope, const Filter& filter,
                                     searchTally* tally) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (scope == NoID || scope >= s.Nodes.size()) return std::unexpected(errSearchScope());
  // Full-path terms follow the snapshot's separator; the parsed filter keeps "\".
  const Filter f = filter.ForStyle(styleOf(s.Root));
  std::vector<uint8_t> flags;
  // A folder above the scope can also meet a path-component term, so the ancestors are checked
  // once here. The step limit ends the climb if parents form a cycle.
  if (f.AncestorTerms()) {
    flags.assign(s.Nodes.size(), 0);
    bool hit = false;
    size_t steps = 0;
    for (ID cur = s.Nodes[scope].Parent; cur != NoID && cur < s.Nodes.size() && steps < s.Nodes.size();
         cur = s.Nodes[cur].Parent, ++steps) {
      if (f.MatchPathComponent(s.NameView(cur))) {
        hit = true;
        break;
      }
    }
    flags[scope] = hit || f.MatchPathComponent(s.displayName(scope));
  }
  const Ctx c{s, cancel, s.Nodes.data(), s.Nodes.size(), f, flags.empty() ? nullptr : flags.data(),
              s.Engine.find("MFT") != std::string::npos};
  const Node& sn = s.Nodes[scope];
  const int w = base::processors();
  if (w >= 2 && uint64_t(sn.Files) + sn.Dirs >= parallelSearchEntries) return searchParallel(c, scope, tally, w);
  std::optional<PathWalker> walker;
  if (f.NeedsPath()) walker.emplace(newTermWalker(s, f));
  Out out;
  Status st = c.subtreeWalk(scope, scope, walker ? &*walker : nullptr, tally, out);
  if (!st) return std::unexpected(st.error());
  return std::move(out.spill);
}

Result<std::vector<ID>> Search(const Snapshot& s, const base::Cancel& cancel, ID scope, const Filter& f) {
  return searchTallied(s, cancel, scope, f, nullptr);
}

Result<SearchResult> SearchResults(const Snapshot& s, const base::Cancel& cancel, ID scope, const Filter& f,
                                   bool allocated) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  if (scope == NoID || scope >= s.Nodes.size()) return std::unexpected(errSearchScope());
  searchTally t;
  t.allocated = allocated;
  // With files as the only condition no folder can match, so no folder total can overlap a file's
  // and no per-node states are needed.
  t.filesOnly = f.Kind == KindFiles && kindOnly(f);
  if (!t.filesOnly) {
    // Sixteen nodes to a word, rounded up: 33 nodes need (33 + 15) / 16 = 3 words.
    t.states = std::make_shared<std::vector<std::atomic<uint32_t>>>((s.Nodes.size() + 15) / 16);
    if (s.IsMetadata(scope)) t.orState(scope, 2);
  }
  Result<std::vector<ID>> ids = searchTallied(s, cancel, scope, f, &t);
  if (!ids) return std::unexpected(ids.error());
  return SearchResult{std::move(*ids), t.total, t.metadata};
}

}  // namespace ostrel::index
