// The master-file-table read over tables built record by record in memory.

#include "scan/mft.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../ntfs/builder.h"
#include "base/cpu.h"
#include "base/unicode.h"
#include "index/path.h"
#include "index/snapshotfile.h"
#include "tree.h"

namespace ostrel::scan {
namespace {

using index::ID;
using index::NoID;
using ntfs::testing::Buf;
using ntfs::testing::encodeRuns;
using ntfs::testing::fileName;
using ntfs::testing::MemoryVolume;
using ntfs::testing::NonResident;
using ntfs::testing::RecordBuilder;
using ntfs::testing::standardInfo;

// The rank of a name depends on these values. The tests below expect Win32AndDOS to replace Win32,
// Win32 to replace POSIX, equal rank to leave the first name in place, and DOS alone never to name
// a record.
constexpr uint8_t POSIX = 0, Win32 = 1, DOS = 2, Win32AndDOS = 3;
// Four records fit one cluster, and the table starts at byte 4 * 4096 = 16384.
constexpr int64_t kRecord = 1024, kCluster = 4096, kStart = 4;
// 2021-01-01 in NTFS time.
constexpr uint64_t kModified = (1609459200ull + 11644473600ull) * 10000000ull;

// Packs an NTFS file reference: the record number in the low 48 bits, the sequence number in the
// top 16. The tests count on built records carrying sequence 1, so ref(16) finds record 16 while
// ref(16, 9) names an earlier tenant of that slot.
constexpr uint64_t ref(uint64_t n, uint64_t seq = 1) { return n | seq << 48; }

// Describes a non-resident stream stored in one run at cluster 1000, its allocated size rounded up
// to whole clusters. 5000 bytes take 2 clusters, so lastVCN is 1 and allocated is 8192. Size 0
// still gets one cluster, because a run cannot be empty. Nothing is written at cluster 1000; only
// the sizes and the run list matter to these tests.
NonResident dataStream(uint64_t size, std::u16string name = {}) {
  NonResident d;
  const int64_t clusters = std::max<int64_t>(1, static_cast<int64_t>((size + kCluster - 1) / kCluster));
  d.lastVCN = clusters - 1;
  d.allocated = static_cast<uint64_t>(clusters * kCluster);
  d.dataSize = d.initialized = size;
  d.runList = encodeRuns({{0, 1000, clusters}});
  d.name = std::move(name);
  return d;
}

// One $FILE_NAME attribute to build. parent is a full reference made by ref(), sequence included,
// not a bare record number.
struct Name {
  uint64_t parent;
  std::u16string name;
  uint8_t ns = Win32;
};

// Builds an unnumbered base record; Table::put numbers it. The link count takes in every name
// given, DOS ones too, and the names go in as attributes in list order, which decides between
// names of equal rank. With size 0 the record has no data stream at all, so callers can append
// their own with nonResident().
RecordBuilder file(std::vector<Name> names, uint64_t size = 0, uint32_t attributes = 0x20) {
  RecordBuilder b;
  b.links(static_cast<uint16_t>(names.size())).resident(ntfs::kTypeStandardInformation, standardInfo(kModified, attributes));
  for (const Name& n : names) b.resident(ntfs::kTypeFileName, fileName(n.parent, n.name, n.ns));
  if (size > 0) b.nonResident(dataStream(size));
  return b;
}

RecordBuilder folder(uint64_t parent, std::u16string name, uint8_t ns = Win32, uint32_t attributes = 0x10) {
  RecordBuilder b;
  // Bit 0x1 marks the record in use and bit 0x2 marks a directory. The failure test passes 0x0002
  // to get a folder whose record is not in use.
  b.flags(0x0003).resident(ntfs::kTypeStandardInformation, standardInfo(kModified, attributes));
  b.resident(ntfs::kTypeFileName, fileName(parent, name, ns));
  return b;
}

// A table in memory: 1,024-byte records in 4,096-byte clusters from cluster
// 4 on, record 0 mapping it and holding its bitmap, record 5 the root folder.
// Records not put count as free.
class Table {
 public:
  // Every table needs these two records: the mapping is read from record 0, and a read without a
  // usable root folder fails. The root names itself as its parent. Putting record 0 here serves to
  // mark it used; reader() writes its own bytes for that slot, since they depend on the final
  // bitmap.
  explicit Table(uint64_t records = 64) : records_(records) {
    put(0, file({{ref(5), u"$MFT"}}, records * kRecord));
    put(5, folder(ref(5), u"."));
  }

  // Takes the builder by value, so numbering it leaves the caller's copy alone. The number has to
  // be set before protectedRecord() turns the record into its on-disk bytes. A second put to the
  // same slot replaces the first, which is how the failure test swaps the root.
  void put(uint64_t n, RecordBuilder b) {
    raw_[n] = b.number(static_cast<uint32_t>(n)).protectedRecord();
    used_.insert(n);
  }
  // Bytes exactly as they lie in the slot.
  void raw(uint64_t n, Buf bytes, bool inUse = true) {
    raw_[n] = std::move(bytes);
    if (inUse) used_.insert(n);
  }
  void free(uint64_t n) { used_.erase(n); }
  // Clears only the bitmap's view of the records. Their bytes stay in raw_ and are still written
  // to the volume, so a read that ignored the bitmap would find them.
  void freeAll() { used_.clear(); }

  // Lays the whole table out in a volume and returns a reader set up for it. Each call without a
  // volume builds a fresh image, so the table can be read repeatedly. A volume passed in must hold
  // at least volumeBytes() bytes. Set volumeClusters before the call, as it is copied into the
  // result.
  ntfs::VolumeReader reader(std::shared_ptr<MemoryVolume> mem = nullptr) const {
    // Integer division: the record count has to be a multiple of four, or the last partial cluster
    // would have no run. 64 records give 16 clusters, 2052 give 513.
    const int64_t clusters = static_cast<int64_t>(records_) * kRecord / kCluster;
    Buf bitmap((records_ + 7) / 8, 0);
    // One bit per record, lowest bit first: record 21 sets bit 5 of byte 2.
    for (uint64_t n : used_) bitmap[n / 8] |= static_cast<uint8_t>(1 << (n % 8));
    const int64_t bitmapClusters = static_cast<int64_t>(bitmap.size() + kCluster - 1) / kCluster;
    if (!mem) mem = std::make_shared<MemoryVolume>(volumeBytes());
    NonResident table = dataStream(records_ * kRecord);
    table.runList = encodeRuns({{0, kStart, clusters}});
    RecordBuilder zero;
    zero.resident(ntfs::kTypeFileName, fileName(ref(5), u"$MFT", Win32)).nonResident(table);
    // 256 bytes cover 2048 records. A table of 2052 needs (2052 + 7) / 8 = 257 bytes and so takes
    // the non-resident form.
    if (bitmap.size() <= 256) {
      zero.resident(ntfs::kTypeBitmap, bitmap);
    } else {
      // Too large for record 0: it follows the table.
      NonResident b = dataStream(bitmap.size());
      b.type = ntfs::kTypeBitmap;
      // The bitmap lies directly behind the table, in the two spare clusters that volumeBytes()
      // adds. Two clusters hold the bits of 65536 records, which bounds the size of a test table.
      b.runList = encodeRuns({{0, kStart + clusters, bitmapClusters}});
      zero.nonResident(b);
      mem->write(static_cast<size_t>((kStart + clusters) * kCluster), bitmap);
    }
    // Byte offset of a slot in the volume: record 5 lies at 16384 + 5 * 1024 = 21504.
    auto at = [](uint64_t n) { return static_cast<size_t>(kStart * kCluster + static_cast<int64_t>(n) * kRecord); };
    mem->write(at(0), zero.protectedRecord());
    for (const auto& [n, bytes] : raw_) {
      // Slot 0 already holds the record built above, with the run list and the bitmap; the copy in
      // raw_ has neither and would overwrite it.
      if (n != 0) mem->write(at(n), bytes);
    }
    ntfs::VolumeReader v;
    v.f = mem;
    v.sector = 512;
    v.cluster = kCluster;
    v.record = kRecord;
    v.length = static_cast<int64_t>(records_) * kRecord;
    v.start = kStart;
    v.clusters = volumeClusters;
    return v;
  }

  int64_t volumeClusters = 0;  // 0 leaves the volume's size unknown

  uint64_t records() const { return records_; }
  // The four clusters before the table, the table itself and two clusters for a non-resident
  // bitmap. For 64 records that is 16384 + 65536 + 8192 = 90112 bytes.
  size_t volumeBytes() const {
    return static_cast<size_t>(kStart * kCluster + static_cast<int64_t>(records_) * kRecord) + 2 * kCluster;
  }

 private:
  uint64_t records_;
  std::map<uint64_t, Buf> raw_;
  // Kept apart from raw_, so that a slot can hold a valid record that the bitmap calls free.
  std::set<uint64_t> used_;
};

const std::string kRoot = "/mnt/vol";

// The outcome of one read, with the number of times a reader was opened for it.
struct Read {
  base::Result<index::Snapshot> snap;
  int readers = 0;
};

// Runs readMFT over a fresh image of the table with kRoot as the root, counting the readers
// opened. Tests that need another root, or a volume of their own, call readMFT directly.
Read read(const Table& t, MFTSettings settings = {}, const base::Cancel& cancel = {}, Progress* progress = nullptr) {
  Progress own;
  ntfs::VolumeReader v = t.reader();
  Read out{base::fail("not read"), 0};
  // The caller's opener is taken out before the wrapper replaces it. The wrapper captures by
  // reference, so calling settings.openReader from inside it would call itself without end.
  auto open = settings.openReader;
  settings.openReader = [&](const ntfs::VolumeReader& vr) {
    // A plain int: the count is right only while calls to the opener do not overlap.
    ++out.readers;
    return open ? open(vr) : vr.reader();
  };
  out.snap = readMFT(cancel, kRoot, progress ? *progress : own, v, settings);
  return out;
}

// Root-relative path of every reachable node, folders ending in "/".
std::map<std::string, ID> paths(const index::Snapshot& s) {
  // Built from Visit, so rows cut off from the root do not appear. Two rows with the same path
  // would collapse into one entry; tests that care about duplicates compare Path() of every node
  // instead.
  std::map<std::string, ID> out;
  EXPECT_TRUE(s.Visit({}, 0, [&](ID id) -> base::Status {
    if (id == 0) return {};
    // Drops "/mnt/vol/", nine characters, whatever the path starts with. Rows below "[unresolved
    // metadata]" lose their first nine characters as well, so look up only real paths in the
    // result.
    std::string p = s.Path(id).substr(kRoot.size() + 1);
    if (s.Nodes[id].IsDir()) p += "/";
    out[p] = id;
    return {};
  }));
  return out;
}

TEST(MFTRead, BuildsTheTreeFromRecords) {
  Table t;
  t.put(16, folder(ref(5), u"docs"));
  t.put(17, file({{ref(16), u"a.txt"}}, 100));
  t.put(18, folder(ref(16), u"deep", POSIX));
  // U+1D11E lies outside the basic plane: two UTF-16 units in the record, four bytes of UTF-8 in
  // the snapshot.
  t.put(19, file({{ref(18), u"Ünïcødé \U0001D11E.txt"}}, 5000));
  // The DOS name comes first, so the long name has to win by its kind and not by its place.
  t.put(20, file({{ref(5), u"LONGNA~1.TXT", DOS}, {ref(5), u"Long Name.txt", Win32}}, 7));  // links 2
  // Three names of equal rank: the first, docs/one, places the file, and its 30 bytes are counted
  // there alone.
  t.put(21, file({{ref(16), u"one", POSIX}, {ref(5), u"two", POSIX}, {ref(18), u"three", POSIX}}, 30));
  t.put(22, file({{ref(5), u"offline"}}, 1, 0x1000));
  t.put(23, folder(ref(5), u"offline folder", Win32, 0x1010));
  t.put(24, file({{ref(5), u"link"}}, 0, 0x400));
  t.put(25, file({{ref(5), u"empty"}}));
  // A folder made after what it holds has the higher record number.
  t.put(26, file({{ref(27), u"early"}}, 1000));
  // Records 26, 27 and 60 form a chain in which each parent comes later in the table, so parents
  // cannot be resolved while records are taken in ascending order.
  t.put(27, folder(ref(60), u"sub"));
  t.put(60, folder(ref(5), u"late"));
  Progress p;
  Read r = read(t, {}, {}, &p);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;

  EXPECT_EQ(s.Engine, "NTFS \u00b7 direct MFT");
  EXPECT_EQ(s.Root, kRoot);
  EXPECT_EQ(s.NameView(0), "vol");
  const std::map<std::string, ID> got = paths(s);
  std::set<std::string> names;
  for (const auto& [path, id] : got) names.insert(path);
  EXPECT_EQ(names, (std::set<std::string>{"$MFT", "docs/", "docs/a.txt", "docs/deep/",
                                          "docs/deep/Ünïcødé \U0001D11E.txt", "docs/one", "Long Name.txt",
                                          "offline", "offline folder/", "link", "empty", "late/", "late/sub/",
                                          "late/sub/early"}));
  const index::Node& uni = s.Nodes[got.at("docs/deep/Ünïcødé \U0001D11E.txt")];
  EXPECT_EQ(uni.Size, 5000u);
  // 5000 bytes round up to two clusters of 4096.
  EXPECT_EQ(uni.Allocated, 8192u);
  // The snapshot holds Unix seconds. The record's time counts 100 ns units since 1601, so the
  // offset of 11644473600 seconds has to be gone again.
  EXPECT_EQ(uni.Modified, 1609459200u);
  EXPECT_EQ(s.Nodes[got.at("offline")].Flags, index::FlagCloud);
  EXPECT_EQ(s.Nodes[got.at("offline folder/")].Flags, index::FlagDir);  // folders are never cloud files
  EXPECT_EQ(s.Nodes[got.at("link")].Flags, index::FlagReparse);

  // One node for the file with three names; a DOS name is no further name.
  EXPECT_EQ(s.HardLinks, 2u);
  const index::Node& docs = s.Nodes[got.at("docs/")];
  // a.txt, the file in deep/ and the linked file. Totals include the whole subtree, so deep/ adds
  // its 5000 bytes here.
  EXPECT_EQ(docs.Size, 100u + 5000 + 30);
  EXPECT_EQ(docs.Files, 3u);
  EXPECT_EQ(docs.Dirs, 1u);
  EXPECT_EQ(s.Nodes[got.at("late/")].Size, 1000u);
  EXPECT_EQ(s.Nodes[got.at("late/")].Dirs, 1u);
  // The nine files include $MFT itself, whose 64 * 1024 bytes are the table's own size and appear
  // in the total below.
  EXPECT_EQ(s.Nodes[0].Files, 9u);
  EXPECT_EQ(s.Nodes[0].Dirs, 5u);
  EXPECT_EQ(s.Nodes[0].Size, 64u * 1024 + 100 + 5000 + 7 + 30 + 1 + 1000);
  EXPECT_EQ(s.Errors, 0u);
  EXPECT_TRUE(s.Issues.empty());
  EXPECT_EQ(s.Unresolved, 0u);

  EXPECT_EQ(p.TotalRecords.load(), 64u);
  // Progress counts free slots as well: only a few of the 64 records are in use, yet the count
  // reaches the table's full length.
  EXPECT_EQ(p.Records.load(), 64u);
  EXPECT_EQ(p.Files.load(), 9u);
  EXPECT_EQ(p.Folders.load(), 5u);  // the root is not counted
  EXPECT_EQ(p.Bytes.load(), s.Nodes[0].Size);
  EXPECT_EQ(p.Phase.get(), "Aggregating sizes");
  EXPECT_EQ(r.readers, 1);
}

TEST(MFTRead, ExtensionRecords) {
  Table t;
  t.put(16, folder(ref(5), u"docs"));
  // A Win32-and-DOS name in the extension outranks the base record's Win32
  // name, and brings its parent along; the extension's stream adds its sizes.
  t.put(30, file({{ref(5), u"base.txt"}}, 100));
  t.put(31, RecordBuilder()
                .base(ref(30))
                .resident(ntfs::kTypeFileName, fileName(ref(16), u"moved.txt", Win32AndDOS))
                .nonResident(dataStream(5000, u"stream")));
  // A name of equal rank does not replace the base record's.
  t.put(32, file({{ref(5), u"keep", POSIX}}));
  t.put(33, RecordBuilder().base(ref(32)).resident(ntfs::kTypeFileName, fileName(ref(16), u"other", POSIX)));
  // Folders take no stream sizes.
  t.put(34, folder(ref(5), u"folder"));
  t.put(35, RecordBuilder().base(ref(34)).nonResident(dataStream(7000, u"s")));
  // A base record whose names all live in extension records takes one of
  // them; each name beyond the first is a hard link, wherever it lives.
  t.put(36, file({}, 10));
  t.put(37, RecordBuilder()
                .base(ref(36))
                .resident(ntfs::kTypeFileName, fileName(ref(5), u"x1", Win32))
                .resident(ntfs::kTypeFileName, fileName(ref(5), u"x2", Win32)));
  t.put(38, file({{ref(5), u"many"}}, 1));
  t.put(39, RecordBuilder()
                .base(ref(38))
                .resident(ntfs::kTypeFileName, fileName(ref(16), u"many2", POSIX))
                .resident(ntfs::kTypeFileName, fileName(ref(16), u"MANY~1", DOS))
                .resident(ntfs::kTypeFileName, fileName(ref(16), u"many3", POSIX)));
  // An extension of a record that is not there, or of an older record in its slot.
  t.put(40, RecordBuilder().base(ref(50)).resident(ntfs::kTypeFileName, fileName(ref(5), u"orphan", Win32AndDOS)));
  // Record 30 exists, but with another sequence number. If the sequence were not compared, 999999
  // bytes would turn up in the size of moved.txt.
  t.put(41, RecordBuilder().base(ref(30, 7)).nonResident(dataStream(999999)));

  Read r = read(t);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;
  const std::map<std::string, ID> got = paths(s);
  std::set<std::string> names;
  for (const auto& [path, id] : got) names.insert(path);
  EXPECT_EQ(names, (std::set<std::string>{"$MFT", "docs/", "docs/moved.txt", "keep", "folder/", "x1", "many"}));
  EXPECT_EQ(s.Nodes[got.at("docs/moved.txt")].Size, 5100u);
  EXPECT_EQ(s.Nodes[got.at("docs/moved.txt")].Allocated, 4096u + 8192);
  EXPECT_EQ(s.Nodes[got.at("folder/")].Size, 0u);
  // Further names: moved.txt beside base.txt, other beside keep, x2, many2 and many3.
  EXPECT_EQ(s.HardLinks, 5u);
  EXPECT_EQ(s.Unresolved, 0u);
  // Renames add to the arena; it is trimmed when more than an eighth is spare.
  EXPECT_LE(s.Names.capacity() - s.Names.size(), s.Names.size() / 8);
}

// Each file from record 40 on has a parent that fails in a different way: wrong sequence, itself,
// not a folder, a folder left out, a number past the table, a free slot. None of them may be lost
// or fail the read.
TEST(MFTRead, UnresolvedParentsHangUnderTheRoot) {
  Table t;
  t.put(16, folder(ref(5), u"docs", POSIX));
  t.put(17, file({{ref(16), u"fine"}}));
  t.put(40, file({{ref(16, 9), u"stale"}}, 1));  // docs' slot held another record before
  // A record that is its own parent counts as unresolved. A loop through two or more folders is
  // treated differently: it fails the whole read, as the Failures test shows.
  t.put(41, file({{ref(41), u"self"}}, 2));
  t.put(42, file({{ref(17), u"under a file"}}, 4));
  t.put(43, folder(ref(5), u"DOSONLY", DOS));
  t.put(44, file({{ref(43), u"under a nameless folder"}}, 8));
  t.put(45, file({{ref(1000), u"beyond the table"}}, 16));
  t.put(46, file({{ref(47), u"under a free record"}}, 32));
  Progress p;
  Read r = read(t, {}, {}, &p);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;

  EXPECT_EQ(s.Unresolved, 6u);
  // The folder without a usable name is an error of its own.
  ASSERT_EQ(s.Issues.size(), 2u);
  EXPECT_EQ(s.Issues[0].Path, "MFT #43");
  EXPECT_EQ(s.Issues[0].Message, "no usable file name; left out of the scan");
  EXPECT_EQ(s.Issues[1].Path, kRoot);
  EXPECT_EQ(s.Issues[1].Message, "6 records have stale or unavailable parents; displayed at root, paths disabled");
  EXPECT_EQ(s.Errors, 2u);
  // The snapshot counts the summary line about parents as an error, but the progress counter does
  // not; it counts only the nameless folder.
  EXPECT_EQ(p.Errors.load(), 1u);

  std::set<std::string> atRoot;
  ID dosOnly = NoID;
  // Walks the node array instead of the tree, because a removed row has no parent and cannot be
  // reached from the root.
  for (ID id = 1; id < s.Nodes.size(); ++id) {
    const index::Node& n = s.Nodes[id];
    if (n.Flags & index::FlagUnresolved) {
      EXPECT_EQ(n.Parent, 0u);
      EXPECT_TRUE(n.Flags & index::FlagIncomplete);
      atRoot.insert(std::string(s.NameView(id)));
    }
    if (n.Flags & index::FlagRemoved) dosOnly = id;
  }
  EXPECT_EQ(atRoot, (std::set<std::string>{"stale", "self", "under a file", "under a nameless folder",
                                           "beyond the table", "under a free record"}));
  // The folder with only a DOS name is left out, and out of the totals.
  ASSERT_NE(dosOnly, NoID);
  // The row stays in Nodes with no parent and an empty name, so code that walks the array by ID
  // has to check FlagRemoved.
  EXPECT_EQ(s.Nodes[dosOnly].Parent, NoID);
  EXPECT_EQ(s.NameView(dosOnly), "");
  EXPECT_EQ(s.Nodes[0].Dirs, 1u);
  // The sizes of the six unresolved files are distinct powers of two, 1 to 32. Their sum is 63
  // only if each is counted exactly once, and a wrong total shows which one is missing.
  EXPECT_EQ(s.Nodes[0].Size, 64u * 1024 + 63);
  // The six unresolved files, "fine" and $MFT.
  EXPECT_EQ(s.Nodes[0].Files, 8u);
}

// A stream of the given logical size whose runs hold `stored` clusters, the rest a hole.
NonResident claiming(uint64_t size, int64_t stored, bool sparse = false) {
  NonResident d;
  const int64_t span = std::max<int64_t>(stored, static_cast<int64_t>((size + kCluster - 1) / kCluster));
  d.lastVCN = span - 1;
  d.allocated = static_cast<uint64_t>(span) * kCluster;
  d.dataSize = d.initialized = size;
  std::vector<ntfs::Run> runs;
  if (stored > 0) runs.push_back({0, 1000, stored});
  if (span > stored) runs.push_back({stored, -1, span - stored});
  d.runList = encodeRuns(runs);
  if (sparse) {
    d.flags = ntfs::kAttrSparse;
    d.totalAllocated = static_cast<uint64_t>(stored) * kCluster;
  }
  return d;
}

// Keeps the order of the issues, so comparing the result also checks that they come in table order
// with the summary last.
std::vector<std::string> issueTexts(const index::Snapshot& s) {
  std::vector<std::string> out;
  for (const index::Issue& i : s.Issues) out.push_back(i.Path + ": " + i.Message);
  return out;
}

// The nameless folder comes after what it holds: its children are reached
// before the folder is left out, and still hang under the root.
TEST(MFTRead, ANamelessFolderLaterInTheTableHoldsNothing) {
  Table t;
  t.put(16, file({{ref(40), u"early file"}}, 8));
  t.put(17, folder(ref(40), u"early folder"));
  t.put(40, folder(ref(5), u"DOSONLY", DOS));
  Read r = read(t);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;
  EXPECT_EQ(issueTexts(s), (std::vector<std::string>{
                               "MFT #40: no usable file name; left out of the scan",
                               kRoot + ": 2 records have stale or unavailable parents; displayed at root, paths disabled"}));
  EXPECT_EQ(s.Unresolved, 2u);
  for (ID id = 1; id < s.Nodes.size(); ++id) {
    const index::Node& n = s.Nodes[id];
    // The nameless folder itself is still in the array and is neither unresolved nor placed under
    // the root.
    if (n.Flags & index::FlagRemoved) continue;
    if (s.NameView(id).starts_with("early")) {
      EXPECT_EQ(n.Parent, 0u) << s.NameView(id);
      EXPECT_TRUE(n.Flags & index::FlagUnresolved) << s.NameView(id);
    }
  }
  EXPECT_EQ(s.Nodes[0].Size, 64u * 1024 + 8);
  EXPECT_EQ(s.Nodes[0].Files, 2u);
  EXPECT_EQ(s.Nodes[0].Dirs, 1u);
}

// A name that is empty, is a dot or dot-dot, or contains a slash or a NUL would make a path that
// leads somewhere else. Such a record keeps its place and its bytes, but its row is shown as "[MFT
// #n]" and its path moves out of the real tree.
TEST(MFTRead, UnusableNamesNeverNameAnotherPath) {
  Table t;
  t.put(16, folder(ref(5), u"docs"));
  t.put(17, folder(ref(16), u"inner"));
  t.put(20, file({{ref(17), u".."}}, 111));
  t.put(21, file({{ref(17), u"."}}, 222));
  t.put(22, file({{ref(17), u"a/b"}}, 333));
  t.put(23, file({{ref(17), u""}}, 444));
  // The length is given because construction from the bare literal would stop at the NUL and leave
  // the valid name "a".
  t.put(24, file({{ref(17), std::u16string(u"a\0b", 3)}}, 555));
  // A folder with an unusable name can still be a parent: the file below resolves to it and gets
  // no issue of its own.
  t.put(25, folder(ref(16), u".."));
  t.put(26, file({{ref(25), u"inside"}}, 666));
  // A name in an extension record is checked too: the base keeps its own.
  t.put(27, file({{ref(16), u"kept", POSIX}}, 777));
  t.put(28, RecordBuilder().base(ref(27)).resident(ntfs::kTypeFileName, fileName(ref(5), u"..", Win32AndDOS)));
  Progress p;
  Read r = read(t, {}, {}, &p);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;

  EXPECT_EQ(issueTexts(s), (std::vector<std::string>{
                               "MFT #20: unusable file name \"..\"",
                               "MFT #21: unusable file name \".\"",
                               "MFT #22: unusable file name \"a/b\"",
                               "MFT #23: unusable file name \"\"",
                               "MFT #24: unusable file name \"a\\x00b\"",
                               "MFT #25: unusable file name \"..\"",
                               "MFT #28: unusable file name \"..\"",
                           }));
  // Six replaced names plus the one refused in extension record 28. There is no summary line about
  // parents, since every parent here was found.
  EXPECT_EQ(s.Errors, 7u);
  EXPECT_EQ(p.Errors.load(), 7u);
  // Nothing is lost: every byte stays in its folder.
  const std::map<std::string, ID> got = paths(s);
  // The five files total 1665 bytes. The sizes differ, so a lost or doubled file shows in the sum.
  EXPECT_EQ(s.Nodes[got.at("docs/inner/")].Size, 111u + 222 + 333 + 444 + 555);
  EXPECT_EQ(s.Nodes[got.at("docs/inner/")].Files, 5u);
  EXPECT_EQ(s.Nodes[got.at("docs/")].Size, 111u + 222 + 333 + 444 + 555 + 666 + 777);
  EXPECT_EQ(s.NameView(got.at("docs/kept")), "kept");
  // Each kept record has a name of its own and a path under no real folder,
  // so that nothing done to its row can reach another object.
  std::set<std::string> seen;
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    EXPECT_TRUE(seen.insert(s.Path(id)).second) << s.Path(id);
  }
  for (uint64_t n : {20, 21, 22, 23, 24, 25}) {
    SCOPED_TRACE(n);
    ID id = NoID;
    for (ID i = 1; i < s.Nodes.size(); ++i) {
      if (s.NameView(i) == fmt::format("[MFT #{}]", n)) id = i;
    }
    ASSERT_NE(id, NoID);
    // Masks the two flags and compares with both, so that having just one of them fails.
    EXPECT_EQ(s.Nodes[id].Flags & (index::FlagUnresolved | index::FlagIncomplete),
              index::FlagUnresolved | index::FlagIncomplete);
    EXPECT_TRUE(s.Path(id).starts_with("[unresolved metadata]/docs/")) << s.Path(id);
    EXPECT_TRUE(s.IsMetadata(id));
  }
  ID inside = NoID;
  for (ID i = 1; i < s.Nodes.size(); ++i) {
    if (s.NameView(i) == "inside") inside = i;
  }
  ASSERT_NE(inside, NoID);
  // The placeholder path passes down: a file with a good name has no real path either when a
  // folder above it has none.
  EXPECT_EQ(s.Path(inside), "[unresolved metadata]/docs/[MFT #25]/inside");
  // Records 20 to 25. "inside" hangs under a known parent and is not counted, nor is record 27,
  // which kept its own name.
  EXPECT_EQ(s.Unresolved, 6u);
}

// When two records claim one name in one folder, the lower record number keeps it and the other
// gets a placeholder. The table covers plain files, folders, names that arrive by extension
// record, and names that differ only in case.
TEST(MFTRead, ANameTwiceInOneFolderNamesOneRow) {
  Table t;
  t.put(16, folder(ref(5), u"docs"));
  t.put(17, file({{ref(16), u"a.txt"}}, 100));
  t.put(18, file({{ref(16), u"a.txt"}}, 200));
  t.put(19, file({{ref(16), u"A.TXT", POSIX}}, 400));
  t.put(20, file({{ref(5), u"a.txt"}}, 800));  // another folder
  t.put(21, folder(ref(16), u"sub"));
  t.put(22, folder(ref(16), u"sub"));
  // The child of the losing folder: its 1600 bytes still have to count under docs.
  t.put(23, file({{ref(22), u"inside"}}, 1600));
  // Names from extension records count as the record's own: the lower record
  // keeps the name, whichever record held it.
  t.put(24, file({{ref(5), u"b", POSIX}}, 3200));
  t.put(25, RecordBuilder().base(ref(24)).resident(ntfs::kTypeFileName, fileName(ref(16), u"late", Win32)));
  t.put(26, file({{ref(16), u"late"}}, 6400));
  t.put(27, file({{ref(5), u"c", POSIX}}, 12800));
  // Moves record 27 into docs under a name that record 17 already has, so the clash exists only
  // once the extension is applied.
  t.put(28, RecordBuilder().base(ref(27)).resident(ntfs::kTypeFileName, fileName(ref(16), u"a.txt", Win32AndDOS)));
  // A row without a path takes no name from one that has one.
  t.put(29, file({{ref(40, 3), u"a.txt"}}, 25600));

  struct Case {
    const char* root;
    uint64_t denseLimit;
    std::vector<uint64_t> duplicates;
  };
  // Identity follows the root's path style: byte-exact below a POSIX root,
  // where ntfs-3g makes "a.txt" and "A.TXT" two files.
  const Case cases[] = {
      {"/mnt/vol", mftDenseLimit, {18, 22, 26, 27}},
      {"/mnt/vol", 0, {18, 22, 26, 27}},
      {"C:\\", mftDenseLimit, {18, 19, 22, 26, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.root, c.denseLimit));
    MFTSettings settings;
    settings.denseLimit = c.denseLimit;
    ntfs::VolumeReader v = t.reader();
    Progress p;
    // Called directly because read() fixes the root to kRoot, and here the root decides how names
    // are compared.
    auto r = readMFT({}, c.root, p, v, settings);
    ASSERT_TRUE(r) << r.error().message();
    const index::Snapshot& s = *r;
    const index::PathStyle style = index::styleOf(c.root);

    std::vector<std::string> want;
    for (uint64_t n : c.duplicates) {
      const char* name = n == 19 ? "A.TXT" : n == 22 ? "sub" : n == 26 ? "late" : "a.txt";
      want.push_back(fmt::format("MFT #{}: duplicate file name \"{}\" in its folder", n, name));
    }
    want.push_back(fmt::format("{}: 1 records have stale or unavailable parents; displayed at root, paths disabled",
                               c.root));
    EXPECT_EQ(issueTexts(s), want);
    EXPECT_EQ(p.Errors.load(), c.duplicates.size());
    // The duplicates plus record 29. Only record 29 appears in the summary line, which speaks of
    // parents.
    EXPECT_EQ(s.Unresolved, c.duplicates.size() + 1);
    auto child = [&](ID parent, std::string_view name) {
      for (ID id : s.Children(parent)) {
        if (s.NameView(id) == name) return id;
      }
      return NoID;
    };
    // Every row keeps its bytes where it was.
    const ID docs = child(0, "docs");
    ASSERT_NE(docs, NoID);
    // Everything but records 20 and 29, which lie under the root. Each size is a different power
    // of two times 100, so every combination has its own sum.
    EXPECT_EQ(s.Nodes[docs].Size, 100u + 200 + 400 + 1600 + 3200 + 6400 + 12800);
    ASSERT_NE(child(docs, "late"), NoID);
    // 3200 belongs to record 24, 6400 to record 26: the size tells which record kept the name.
    EXPECT_EQ(s.Nodes[child(docs, "late")].Size, 3200u);
    ASSERT_NE(child(docs, "a.txt"), NoID);
    EXPECT_EQ(s.Nodes[child(docs, "a.txt")].Size, 100u);
    for (uint64_t n : c.duplicates) {
      SCOPED_TRACE(n);
      const ID id = child(docs, fmt::format("[MFT #{}]", n));
      ASSERT_NE(id, NoID);
      EXPECT_EQ(s.Nodes[id].Flags & (index::FlagUnresolved | index::FlagIncomplete),
                index::FlagUnresolved | index::FlagIncomplete);
      EXPECT_TRUE(s.IsMetadata(id));
    }
    // No path names two rows.
    std::set<std::string> seen;
    for (ID id = 0; id < s.Nodes.size(); ++id) {
      if (s.Nodes[id].Flags & index::FlagRemoved) continue;
      const std::string path = s.Path(id);
      // Paths below a Windows root are folded before the comparison, as two that differ only in
      // case name one file there.
      EXPECT_TRUE(seen.insert(style == index::PathStyle::Windows ? base::foldCase(path) : path).second) << path;
    }
  }
}

TEST(MFTRead, RecordsWithoutAUsableNameAreCounted) {
  Table t;
  // A reserved record without a name is normal: it must raise no issue, unlike records 20 and 21.
  t.put(12, RecordBuilder().resident(ntfs::kTypeStandardInformation, standardInfo(kModified)));  // reserved
  t.put(20, file({{ref(5), u"LONGFI~1.TXT", DOS}}, 111));
  t.put(21, file({}, 222));
  // Named only by an extension record: nothing is missing.
  t.put(22, file({}, 333));
  t.put(23, RecordBuilder().base(ref(22)).resident(ntfs::kTypeFileName, fileName(ref(5), u"found", Win32)));
  Progress p;
  Read r = read(t, {}, {}, &p);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;
  EXPECT_EQ(issueTexts(s), (std::vector<std::string>{"MFT #20: no usable file name; left out of the scan",
                                                     "MFT #21: no usable file name; left out of the scan"}));
  EXPECT_EQ(s.Errors, 2u);
  EXPECT_EQ(p.Errors.load(), 2u);
  EXPECT_NE(testing::find(s, "found"), NoID);
}

TEST(MFTRead, RecordsOutOfPlaceAreSkipped) {
  Table t;
  t.put(16, folder(ref(5), u"docs"));
  t.put(17, file({{ref(16), u"a.txt"}}, 100));
  // The bytes of record 17 again in slot 40, as a mapping that runs into the
  // mirror of the first records would give.
  t.raw(40, file({{ref(16), u"a.txt"}}, 100).number(17).protectedRecord());
  t.raw(41, file({{ref(5), u"$MFT"}}, 64 * 1024).number(0).protectedRecord());
  Progress p;
  Read r = read(t, {}, {}, &p);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;
  EXPECT_EQ(issueTexts(s), (std::vector<std::string>{"MFT #40: invalid NTFS record: record number mismatch",
                                                     "MFT #41: invalid NTFS record: record number mismatch"}));
  // Only $MFT and the real a.txt. The copy of record 0 would otherwise add a second 64 KiB.
  EXPECT_EQ(s.Nodes[0].Files, 2u);
  EXPECT_EQ(s.Nodes[0].Size, 64u * 1024 + 100);
  EXPECT_EQ(p.Errors.load(), 2u);
}

// A file's logical size is capped at the volume unless the file is sparse, and stored bytes are
// capped for all files together. Cutting one file marks it incomplete and raises an issue at its
// record; cutting the totals raises a further one.
TEST(MFTRead, SizesAreBoundedByTheVolume) {
  const int64_t clusters = 1024;  // 4 MiB
  const uint64_t volume = clusters * kCluster;
  // What the table's own 64 KiB leave of the volume.
  const uint64_t left = volume - 64 * 1024;
  struct Case {
    const char* desc;
    std::vector<NonResident> streams;  // of one file
    uint64_t size;
    uint64_t allocated;
    bool incomplete;
    uint64_t issues = 0;  // beside the record's own: the cut of the totals
  };
  // The 8 MiB claim is first cut to the 4 MiB volume as a size. Its allocation then drops to
  // 4194304 - 65536 = 4128768, because the table already takes 64 KiB. Two streams of 3 MiB each
  // pass alone but make 6 MiB together and end the same way.
  const Case cases[] = {
      {"fits", {claiming(10000, 3)}, 10000, 12288, false},
      {"logical size beyond the volume", {claiming(uint64_t{1} << 62, 3)}, volume, 12288, true},
      {"stored clusters beyond the volume", {claiming(8 << 20, 2048)}, volume, left, true, 1},
      {"a sparse file may be larger than the volume", {claiming(uint64_t{1} << 40, 3, true)}, uint64_t{1} << 40,
       12288, false},
      {"streams that each fit but not together",
       {claiming(3 << 20, 768), claiming(3 << 20, 768)},
       volume,
       left,
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Table t;
    t.volumeClusters = clusters;
    RecordBuilder f = file({{ref(5), u"f"}});
    for (size_t i = 0; i < c.streams.size(); ++i) {
      NonResident d = c.streams[i];
      // Streams after the first need names of their own, s1 and so on, as a file has only one
      // unnamed data stream.
      if (i > 0) d.name = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      f.nonResident(d);
    }
    t.put(16, f);
    Read r = read(t);
    ASSERT_TRUE(r.snap) << r.snap.error().message();
    const index::Snapshot& s = *r.snap;
    const ID id = testing::find(s, "f");
    ASSERT_NE(id, NoID);
    EXPECT_EQ(s.Nodes[id].Size, c.size);
    EXPECT_EQ(s.Nodes[id].Allocated, c.allocated);
    EXPECT_EQ((s.Nodes[id].Flags & index::FlagIncomplete) != 0, c.incomplete);
    EXPECT_EQ(s.Errors, (c.incomplete ? 1u : 0u) + c.issues);
    if (c.incomplete) {
      ASSERT_EQ(s.Issues.size(), 1u + c.issues);
      EXPECT_EQ(s.Issues[0].Path, "MFT #16");
      EXPECT_TRUE(s.Issues[0].Message.starts_with("sizes beyond the volume")) << s.Issues[0].Message;
    }
    // Holds for each case, the damaged ones included: the root never reports more stored bytes
    // than the volume has.
    EXPECT_LE(s.Nodes[0].Allocated, volume);
  }
}

// A plain stream has a cluster for every byte it holds; a larger size is
// damage, whatever the volume could hold.
TEST(MFTRead, SizesBeyondTheClustersAreCutBack) {
  NonResident cut = claiming(60 << 20, 2);  // a copy of an 8 KiB file claiming 60 MiB
  // claiming() has added a hole up to 60 MiB. These lines take it out again, so that the runs,
  // lastVCN and the allocated size agree on two clusters and only the data size is wrong.
  cut.allocated = 8192;
  cut.lastVCN = 1;
  cut.runList = encodeRuns({{0, 1000, 2}});
  // Here the allocated size agrees with the false data size, so comparing those two finds nothing;
  // only the runs, two clusters long, show the damage.
  NonResident spanned = cut;  // its allocated size damaged as well
  spanned.allocated = 60 << 20;
  // The first of three extents: the others lie in extension records.
  NonResident first = claiming(10000, 1);
  first.allocated = 3 * kCluster;
  first.lastVCN = 0;
  first.runList = encodeRuns({{0, 1000, 1}});
  // The later extent starts at VCN 1 and repeats the sizes of the whole stream. The expected size
  // is 10000 and not 20000, so only the extent starting at VCN 0 may add its sizes.
  NonResident rest = first;
  rest.startVCN = 1;
  rest.lastVCN = 2;
  rest.runList = encodeRuns({{1, 2000, 2}});
  // An attribute list in the base record tells the reader that extents may lie in other records. A
  // first extent with fewer clusters than the allocated size is then no sign of damage.
  const Buf list = ntfs::testing::listEntry(ntfs::kTypeData, ref(16), 0, 0);

  struct Case {
    const char* desc;
    std::function<void(Table&)> put;
    uint64_t size;
    uint64_t allocated;
    const char* issue;  // at record 16, or none
  };
  // 60 MiB is 62914560 bytes; less the 8192 allocated, 62906368 are cut, the number in the
  // message. The two cases with an attribute list must stay whole and raise no issue.
  const Case cases[] = {
      {"data size beyond the allocated size",
       [&](Table& t) { t.put(16, file({{ref(5), u"f"}}).nonResident(cut)); }, 8192, 8192,
       "data size beyond its clusters by 62906368 bytes; cut back to the allocated bytes"},
      {"allocated size beyond the runs of a record holding every extent",
       [&](Table& t) { t.put(16, file({{ref(5), u"f"}}).nonResident(spanned)); }, 8192, 8192,
       "data size beyond its clusters by 62906368 bytes; cut back to the allocated bytes"},
      {"a stream whose later extents lie in an extension record",
       [&](Table& t) {
         t.put(16, file({{ref(5), u"f"}}).resident(ntfs::kTypeAttributeList, list).nonResident(first));
         t.put(17, RecordBuilder().base(ref(16)).nonResident(rest));
       },
       10000, 3 * kCluster, nullptr},
      {"an extension record holding the first extent",
       [&](Table& t) {
         t.put(16, file({{ref(5), u"f"}}).resident(ntfs::kTypeAttributeList, list));
         t.put(17, RecordBuilder().base(ref(16)).nonResident(first));
         t.put(18, RecordBuilder().base(ref(16)).nonResident(rest));
       },
       10000, 3 * kCluster, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Table t;
    t.volumeClusters = 16384;  // 64 MiB: every claim fits the volume
    c.put(t);
    Progress p;
    Read r = read(t, {}, {}, &p);
    ASSERT_TRUE(r.snap) << r.snap.error().message();
    const index::Snapshot& s = *r.snap;
    const ID id = testing::find(s, "f");
    ASSERT_NE(id, NoID);
    EXPECT_EQ(s.Nodes[id].Size, c.size);
    EXPECT_EQ(s.Nodes[id].Allocated, c.allocated);
    EXPECT_EQ((s.Nodes[id].Flags & index::FlagIncomplete) != 0, c.issue != nullptr);
    EXPECT_EQ(issueTexts(s), c.issue ? std::vector<std::string>{fmt::format("MFT #16: {}", c.issue)}
                                     : std::vector<std::string>{});
    EXPECT_EQ(p.Errors.load(), c.issue ? 1u : 0u);
  }
}

TEST(MFTRead, TotalsNeverWrapNorExceedTheVolume) {
  Table t(256);
  t.volumeClusters = 1 << 20;  // 4 GiB
  const uint64_t volume = uint64_t{1} << 32;
  // Twenty damaged files that each claim three quarters of the volume, and an
  // extension that takes one past it.
  for (uint64_t n = 16; n < 36; ++n) {
    t.put(n, file({{ref(5), u"f" + std::u16string(1, static_cast<char16_t>(u'a' + n - 16))}}).nonResident(
                 claiming(volume / 4 * 3, (1 << 20) / 4 * 3)));
  }
  t.put(40, file({{ref(5), u"base"}}).nonResident(claiming(volume / 2, (1 << 20) / 2)));
  t.put(41, RecordBuilder().base(ref(40)).nonResident(claiming(volume / 4 * 3, (1 << 20) / 4 * 3)));
  // Sparse files may claim what no volume holds, but a total cannot count past 2^64.
  for (uint64_t n = 50; n < 70; ++n) {
    t.put(n, file({{ref(5), u"s" + std::u16string(1, static_cast<char16_t>(u'a' + n - 50))}}).nonResident(
                 claiming(uint64_t{1} << 62, 1, true)));
  }
  Read r = read(t);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;
  const index::Node& root = s.Nodes[0];
  // Exactly the volume: the claims are cut to what is left and not dropped.
  EXPECT_EQ(root.Allocated, volume);
  // Twenty sparse files of 2^62 bytes make 5 * 2^64. A wrapping sum would come out small; the
  // total must stop at the largest value instead.
  EXPECT_EQ(root.Size, UINT64_MAX);
  uint64_t incomplete = 0;
  for (ID id = 1; id < s.Nodes.size(); ++id) {
    // Fails if any total wrapped on the way up, since a parent would then be smaller than its
    // child.
    EXPECT_LE(s.Nodes[id].Size, root.Size);
    if (s.Nodes[id].Flags & index::FlagIncomplete) ++incomplete;
  }
  EXPECT_GE(incomplete, 20u);
  ASSERT_FALSE(s.Issues.empty());
  EXPECT_EQ(s.Issues.back().Path, kRoot);
  EXPECT_TRUE(s.Issues.back().Message.ends_with("files claim more bytes than the volume holds; their sizes are cut back"))
      << s.Issues.back().Message;
}

TEST(MFTRead, ReadSnapshotsLoadAgainOnceSaved) {
  // Metadata, several names, an extension, unresolved and nameless records,
  // and sparse files claiming more than a total counts.
  Table t(128);
  t.put(16, folder(ref(5), u"docs"));
  t.put(17, file({{ref(16), u"one", POSIX}, {ref(5), u"two", POSIX}}, 30));
  t.put(18, file({{ref(5), u"offline"}}, 1, 0x1000));
  t.put(19, file({{ref(16, 9), u"stale"}}, 1));
  t.put(20, folder(ref(5), u"DOSONLY", DOS));
  t.put(40, file({{ref(16), u"base"}}).nonResident(claiming(1 << 20, 256)));
  t.put(41, RecordBuilder().base(ref(40)).nonResident(claiming(1 << 20, 256)));
  for (uint64_t n = 50; n < 60; ++n) {
    t.put(n, file({{ref(16), u"s" + std::u16string(1, static_cast<char16_t>(u'a' + n - 50))}}).nonResident(
                 claiming(uint64_t{1} << 62, 1, true)));
  }
  Read r = read(t);
  ASSERT_TRUE(r.snap) << r.snap.error().message();
  const index::Snapshot& s = *r.snap;
  // These three checks make sure the snapshot holds the hard cases before it is saved: a total at
  // its limit, unresolved rows and a removed row.
  ASSERT_EQ(s.Nodes[0].Size, UINT64_MAX);
  ASSERT_GT(s.Unresolved, 0u);
  ASSERT_TRUE(s.hasRemoved());  // the folder with only a DOS name
  testing::TempTree out;
  ASSERT_TRUE(s.Save({}, out.at("mft.ostrel")));
  base::Result<index::Snapshot> back = index::LoadSnapshot({}, out.at("mft.ostrel"));
  ASSERT_TRUE(back) << back.error().message();
  // The loaded rows are compared with the compacted snapshot, not with s, whose array still has
  // the removed folder in it.
  const index::Snapshot written = s.Compact();
  ASSERT_EQ(back->Nodes.size(), written.Nodes.size());
  for (size_t i = 0; i < written.Nodes.size(); ++i) {
    EXPECT_EQ(back->Nodes[i].Size, written.Nodes[i].Size) << i;
    EXPECT_EQ(back->Nodes[i].Allocated, written.Nodes[i].Allocated) << i;
  }
  bool metadata = false;
  for (ID id = 1; id < back->Nodes.size(); ++id) metadata |= back->IsMetadata(id);
  EXPECT_TRUE(metadata);
}

// Fails the reads that start at one volume offset.
class FailingVolume : public MemoryVolume {
 public:
  FailingVolume(size_t size, int64_t failAt) : MemoryVolume(size), failAt_(failAt) {}
  base::Status readAt(ntfs::MutableBytes buf, int64_t offset) override {
    if (offset == failAt_) return base::fail(base::Error::os(EIO));
    return MemoryVolume::readAt(buf, offset);
  }

 private:
  int64_t failAt_;
};

// Each case must return an error instead of a partial snapshot, and the message tells the causes
// apart.
TEST(MFTRead, Failures) {
  struct Case {
    const char* desc;
    uint64_t records;
    std::function<void(Table&)> setup;
    std::string want;
    int readers;
    int64_t failAt = -1;  // a read failing at this offset
  };
  const int64_t table = kStart * kCluster;
  const Case cases[] = {
      {"root record torn",
       64,
       [](Table& t) {
         Buf r = folder(ref(5), u".").protectedRecord();
         // The last two bytes of each 512-byte sector hold the record's update sequence number.
         // Changing byte 1022 breaks the match in the second sector, as a half-finished write
         // would.
         r[1022] ^= 0xFF;
         t.raw(5, r);
       },
       "NTFS root record missing", 1},
      {"root record not in use",
       64,
       [](Table& t) { t.put(5, folder(ref(5), u".").flags(0x0002)); },
       "NTFS root record missing", 1},
      {"every record free: nothing is read", 64, [](Table& t) { t.freeAll(); }, "NTFS root record missing", 1},
      {"two folders naming each other",
       64,
       [](Table& t) {
         // Both parents exist and are folders, so each reference resolves on its own; only
         // following the chain shows that it never reaches the root.
         t.put(16, folder(ref(17), u"a"));
         t.put(17, folder(ref(16), u"b"));
       },
       "MFT parent cycle; using directory scan", 1},
      {"a cycle below a folder",
       64,
       [](Table& t) {
         t.put(16, folder(ref(5), u"top"));
         // The file is outside the loop of 18, 19 and 20 but leads into it, and record 16 shows
         // that one healthy branch does not save the read.
         t.put(17, file({{ref(18), u"f"}}));
         t.put(18, folder(ref(19), u"x"));
         t.put(19, folder(ref(20), u"y"));
         t.put(20, folder(ref(18), u"z"));
       },
       "MFT parent cycle; using directory scan", 1},
      {"second piece fails to read, the third is fine",
       6000,
       [](Table& t) {
         // Pieces hold 2048 records, so 3000 lies in the second and 5000 in the third. The read
         // fails at byte 16384 + 2048 * 1024 = 2113536, where the second piece starts, and the
         // good third piece must not hide the error.
         t.put(3000, file({{ref(5), u"in the second piece"}}));
         t.put(5000, file({{ref(5), u"in the third piece"}}));
       },
       "Input/output error", 1, table + 2048 * kRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Table t(c.records);
    c.setup(t);
    MFTSettings settings;
    std::shared_ptr<MemoryVolume> mem;
    // For the other cases mem stays null and reader() makes an ordinary volume.
    if (c.failAt >= 0) mem = std::make_shared<FailingVolume>(t.volumeBytes(), c.failAt);
    Progress p;
    ntfs::VolumeReader v = t.reader(mem);
    int readers = 0;
    settings.openReader = [&](const ntfs::VolumeReader& vr) {
      ++readers;
      return vr.reader();
    };
    auto s = readMFT({}, kRoot, p, v, settings);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_EQ(readers, c.readers);
  }
}

TEST(MFTRead, MappingErrorsAreWrapped) {
  Table t;
  ntfs::VolumeReader v = t.reader();
  // The length now asks for 69632 bytes while the runs cover 16 clusters, 65536 bytes. The
  // expected message carries the "MFT mapping: " prefix in front of the cause.
  v.length += kCluster;  // the runs end a cluster short
  Progress p;
  auto s = readMFT({}, kRoot, p, v);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "MFT mapping: MFT continuation mapping incomplete");
}

TEST(MFTRead, ReaderCounts) {
  struct Case {
    uint64_t records;
    int processors;
    int readers;
  };
  // 2,048 records fill one piece. One reader however many pieces and
  // processors: the table is read as one sequence.
  const Case cases[] = {{64, 8, 1}, {2048, 8, 1}, {2052, 8, 1}, {8000, 8, 1}, {8000, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    base::setProcessorsForTesting(c.processors);
    Table t(c.records);
    std::set<uint64_t> used = {c.records - 1};  // the last piece holds one at least
    // A set, because this loop may hit the last record too, and the expected file count must take
    // it once.
    for (uint64_t n = 16; n < c.records; n += 97) used.insert(n);
    for (uint64_t n : used) t.put(n, file({{ref(5), u"f"}}));
    // One more for $MFT. The files all share the name "f" in the root; duplicates get placeholder
    // names but still count as files.
    const uint32_t files = 1 + static_cast<uint32_t>(used.size());
    Read r = read(t);
    // The override is global, so it is taken back before the first ASSERT, which could leave the
    // test early.
    base::setProcessorsForTesting(0);
    ASSERT_TRUE(r.snap) << r.snap.error().message();
    EXPECT_EQ(r.readers, c.readers);
    EXPECT_EQ(r.snap->Nodes[0].Files, files);
  }
}

// A mixed table read with both forms of the record lookup.
TEST(MFTRead, DenseListAndMapGiveTheSameSnapshot) {
  Table t(6000);
  // The fixed seed gives the same table on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (uint64_t n = 16; n < 6000; ++n) {
    if (rng() % 4 == 0) continue;
    // A third of the parents are the root; the rest are records from 16 up to n itself, never a
    // later one, so no loop of several folders can arise and fail the read. The sequence is 2 in
    // one case of forty, when rng() % 40 is 39, which gives stale references.
    const uint64_t parent = rng() % 3 == 0 ? ref(5) : ref(16 + rng() % (n - 15), 1 + rng() % 40 / 39);
    const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26));
    if (rng() % 5 == 0) {
      t.put(n, folder(parent, name));
    } else {
      t.put(n, file({{parent, name}}, rng() % 100000));
    }
  }
  Read dense = read(t);
  MFTSettings mapped;
  // No table is within a limit of 0, so this read takes the map form of the lookup.
  mapped.denseLimit = 0;
  Read map = read(t, mapped);
  ASSERT_TRUE(dense.snap && map.snap);
  const index::Snapshot& a = *dense.snap;
  const index::Snapshot& b = *map.snap;
  EXPECT_GT(a.Unresolved, 0u);
  EXPECT_EQ(a.Unresolved, b.Unresolved);
  ASSERT_EQ(a.Nodes.size(), b.Nodes.size());
  // A comparison of raw bytes covers every field of Node at once, but needs any padding in it to
  // be the same in both.
  EXPECT_EQ(std::memcmp(a.Nodes.data(), b.Nodes.data(), a.Nodes.size() * sizeof(index::Node)), 0);
  EXPECT_EQ(a.Names.view(), b.Names.view());
  EXPECT_EQ(a.Issues.size(), b.Issues.size());
}

// Holds back the read of the first piece, so that the pieces after it are
// parsed first and wait for their turn.
class FirstPieceLate : public MemoryVolume {
 public:
  using MemoryVolume::MemoryVolume;
  base::Status readAt(ntfs::MutableBytes buf, int64_t offset) override {
    // Record 0 is also read by itself at this offset for the mapping. The length check lets that
    // read through without the delay, so only the piece is late.
    if (offset == kStart * kCluster && buf.size() > kRecord) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return MemoryVolume::readAt(buf, offset);
  }
};

TEST(MFTReadParallel, AnyNumberOfParsersGivesTheSameSnapshot) {
  Table t(24000);  // twelve pieces
  std::mt19937 rng(11);
  for (uint64_t n = 16; n < t.records(); ++n) {
    if (rng() % 3 == 0) continue;
    const uint64_t parent = rng() % 4 == 0 ? ref(5) : ref(16 + rng() % (n - 15), 1 + rng() % 40 / 39);
    const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + rng() % 26));
    if (rng() % 50 == 0) {
      Buf r = file({{parent, name}}).protectedRecord();
      r[1022] ^= 0xFF;  // a torn record: an issue, in table order
      // The slot stays marked used, so the torn record is read and reported, not passed over as
      // free.
      t.raw(n, r);
    } else if (rng() % 6 == 0) {
      t.put(n, folder(parent, name));
    } else {
      // A second name in the root gives every such file a hard link, and adds further clashes of
      // names to settle in a fixed order.
      t.put(n, file({{parent, name}, {ref(5), name + u"2"}}, rng() % 100000));
    }
  }
  std::optional<index::Snapshot> first;
  for (int processors : {1, 3, 8}) {  // one, two and four parsers
    SCOPED_TRACE(processors);
    base::setProcessorsForTesting(processors);
    Progress p;
    // A new volume for each round, of the full size the image needs, as reader() writes the table
    // into it.
    ntfs::VolumeReader v = t.reader(std::make_shared<FirstPieceLate>(t.volumeBytes()));
    auto s = readMFT({}, kRoot, p, v);
    base::setProcessorsForTesting(0);
    ASSERT_TRUE(s) << s.error().message();
    if (!first) {
      // Without these the comparisons below could pass on a table that has no errors, stale
      // parents or links at all.
      EXPECT_GT(s->Errors, 0u);
      EXPECT_GT(s->Unresolved, 0u);
      EXPECT_GT(s->HardLinks, 0u);
      first = std::move(*s);
      continue;
    }
    const index::Snapshot& a = *first;
    const index::Snapshot& b = *s;
    // An ASSERT, because memcmp below takes its length from the first snapshot and would run past
    // a shorter second one.
    ASSERT_EQ(a.Nodes.size(), b.Nodes.size());
    EXPECT_EQ(std::memcmp(a.Nodes.data(), b.Nodes.data(), a.Nodes.size() * sizeof(index::Node)), 0);
    EXPECT_EQ(a.Names.view(), b.Names.view());
    EXPECT_EQ(issueTexts(a), issueTexts(b));
    EXPECT_EQ(a.Errors, b.Errors);
    EXPECT_EQ(a.HardLinks, b.HardLinks);
    EXPECT_EQ(a.Unresolved, b.Unresolved);
  }
}

// Notes, in order, the ranges asked for ahead and the reads.
class WatchedVolume : public MemoryVolume {
 public:
  using MemoryVolume::MemoryVolume;
  base::Status readAt(ntfs::MutableBytes buf, int64_t offset) override {
    {
      // The lock covers only the note and is released before the read, so reads on several threads
      // still overlap.
      std::lock_guard lock(mu);
      events.push_back({false, offset, static_cast<int64_t>(buf.size())});
    }
    return MemoryVolume::readAt(buf, offset);
  }
  void prefetch(int64_t offset, int64_t length) override {
    std::lock_guard lock(mu);
    events.push_back({true, offset, length});
  }

  struct Event {
    bool prefetch;
    int64_t offset;
    int64_t length;
  };
  // Guards events while a read runs. The test takes no lock for its own accesses, as it touches
  // the list only before readMFT starts and after it returns.
  std::mutex mu;
  std::vector<Event> events;
};

TEST(MFTRead, AsksForEveryPieceBeforeItIsRead) {
  Table t(2048 * 20);  // twenty pieces
  // Steps of 1000 put at least one used record into every piece of 2048, so no piece is wholly
  // free.
  for (uint64_t n = 16; n < t.records(); n += 1000) t.put(n, file({{ref(5), u"f"}}));
  auto mem = std::make_shared<WatchedVolume>(t.volumeBytes());
  ntfs::VolumeReader v = t.reader(mem);
  auto pieces = v.mftPieces(*v.mftRuns());
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 20u);
  // Working out the pieces above has read from the volume itself; those events must not count as
  // part of the run under test.
  mem->events.clear();
  Progress p;
  ASSERT_TRUE(readMFT({}, kRoot, p, v));
  // Both map a volume offset to the position of its event in the list, so comparing two values
  // tells which came first.
  std::map<int64_t, size_t> asked, read;
  for (size_t i = 0; i < mem->events.size(); ++i) {
    const WatchedVolume::Event& e = mem->events[i];
    if (e.prefetch) {
      EXPECT_TRUE(asked.emplace(e.offset, i).second) << "asked twice for " << e.offset;
    } else if (e.length > kRecord) {  // a piece, not a record the mapping reads
      // Other long reads, such as one of the bitmap, may land here too. They do no harm, as the
      // checks below look up piece offsets only.
      read.emplace(e.offset, i);
    }
  }
  EXPECT_EQ(asked.size(), pieces->size());
  for (const ntfs::MftPiece& piece : *pieces) {
    SCOPED_TRACE(piece.seq);
    ASSERT_TRUE(asked.count(piece.physical) && read.count(piece.physical));
    EXPECT_LT(asked.at(piece.physical), read.at(piece.physical));
  }
  // Only a few pieces ahead of the readers, never the whole table at once:
  // a reader asks for the pieces ahead of the one it takes.
  const size_t window = mftPrefetchPieces + ntfs::mftMaxReaders;
  for (const ntfs::MftPiece& piece : *pieces) {
    size_t before = 0;
    // Counts the requests noted before this piece was read. The bound grows with the piece's place
    // in the sequence, so asking for all twenty at the start would break it for the early pieces.
    for (const auto& [offset, at] : asked) before += at < read.at(piece.physical);
    EXPECT_LE(before, static_cast<size_t>(piece.seq) + window) << piece.seq;
  }
}

// Cancels the read from inside a reader, while the merge waits for that piece.
class CancellingFile : public ntfs::VolumeFile {
 public:
  CancellingFile(std::shared_ptr<ntfs::VolumeFile> inner, const base::CancelSource& source)
      : inner_(std::move(inner)), source_(source) {}
  base::Status readAt(ntfs::MutableBytes buf, int64_t offset) override {
    // Cancels first and then reads normally, so the piece itself arrives intact and the failure
    // can come only from the cancellation.
    source_.cancel(base::Error("stopped by the test"));
    return inner_->readAt(buf, offset);
  }

 private:
  std::shared_ptr<ntfs::VolumeFile> inner_;
  const base::CancelSource& source_;
};

TEST(MFTReadConcurrent, CancellingWhileTheMergeWaits) {
  Table t(8000);
  for (uint64_t n = 16; n < 8000; n += 3) t.put(n, file({{ref(5), u"f"}}));
  const size_t threads = testing::threadCount();
  // The moment of the cancellation relative to the other threads varies, so one round would see
  // only one of the possible orders.
  for (int round = 0; round < 20; ++round) {
    base::CancelSource source;
    // Weak pointers do not keep the files alive, so after the read they show whether every reader
    // was let go.
    std::vector<std::weak_ptr<ntfs::VolumeFile>> opened;
    MFTSettings settings;
    settings.openReader = [&](const ntfs::VolumeReader& v) -> base::Result<std::shared_ptr<ntfs::VolumeFile>> {
      auto f = std::make_shared<CancellingFile>(v.f, source);
      opened.push_back(f);
      return f;
    };
    Progress p;
    Read r = read(t, settings, source.handle(), &p);
    ASSERT_FALSE(r.snap);
    EXPECT_EQ(r.snap.error().message(), "stopped by the test");
    // The count from before the first round must return each time; a thread left behind by any
    // round shows here.
    EXPECT_EQ(testing::threadCountSettled(threads), threads);
    ASSERT_EQ(opened.size(), static_cast<size_t>(ntfs::mftMaxReaders));
    for (const auto& f : opened) EXPECT_TRUE(f.expired());
  }
}

TEST(MFTReadConcurrent, AFailedReaderOpenStopsEveryTask) {
  Table t(8000);
  // One used record in each of the second, third and fourth pieces; the first has records 0 and 5.
  // Every piece thus has something to read when the open fails.
  for (uint64_t n : {3000, 5000, 7000}) t.put(n, file({{ref(5), u"f"}}));
  const size_t threads = testing::threadCount();
  int calls = 0;
  MFTSettings settings;
  settings.openReader = [&](const ntfs::VolumeReader& v) -> base::Result<std::shared_ptr<ntfs::VolumeFile>> {
    // The last reader's: the parsers and every earlier reader are running.
    if (++calls == ntfs::mftMaxReaders) return base::fail("no reader handle");
    return v.reader();
  };
  Read r = read(t, settings);
  ASSERT_FALSE(r.snap);
  // The caller gets the opener's own error, not a cancellation that stopping the other tasks might
  // have raised.
  EXPECT_EQ(r.snap.error().message(), "no reader handle");
  EXPECT_EQ(testing::threadCountSettled(threads), threads);
}

}  // namespace
}  // namespace ostrel::scan
