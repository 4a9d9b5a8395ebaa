// libFuzzer target over the volume reader and the table read: a small volume
// in memory (boot sector, a table whose $DATA is split by an attribute list,
// its $BITMAP, the volume and root records, files and folders) is built once;
// each input picks a geometry and edits it by XOR, the table records as the
// decoder sees them after the fix-up, or the boot sector. An empty input is
// the intact volume, so the fuzzer works near valid structures.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/ntfs/builder.h"
#include "index/path.h"
#include "ntfs/volume.h"
#include "scan/mft.h"

namespace {

using namespace ostrel;
using ntfs::testing::Buf;
using ntfs::testing::encodeRuns;
using ntfs::testing::fileName;
using ntfs::testing::NonResident;
using ntfs::testing::RecordBuilder;
using ntfs::testing::standardInfo;

constexpr std::int64_t kRecord = 1024;
constexpr std::int64_t kRecords = 64;
constexpr std::int64_t kTableAt = 16 * 1024;     // bytes
constexpr std::int64_t kVolume = 256 * 1024;     // bytes
constexpr std::int64_t kDataAt = 128 * 1024;     // a file's clusters
constexpr std::int64_t kClusters[] = {4096, 1024, 512, 2048};
constexpr unsigned kEdited = 24;  // records an edit can reach: all that the volume uses

constexpr std::uint64_t ref(std::uint64_t n, std::uint64_t seq = 1) { return n | seq << 48; }

struct Skeleton {
  Buf boot;
  std::vector<Buf> records;  // after the fix-up
};

Skeleton skeleton(std::int64_t cluster) {
  Skeleton s;
  s.boot.assign(512, 0);
  std::memcpy(s.boot.data() + 3, "NTFS    ", 8);
  ntfs::testing::put16(s.boot, 11, 512);
  s.boot[13] = static_cast<std::uint8_t>(cluster / 512);
  ntfs::testing::put64(s.boot, 40, static_cast<std::uint64_t>(kVolume / 512));
  ntfs::testing::put64(s.boot, 48, static_cast<std::uint64_t>(kTableAt / cluster));
  s.boot[64] = static_cast<std::uint8_t>(-10);  // 2^10-byte records

  const std::int64_t start = kTableAt / cluster;
  const std::int64_t tableClusters = kRecords * kRecord / cluster;
  const std::int64_t half = tableClusters / 2;
  auto data = [&](std::int64_t first, std::int64_t count, std::uint64_t size, std::int64_t lcn) {
    NonResident d;
    d.startVCN = first;
    d.lastVCN = first + count - 1;
    d.allocated = d.dataSize = d.initialized = size;
    d.runList = encodeRuns({{first, lcn, count}});
    return d;
  };
  std::vector<RecordBuilder> b(kRecords, RecordBuilder().flags(0));
  const Buf info = standardInfo(133000000000000000ULL);

  Buf list = ntfs::testing::listEntry(ntfs::kTypeData, ref(0), 0, 0);
  const Buf second = ntfs::testing::listEntry(ntfs::kTypeData, ref(15), 0, half);
  list.insert(list.end(), second.begin(), second.end());
  Buf bitmap(kRecords / 8, 0);
  b[0] = RecordBuilder();
  b[0].resident(ntfs::kTypeStandardInformation, info)
      .resident(ntfs::kTypeAttributeList, list)
      .resident(ntfs::kTypeFileName, fileName(ref(5), u"$MFT", 3))
      .nonResident(data(0, half, static_cast<std::uint64_t>(kRecords * kRecord), start));
  b[15] = RecordBuilder().base(ref(0));
  b[15].nonResident(data(half, half, 0, start + half));
  b[3] = RecordBuilder();
  b[3].resident(ntfs::kTypeStandardInformation, info)
      .resident(ntfs::kTypeFileName, fileName(ref(5), u"$Volume", 3))
      .resident(ntfs::kTypeVolumeInformation, ntfs::testing::volumeInformation(3, 1));
  b[5] = RecordBuilder().flags(3);
  b[5].resident(ntfs::kTypeStandardInformation, info).resident(ntfs::kTypeFileName, fileName(ref(5), u".", 3));
  b[16] = RecordBuilder().flags(3);
  b[16].resident(ntfs::kTypeStandardInformation, info).resident(ntfs::kTypeFileName, fileName(ref(5), u"docs", 1));
  b[17] = RecordBuilder().links(3);
  b[17].resident(ntfs::kTypeStandardInformation, info)
      .resident(ntfs::kTypeFileName, fileName(ref(16), u"a.txt", 0))
      .resident(ntfs::kTypeFileName, fileName(ref(5), u"A~1.TXT", 2))
      .resident(ntfs::kTypeFileName, fileName(ref(5), u"b.txt", 0))
      .nonResident(data(0, 2, static_cast<std::uint64_t>(2 * cluster - 5), kDataAt / cluster));
  NonResident sparse = data(0, 4, 1 << 20, 0);
  sparse.runList = encodeRuns({{0, -1, 4}});
  sparse.flags = ntfs::kAttrSparse;
  sparse.totalAllocated = 0;
  sparse.name = u"stream";
  b[18] = RecordBuilder();
  b[18].resident(ntfs::kTypeStandardInformation, info)
      .resident(ntfs::kTypeFileName, fileName(ref(16), u"holes", 1))
      .resident(ntfs::kTypeData, Buf(40, 7))
      .nonResident(sparse);
  b[19] = RecordBuilder().base(ref(18));
  b[19].resident(ntfs::kTypeFileName, fileName(ref(16), u"holes too", 3));
  b[20] = RecordBuilder().flags(3);
  b[20].resident(ntfs::kTypeStandardInformation, info).resident(ntfs::kTypeFileName, fileName(ref(16), u"sub", 1));
  b[21] = RecordBuilder();
  b[21].resident(ntfs::kTypeStandardInformation, info).resident(ntfs::kTypeFileName, fileName(ref(20), u"c", 1));
  for (std::int64_t n = 0; n < kRecords; ++n) {
    if (n <= 5 || n == 15 || (n >= 16 && n <= 21)) bitmap[n / 8] |= static_cast<std::uint8_t>(1 << (n % 8));
  }
  b[0].resident(ntfs::kTypeBitmap, bitmap);
  for (std::int64_t n = 0; n < kRecords; ++n) s.records.push_back(b[n].number(static_cast<std::uint32_t>(n)).build());
  return s;
}

// The record as on disk, when its own update sequence fields allow that.
Buf protect(Buf r) {
  const size_t u = ntfs::detail::u16(ntfs::Bytes(r), 4);
  const size_t n = ntfs::detail::u16(ntfs::Bytes(r), 6);
  if (u < 8 || n != r.size() / 512 + 1 || u + 2 * n > r.size()) return r;
  return RecordBuilder::protect(std::move(r));
}

bool usable(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == name.npos &&
         name.find('\0') == name.npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::int64_t cluster = kClusters[size > 0 ? data[0] % std::size(kClusters) : 0];
  static Skeleton skeletons[std::size(kClusters)];
  Skeleton& shape = skeletons[size > 0 ? data[0] % std::size(kClusters) : 0];
  if (shape.records.empty()) shape = skeleton(cluster);

  // After the geometry byte, edits: a target (one of the records in use or
  // the boot sector), a 2-byte offset, a length and that many bytes to XOR.
  std::vector<Buf> records = shape.records;
  Buf boot = shape.boot;
  for (size_t at = 1; at + 4 <= size;) {
    const unsigned target = data[at] % (kEdited + 1);
    Buf& b = target == kEdited ? boot : records[target];
    size_t offset = (data[at + 1] | data[at + 2] << 8) % b.size();
    const size_t length = data[at + 3];
    at += 4;
    for (size_t i = 0; i < length && at < size; ++i, ++at) b[(offset + i) % b.size()] ^= data[at];
  }
  auto mem = std::make_shared<ntfs::testing::MemoryVolume>(static_cast<size_t>(kVolume));
  for (std::int64_t n = 0; n < kRecords; ++n) {
    mem->write(static_cast<size_t>(kTableAt + n * kRecord), protect(std::move(records[static_cast<size_t>(n)])));
  }
  mem->write(0, boot);

  auto v = ntfs::openVolumeFile(mem, "");
  if (!v) return 0;
  const std::int64_t volume = v->clusters * v->cluster;
  if (auto runs = v->mftRuns(); runs) {
    if (auto pieces = v->mftPieces(*runs); pieces) {
      int seq = 0;
      for (const ntfs::MftPiece& p : *pieces) {
        if (p.seq != seq++ || p.length <= 0 || p.length % v->record != 0 || p.length > v->chunkBytes() ||
            p.physical < 0 || p.physical > volume - p.length) {
          __builtin_trap();
        }
      }
    }
  }

  scan::Progress progress;
  auto snap = scan::readMFT(base::Cancel{}, "/mnt/fuzz", progress, *v);
  if (!snap) return 0;
  const index::Snapshot& s = *snap;
  const index::Node& root = s.Nodes[0];
  // Totals that cannot mislead: within the volume, never wrapped.
  if (root.Allocated > static_cast<std::uint64_t>(volume)) __builtin_trap();
  for (index::ID id = 1; id < s.Nodes.size(); ++id) {
    const index::Node& n = s.Nodes[id];
    if (n.Flags & index::FlagRemoved) continue;
    if (n.Size > root.Size || n.Allocated > root.Allocated) __builtin_trap();
    if (!usable(s.NameView(id))) __builtin_trap();
    // A row's path is its folder's and its own name, or no path on disk at all.
    const std::string path = s.Path(id);
    if (path.starts_with(index::unresolvedPrefix)) continue;
    if (!path.starts_with(s.Root + "/") || path.find("/../") != path.npos || path.find("/./") != path.npos ||
        path.ends_with("/..") || path.ends_with("/.")) {
      __builtin_trap();
    }
  }
  return 0;
}
