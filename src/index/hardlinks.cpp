#include "index/hardlinks.h"

#include <algorithm>
#include <string_view>

#include "base/cpu.h"
#include "base/parallel.h"
#include "index/path.h"

namespace ostrel::index {

namespace {
constexpr size_t bucketCount = 65536;
constexpr size_t piecePairs = 32768;
constexpr size_t linkedPerPiece = 4096;

inline size_t bucketOf(uint64_t file) noexcept { return size_t((file * 0x9E3779B97F4A7C15ULL) >> 48); }
}  // namespace

std::vector<Identity> sortIdentities(std::vector<Identity> ids) {
  const size_t n = ids.size();
  if (n < 2) return ids;
  std::vector<uint32_t> start(bucketCount + 1, 0);
  for (const Identity& p : ids) ++start[bucketOf(p.file) + 1];
  for (size_t b = 1; b <= bucketCount; ++b) start[b] += start[b - 1];
  std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
  std::vector<Identity> out(n);
  for (const Identity& p : ids) out[cursor[bucketOf(p.file)]++] = p;

  auto less = [](const Identity& a, const Identity& b) { return a.file != b.file ? a.file < b.file : a.id < b.id; };
  // The first bucket that starts at or after offset.
  auto firstBucketFrom = [&](size_t offset) {
    return size_t(std::lower_bound(start.begin(), start.end() - 1, uint32_t(offset)) - start.begin());
  };
  auto sortBuckets = [&](size_t from, size_t to) {
    for (size_t b = from; b < to; ++b) {
      if (start[b + 1] - start[b] > 1) std::sort(out.begin() + start[b], out.begin() + start[b + 1], less);
    }
  };
  const size_t tasks = std::min(size_t(base::processors()), std::max<size_t>(1, n / piecePairs));
  base::forkJoin(tasks, [&](size_t i) {
    const size_t from = i == 0 ? 0 : firstBucketFrom(n * i / tasks);
    const size_t to = i + 1 == tasks ? bucketCount : firstBucketFrom(n * (i + 1) / tasks);
    sortBuckets(from, to);
  });
  return out;
}

namespace {

// The node's ancestors below the root, nearest first, ending with the node's top folder.
void chainOf(const Snapshot& s, ID id, std::vector<ID>& chain) {
  chain.clear();
  for (size_t steps = 0; id != 0 && id < s.Nodes.size() && steps < s.Nodes.size(); ++steps) {
    chain.push_back(id);
    id = s.Nodes[id].Parent;
  }
}

// The byte order of two nodes' paths (<0, 0, >0), read from the names below
// their nearest shared folder so that long shared prefixes cost nothing.
int comparePaths(const Snapshot& s, char sep, const std::vector<ID>& a, const std::vector<ID>& b) {
  size_t i = a.size(), j = b.size();
  while (i > 0 && j > 0 && a[i - 1] == b[j - 1]) --i, --j;
  while (i > 0 && j > 0) {
    const std::string_view x = s.NameView(a[--i]), y = s.NameView(b[--j]);
    const size_t n = std::min(x.size(), y.size());
    if (int c = x.substr(0, n).compare(y.substr(0, n)); c != 0) return c;
    if (x.size() == y.size()) continue;
    // One name starts the other: the shorter path goes on with a separator, or ends.
    auto next = [sep](bool more) { return more ? int(static_cast<unsigned char>(sep)) : -1; };
    if (x.size() < y.size()) return next(i > 0) - int(static_cast<unsigned char>(y[n]));
    return int(static_cast<unsigned char>(x[n])) - next(j > 0);
  }
  return i == j ? 0 : (i < j ? -1 : 1);
}

}  // namespace

namespace {

// Marks the identities of sorted[from, to), which starts and ends at identity boundaries.
uint64_t markRange(Snapshot& s, char sep, std::span<const Identity> sorted) {
  uint64_t marked = 0;
  std::vector<ID> best, other;
  for (size_t i = 0; i < sorted.size();) {
    size_t end = i + 1;
    while (end < sorted.size() && sorted[end].file == sorted[i].file) ++end;
    if (end - i > 1) {
      // IDs follow the parallel walk's arrival order; paths are the same in every scan.
      ID keep = sorted[i].id;
      chainOf(s, keep, best);
      for (size_t k = i + 1; k < end; ++k) {
        chainOf(s, sorted[k].id, other);
        if (comparePaths(s, sep, other, best) < 0) {
          std::swap(best, other);
          keep = sorted[k].id;
        }
      }
      for (size_t k = i; k < end; ++k) {
        if (sorted[k].id == keep) continue;
        Node& n = s.Nodes[sorted[k].id];
        n.Flags |= FlagHardLink;
        n.Size = 0;
        n.Allocated = 0;
        ++marked;
      }
    }
    i = end;
  }
  return marked;
}

}  // namespace

uint64_t markHardLinks(Snapshot& s, std::span<const Identity> sorted) {
  const char sep = separatorOf(styleOf(s.Root));
  const size_t n = sorted.size();
  size_t linked = 0;
  for (size_t i = 1; i < n; ++i) linked += sorted[i].file == sorted[i - 1].file;
  // Each piece touches only its own identities' nodes; the path reads are
  // scattered, so pieces run side by side once there are enough of them.
  const size_t tasks = std::min(size_t(base::processors()), std::max<size_t>(1, linked / linkedPerPiece));
  std::vector<size_t> cut{0};
  for (size_t t = 1; t < tasks; ++t) {
    size_t at = std::max(cut.back(), n * t / tasks);
    while (at > 0 && at < n && sorted[at].file == sorted[at - 1].file) ++at;
    cut.push_back(at);
  }
  cut.push_back(n);
  std::vector<uint64_t> counts(tasks, 0);
  base::forkJoin(tasks, [&](size_t t) { counts[t] = markRange(s, sep, sorted.subspan(cut[t], cut[t + 1] - cut[t])); });
  uint64_t marked = 0;
  for (uint64_t c : counts) marked += c;
  s.HardLinks += marked;
  return marked;
}

}  // namespace ostrel::index
