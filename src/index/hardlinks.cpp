#include "index/hardlinks.h"

#include <algorithm>
#include <string>
#include <thread>

#include "base/cpu.h"

namespace ostrel::index {

namespace {
constexpr size_t bucketCount = 65536;
constexpr size_t piecePairs = 32768;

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
  {
    std::vector<std::jthread> pool;
    for (size_t i = 1; i < tasks; ++i) {
      size_t from = firstBucketFrom(n * i / tasks);
      size_t to = i + 1 == tasks ? bucketCount : firstBucketFrom(n * (i + 1) / tasks);
      pool.emplace_back(sortBuckets, from, to);
    }
    sortBuckets(0, tasks == 1 ? bucketCount : firstBucketFrom(n / tasks));
  }
  return out;
}

uint64_t markHardLinks(Snapshot& s, std::span<const Identity> sorted) {
  uint64_t marked = 0;
  std::string best, other;
  for (size_t i = 0; i < sorted.size();) {
    size_t end = i + 1;
    while (end < sorted.size() && sorted[end].file == sorted[i].file) ++end;
    if (end - i > 1) {
      // IDs follow the parallel walk's arrival order; paths are the same in every scan.
      ID keep = sorted[i].id;
      best.clear();
      s.AppendPath(best, keep);
      for (size_t k = i + 1; k < end; ++k) {
        other.clear();
        s.AppendPath(other, sorted[k].id);
        if (other < best) {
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
  s.HardLinks += marked;
  return marked;
}

}  // namespace ostrel::index
