/*
 * Orders a list of entry IDs by a column. The two grouped columns first get a small integer per
 * distinct folder path or extension, built on several threads, and the snapshot's ranked sorts
 * then order the entries by these integers and report the run lengths. Other columns go straight
 * to the snapshot's own sort. Lists from the index's pool go back on cancellation and failure as
 * well as on success. Separate helpers turn a grouped result around without a new sort and gather
 * duplicate groups in a sorted list.
 */
#include "desktop/parallel_sort.h"

#include <map>
#include <mutex>

#include "base/unicode.h"
#include "base/parallel.h"
#include "desktop/columns.h"
#include "index/path.h"
#include "index/pathwalk.h"
#include "index/sort/sort.h"

namespace ostrel::desktop {

using index::ID;
using index::NoID;
using index::Snapshot;

namespace {

// One distinct parent folder: its text is the bytes [start, end) of arenas[arena]. Offsets instead
// of views let a worker fill its buffer before the buffer has a place in arenas.
struct parentPath {
  ID id;
  uint32_t arena;
  uint32_t start, end;
};

// The path as the Folder column groups it: as spelled under POSIX paths,
// where letter case tells folders apart, else lower-cased.
void appendGroupPath(std::string& dst, std::string_view path, bool fold) {
  if (!fold) {
    dst.append(path);
    return;
  }
  const size_t at = dst.size();
  if (!index::AppendFoldedASCII(dst, path)) {
    // The ASCII attempt may have appended part of the path before it gave up, so the text is cut
    // back before the full lower-casing adds it whole.
    dst.resize(at);
    dst.append(base::toLower(path));
  }
}

// Sorts each distinct parent path once instead of comparing paths per entry. marks is indexed by
// node ID and serves twice: first as a seen flag while parents are collected, then as the folder's
// rank.
base::Status sortByFolder(const base::Cancel& cancel, const Snapshot& s, std::span<ID> ids, bool desc,
                          std::vector<uint32_t>* groups) {
  index::Uint32List marks = index::GetUint32s(s.Nodes.size());
  std::vector<parentPath> parents;
  auto giveBack = [&] {
    // Only slots of collected parents were written, and each was 0 before, so this restores the
    // list without a pass over all nodes.
    for (const parentPath& p : parents) marks[p.id] = 0;
    index::PutUint32s(std::move(marks));
  };
  for (size_t i = 0; i < ids.size(); ++i) {
    if ((i & 4095) == 0 && cancel.cancelled()) {
      giveBack();
      return std::unexpected(cancel.err());
    }
    const ID p = s.Nodes[ids[i]].Parent;
    if (p == NoID || p >= s.Nodes.size() || marks[p] != 0) continue;
    marks[p] = 1;
    parents.push_back({p, 0, 0, 0});
  }
  const bool fold = index::styleOf(s.Root) == index::PathStyle::Windows;
  std::vector<std::string> arenas;
  std::mutex mu;
  const size_t n = parents.size();
  // One worker per 64 folders, within 1 and the processor count: 1000 folders ask for 15 workers.
  const size_t workers = std::clamp<size_t>(n / 64, 1, size_t(base::processors()));
  base::forkJoinRanges(n, workers, [&](size_t, size_t lo, size_t hi) {
    index::PathCursor cursor = index::NewPathCursor(s);
    // Room for 128 bytes per folder, kept between 4 KiB and 1 MiB: 100 folders reserve 12800
    // bytes.
    const size_t cap = std::clamp<size_t>(128 * (hi - lo), 4096, 1 << 20);
    std::string buf;
    buf.reserve(cap);
    std::string one;
    size_t first = lo;  // the first parent placed in buf
    // Moves the filled buffer into the shared arenas and tells the folders [first, upto) its
    // index. Only the push needs the lock, since workers write to disjoint parts of parents.
    auto registerBuf = [&](size_t upto) {
      uint32_t index;
      {
        std::lock_guard lock(mu);
        index = uint32_t(arenas.size());
        arenas.push_back(std::move(buf));
      }
      for (size_t k = first; k < upto; ++k) parents[k].arena = index;
      first = upto;
      buf = std::string();
      buf.reserve(cap);
    };
    for (size_t k = lo; k < hi; ++k) {
      // Folders left without text here are never read: the check after the join returns first.
      if (((k - lo) & 1023) == 0 && cancel.cancelled()) return;
      one.clear();
      appendGroupPath(one, cursor.Path(parents[k].id), fold);
      // Starts a new buffer rather than letting this one grow. A path longer than the whole
      // capacity still goes into an empty buffer, which then grows for it.
      if (!buf.empty() && one.size() > buf.capacity() - buf.size()) registerBuf(k);
      parents[k].start = uint32_t(buf.size());
      buf.append(one);
      parents[k].end = uint32_t(buf.size());
    }
    if (hi > first) registerBuf(hi);
  });
  if (cancel.cancelled()) {
    giveBack();
    return std::unexpected(cancel.err());
  }
  auto text = [&](const parentPath& p) { return std::string_view(arenas[p.arena]).substr(p.start, p.end - p.start); };
  auto st = parallelSort(cancel, std::span<parentPath>(parents), [&](const parentPath& a, const parentPath& b) {
    const int c = text(a).compare(text(b));
    return c;
  });
  if (!st) {
    giveBack();
    return st;
  }
  uint32_t rank = 0;
  for (size_t k = 0; k < n; ++k) {
    // Equal texts share a rank, so Windows folders that differ only in letter case form one group.
    // Sorted texts a, a, b get 1, 1, 2; 0 stays free for entries without a usable parent.
    if (k == 0 || text(parents[k]) != text(parents[k - 1])) ++rank;
    marks[parents[k].id] = rank;
  }
  const uint32_t* m = marks.data();
  const size_t nodes = s.Nodes.size();
  st = s.SortByRankGroups(
      cancel, ids,
      [m, &s, nodes](ID id) {
        const ID p = s.Nodes[id].Parent;
        return p == NoID || p >= nodes ? 0u : m[p];
      },
      rank, desc, index::Sort{std::string(index::ColumnName), false, false}, groups);
  giveBack();
  return st;
}

}  // namespace

// Examples: "a.tar.gz" gives ".gz", ".profile" gives the whole name and "a." gives ".".
std::string_view rawExtOf(const Snapshot& s, ID id) {
  if (s.Nodes[id].IsDir()) return {};
  const std::string_view name = s.NameView(id);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// Works in two passes. Each worker numbers the spellings it meets in its own table, then the
// merged, lower-cased spellings get their final ranks and the local numbers are replaced. No lock
// is needed, as a worker touches only its own table and its own range of ranks.
base::Result<extRanks> extensionRanks(const base::Cancel& cancel, const Snapshot& s, std::span<const ID> ids) {
  extRanks out;
  out.ranks = index::GetUint32s(ids.size());
  const size_t n = ids.size();
  const size_t workers = std::clamp<size_t>(n / 32768, 1, size_t(base::processors()));
  struct local {
    std::unordered_map<std::string_view, uint32_t> seen;
    std::vector<std::string_view> exts;
    std::vector<uint32_t> global;
  };
  std::vector<local> locals(workers);
  uint32_t* r = out.ranks.data();
  base::forkJoinRanges(n, workers, [&](size_t w, size_t lo, size_t hi) {
    local& l = locals[w];
    std::string_view prev;
    uint32_t prevNum = 0;
    bool havePrev = false;
    for (size_t i = lo; i < hi; ++i) {
      if (((i - lo) & 4095) == 0 && cancel.cancelled()) return;
      const std::string_view e = rawExtOf(s, ids[i]);
      // Neighbours often share an extension; a repeat of the previous one skips the hash lookup.
      if (!havePrev || e != prev) {
        auto [it, added] = l.seen.try_emplace(e, uint32_t(l.exts.size()));
        if (added) l.exts.push_back(e);
        prev = e;
        prevNum = it->second;
        havePrev = true;
      }
      r[i] = prevNum;
    }
  });
  if (cancel.cancelled()) {
    index::PutUint32s(std::move(out.ranks));
    return std::unexpected(cancel.err());
  }
  // The ordered map gives the byte order. If worker 0 saw ".TXT", ".jpg" and worker 1 ".txt", the
  // ranks are .jpg 0 and .txt 1, and the tables become {1, 0} and {1}.
  std::map<std::string, uint32_t> lowered;
  std::vector<std::vector<std::string>> names(workers);
  for (size_t w = 0; w < workers; ++w) {
    for (std::string_view e : locals[w].exts) {
      names[w].push_back(base::toLower(e));
      lowered.emplace(names[w].back(), 0);
    }
  }
  uint32_t next = 0;
  for (auto& [text, rank] : lowered) rank = next++;
  for (size_t w = 0; w < workers; ++w) {
    for (const std::string& e : names[w]) locals[w].global.push_back(lowered[e]);
  }
  // Must split the range exactly as the first pass did, with the same n and workers, because r[i]
  // holds a number that means something only in the table of the worker that wrote it.
  base::forkJoinRanges(n, workers, [&](size_t w, size_t lo, size_t hi) {
    const std::vector<uint32_t>& g = locals[w].global;
    for (size_t i = lo; i < hi; ++i) r[i] = g[r[i]];
  });
  // The test keeps an empty list from wrapping 0 - 1 around.
  out.maxRank = lowered.size() < 2 ? 0 : uint32_t(lowered.size() - 1);
  return out;
}

base::Status sortEntriesGrouped(const base::Cancel& cancel, const Snapshot& s, std::span<ID> ids,
                                std::string_view column, bool desc, bool allocated, std::vector<uint32_t>* groups) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  const bool grouped = column == ColumnFolder || column == ColumnExtension;
  if (groups != nullptr) groups->clear();
  if (ids.size() < 2) {
    // A single entry needs no sort but still forms a run of length 1. For an ungrouped column
    // groups stays empty.
    if (ids.size() == 1 && groups != nullptr && grouped) groups->push_back(1);
    return {};
  }
  if (column == ColumnFolder) return sortByFolder(cancel, s, ids, desc, groups);
  if (column == ColumnExtension) {
    auto ranks = extensionRanks(cancel, s, ids);
    if (!ranks) return std::unexpected(ranks.error());
    auto st = s.SortByRankValues(cancel, ids, ranks->ranks, ranks->maxRank, desc,
                                 index::Sort{std::string(), true, allocated}, groups);
    // Reached whether the sort succeeded or not, so the list goes back in both cases.
    index::PutUint32s(std::move(ranks->ranks));
    return st;
  }
  if (column == ColumnScanShare) return s.SortContext(cancel, ids, index::Sort{std::string(), desc, allocated});
  return s.SortContext(cancel, ids, index::Sort{std::string(column), desc, allocated});
}

// Reverses the whole list, then each run again. Entries a b c d e with groups {2, 3} become e d c
// b a, then c d e a b with {3, 2}. On cancellation ids may be left partly reversed.
base::Result<std::vector<uint32_t>> reverseEntryGroups(const base::Cancel& cancel, std::span<ID> ids,
                                                       std::span<const uint32_t> groups) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  std::vector<uint32_t> rev(groups.rbegin(), groups.rend());
  std::reverse(ids.begin(), ids.end());
  size_t at = 0;
  for (size_t g = 0; g < rev.size(); ++g) {
    if ((g & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    const size_t end = std::min(ids.size(), at + rev[g]);
    // The check above counts groups, not entries, so a long run gets one of its own.
    if (end - at > 4096 && cancel.cancelled()) return std::unexpected(cancel.err());
    std::reverse(ids.begin() + ptrdiff_t(at), ids.begin() + ptrdiff_t(end));
    at = end;
  }
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  return rev;
}

// Entries without a group, or with a negative number, count as group 0 and end up in one common
// cluster.
duplicateClusters groupDuplicates(std::span<const ID> sorted, const std::unordered_map<ID, int32_t>& group) {
  duplicateClusters out;
  if (sorted.empty()) return out;
  std::vector<int32_t> numbers(sorted.size());
  int32_t highest = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    auto it = group.find(sorted[i]);
    numbers[i] = it == group.end() || it->second < 0 ? 0 : it->second;
    highest = std::max(highest, numbers[i]);
  }
  // Cluster numbers in order of first appearance.
  std::vector<uint32_t> cluster(size_t(highest) + 1, UINT32_MAX);
  std::vector<uint32_t> of(sorted.size());
  bool contiguous = true;
  uint32_t last = UINT32_MAX;
  for (size_t i = 0; i < sorted.size(); ++i) {
    uint32_t& c = cluster[size_t(numbers[i])];
    if (c == UINT32_MAX) {
      c = uint32_t(out.lens.size());
      out.lens.push_back(0);
    } else if (c != last) {
      // The cluster was seen before and another came in between, so the input order cannot be
      // kept.
      contiguous = false;
    }
    ++out.lens[c];
    of[i] = c;
    last = c;
  }
  if (contiguous) {
    out.order.assign(sorted.begin(), sorted.end());
    return out;
  }
  std::vector<size_t> at(out.lens.size());
  // Start of each cluster as a running sum. Groups 2, 0, 2 for a, b, c give lens {2, 1}, starts
  // {0, 2} and the order a c b.
  for (size_t c = 1; c < at.size(); ++c) at[c] = at[c - 1] + out.lens[c - 1];
  out.order.resize(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) out.order[at[of[i]]++] = sorted[i];
  return out;
}

}  // namespace ostrel::desktop
