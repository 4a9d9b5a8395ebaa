#include "ntfs/volume.h"

#include <functional>
#include <numeric>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builder.h"

namespace ostrel::ntfs {
namespace {

using testing::Buf;
using testing::encodeRuns;
using testing::listEntry;
using testing::MemoryVolume;
using testing::NonResident;
using testing::put16;
using testing::put32;
using testing::put64;
using testing::RecordBuilder;
using testing::recordReply;
using testing::volumeInformation;

template <typename T>
std::string outcome(const base::Result<T>& r) {
  return r ? "" : r.error().message();
}

// A volume-data reply with the given geometry and, when the reply is long
// enough, version.
Buf reply(std::uint32_t sector, std::uint32_t cluster, std::uint32_t record, std::int64_t length,
          std::int64_t start, size_t size = 128, std::uint16_t major = 3, std::uint16_t minor = 1,
          std::int64_t clusters = std::int64_t{1} << 40) {
  Buf r(size, 0);
  auto put = [&](size_t off, auto v) {
    if (off + sizeof v <= r.size()) detail::store(MutableBytes(r), off, v);
  };
  put(16, clusters);
  put(40, sector);
  put(44, cluster);
  put(48, record);
  put(56, length);
  put(64, start);
  put(100, major);
  put(102, minor);
  return r;
}

TEST(VolumeData, Checks) {
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* desc;
    Buf reply;
    std::string want;
  };
  const Case cases[] = {
      {"common geometry", reply(512, 4096, 1024, 1 << 20, 4), ""},
      {"4K sectors", reply(4096, 4096, 4096, 1 << 20, 4), ""},
      {"version 3.0", reply(512, 4096, 1024, 1 << 20, 4, 128, 3, 0), ""},
      {"version 3.2", reply(512, 4096, 1024, 1 << 20, 4, 128, 3, 2), "unsupported NTFS version"},
      {"version 2.1", reply(512, 4096, 1024, 1 << 20, 4, 128, 2, 1), "unsupported NTFS version"},
      {"96 bytes: no version test", reply(512, 4096, 1024, 1 << 20, 4, 96, 9, 9), ""},
      {"103 bytes: no version test", reply(512, 4096, 1024, 1 << 20, 4, 103, 9, 9), ""},
      {"104 bytes: version tested", reply(512, 4096, 1024, 1 << 20, 4, 104, 3, 2), "unsupported NTFS version"},
      {"95 bytes", reply(512, 4096, 1024, 1 << 20, 4, 95), "short NTFS volume response"},
      {"cluster of 2 MiB", reply(512, 2097152, 1024, 1 << 20, 4), ""},
      {"cluster of 4 MiB", reply(512, 4194304, 1024, 1 << 20, 4), "unsupported NTFS geometry"},
      {"sector 128", reply(128, 4096, 1024, 1 << 20, 4), "unsupported NTFS geometry"},
      {"sector 128 KiB", reply(131072, 131072, 65536, 1 << 20, 4), "unsupported NTFS geometry"},
      {"cluster below sector", reply(4096, 2048, 4096, 1 << 20, 4), "unsupported NTFS geometry"},
      {"record 256", reply(256, 4096, 256, 1 << 20, 4), "unsupported NTFS geometry"},
      {"record 128 KiB", reply(512, 4096, 131072, 1 << 20, 4), "unsupported NTFS geometry"},
      {"record not a multiple of the sector", reply(4096, 4096, 1024, 1 << 20, 4), "unsupported NTFS geometry"},
      {"length 0", reply(512, 4096, 1024, 0, 4), "unsupported NTFS geometry"},
      {"start 0", reply(512, 4096, 1024, 1 << 20, 0), "unsupported NTFS geometry"},
      {"start at the limit", reply(512, 4096, 1024, 1 << 20, kMax / 4096), ""},
      {"start past the limit", reply(512, 4096, 1024, 1 << 20, kMax / 4096 + 1), "unsupported NTFS geometry"},
      {"no clusters on the volume", reply(512, 4096, 1024, 1 << 20, 4, 128, 3, 1, 0), "unsupported NTFS geometry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(outcome(parseVolumeData(Bytes(c.reply))), c.want);
  }
  auto g = parseVolumeData(Bytes(reply(512, 4096, 1024, 123456, 77)));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sector, 512);
  EXPECT_EQ(g->cluster, 4096);
  EXPECT_EQ(g->record, 1024);
  EXPECT_EQ(g->length, 123456);
  EXPECT_EQ(g->start, 77);
}

// A small volume in memory: a boot sector and a table of 16 records at
// cluster `mftLcn`, record 0 mapping them and record 3 carrying the version.
struct Image {
  std::uint16_t bps = 512;
  std::uint8_t spcField = 8;
  std::int8_t cprField = -10;
  std::int64_t cluster = 4096;
  std::int64_t record = 1024;
  std::int64_t mftLcn = 4;
  std::uint8_t major = 3;
  std::uint8_t minor = 1;
  size_t size = 4 << 20;

  std::shared_ptr<MemoryVolume> make() const {
    auto v = std::make_shared<MemoryVolume>(size);
    Buf boot(512, 0);
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    put16(boot, 11, bps);
    boot[13] = spcField;
    put64(boot, 40, bps != 0 ? size / bps : 0);
    put64(boot, 48, static_cast<std::uint64_t>(mftLcn));
    boot[64] = static_cast<std::uint8_t>(cprField);
    v->write(0, boot);

    const std::int64_t clusters = (16 * record + cluster - 1) / cluster;
    NonResident data{.lastVCN = clusters - 1,
                     .allocated = static_cast<std::uint64_t>(clusters * cluster),
                     .dataSize = static_cast<std::uint64_t>(16 * record),
                     .initialized = static_cast<std::uint64_t>(16 * record),
                     .runList = encodeRuns({{0, mftLcn, clusters}})};
    const size_t at = static_cast<size_t>(mftLcn * cluster);
    v->write(at, RecordBuilder(record).nonResident(data).protectedRecord());
    v->write(at + 3 * record,
             RecordBuilder(record).resident(kTypeVolumeInformation, volumeInformation(major, minor)).protectedRecord());
    return v;
  }
};

TEST(ComputeVolumeData, GeometryFromTheBootSector) {
  struct Case {
    const char* desc;
    Image image;
    std::int64_t sector, cluster, record;
  };
  const Case cases[] = {
      {"common", Image{}, 512, 4096, 1024},
      {"sectors per cluster as 2^8", Image{.spcField = 0xF8, .cluster = 131072}, 512, 131072, 1024},
      {"4K sectors, one cluster per record",
       Image{.bps = 4096, .spcField = 1, .cprField = 1, .record = 4096}, 4096, 4096, 4096},
      {"two clusters per record", Image{.spcField = 1, .cprField = 2, .cluster = 512}, 512, 512, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    auto v = openVolumeFile(c.image.make(), "");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->sector, c.sector);
    EXPECT_EQ(v->cluster, c.cluster);
    EXPECT_EQ(v->record, c.record);
    EXPECT_EQ(v->start, c.image.mftLcn);
    EXPECT_EQ(v->length, 16 * c.record);
  }
}

TEST(ComputeVolumeData, Refusals) {
  struct Case {
    const char* desc;
    Image image;
    std::function<void(MemoryVolume&)> damage;
    std::string want;
  };
  const Case cases[] = {
      {"version 3.0", Image{.minor = 0}, nullptr, ""},
      {"version 3.2", Image{.minor = 2}, nullptr, "unsupported NTFS version"},
      {"not NTFS", Image{}, [](MemoryVolume& v) { v.bytes[3] = 'X'; }, "NTFS metadata: no NTFS boot sector"},
      {"sector size 0", Image{.bps = 0}, nullptr, "unsupported NTFS geometry"},
      {"cluster of 4 MiB", Image{.spcField = 0xF3, .cluster = 4 << 20, .size = 24 << 20}, nullptr,
       "unsupported NTFS geometry"},
      {"record size exponent too large", Image{.cprField = -40}, nullptr, "unsupported NTFS geometry"},
      {"table start 0", Image{}, [](MemoryVolume& v) { put64(v.bytes, 48, 0); }, "unsupported NTFS geometry"},
      {"record 0 torn", Image{}, [](MemoryVolume& v) { v.bytes[4 * 4096 + 510] ^= 1; },
       "NTFS metadata: invalid NTFS record: torn sector"},
      {"record 3 without version", Image{},
       [](MemoryVolume& v) { v.write(4 * 4096 + 3 * 1024, RecordBuilder().protectedRecord()); },
       "NTFS metadata: invalid NTFS record"},
      {"volume ends inside the table", Image{.size = 16384 + 2048}, nullptr,
       "NTFS metadata: read beyond the memory volume"},
      {"boot sector claims more sectors than the device holds", Image{},
       [](MemoryVolume& v) { put64(v.bytes, 40, std::uint64_t{1} << 40); },
       "NTFS metadata: read beyond the memory volume"},
      {"no sector count", Image{}, [](MemoryVolume& v) { put64(v.bytes, 40, 0); }, "unsupported NTFS geometry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    auto v = c.image.make();
    if (c.damage) c.damage(*v);
    EXPECT_EQ(outcome(openVolumeFile(v, "")), c.want);
  }
}

// A damaged record 0 can claim a table far larger than the volume; cutting it
// into pieces would then take memory and time without bound.
TEST(MftRuns, TableLargerThanTheVolume) {
  const Image image;
  auto mem = image.make();
  const std::int64_t clusters = std::int64_t{1} << 30;  // 4 TiB of table on a 4 MiB volume
  const auto bytes = static_cast<std::uint64_t>(clusters * image.cluster);
  const NonResident data{.lastVCN = clusters - 1, .allocated = bytes, .dataSize = bytes, .initialized = bytes,
                         .runList = encodeRuns({{0, image.mftLcn, clusters}})};
  mem->write(static_cast<size_t>(image.mftLcn * image.cluster), RecordBuilder().nonResident(data).protectedRecord());
  auto v = openVolumeFile(mem, "");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(outcome(v->mftRuns()), "incomplete or sparse MFT run mapping");

  // Runs that each fit the volume but map it several times over.
  const std::int64_t volume = static_cast<std::int64_t>(image.size) / image.cluster;
  const auto twice = static_cast<std::uint64_t>(2 * volume * image.cluster);
  const NonResident doubled{.lastVCN = 2 * volume - 1, .allocated = twice, .dataSize = twice, .initialized = twice,
                            .runList = encodeRuns({{0, image.mftLcn, volume - image.mftLcn},
                                                   {volume - image.mftLcn, image.mftLcn, volume - image.mftLcn},
                                                   {2 * (volume - image.mftLcn), 1, 2 * image.mftLcn}})};
  mem->write(static_cast<size_t>(image.mftLcn * image.cluster), RecordBuilder().nonResident(doubled).protectedRecord());
  v = openVolumeFile(mem, "");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(outcome(v->mftRuns()), "incomplete or sparse MFT run mapping");
}

VolumeReader geometry(std::int64_t sector, std::int64_t cluster, std::int64_t record, std::int64_t length) {
  VolumeReader v;
  v.sector = sector;
  v.cluster = cluster;
  v.record = record;
  v.length = length;
  v.start = 4;
  return v;
}

TEST(ChunkBytes, WholeRecordsWithinTwoMiB) {
  struct Case {
    std::int64_t record;
    std::int64_t want;
  };
  for (const Case& c : {Case{1024, 2097152}, Case{4096, 2097152}, Case{65536, 2097152}, Case{1536, 2096640},
                        Case{3072, 2095104}}) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(geometry(512, 4096, c.record, 1).chunkBytes(), c.want);
  }
}

std::vector<std::uint64_t> firsts(const std::vector<MftPiece>& pieces) {
  std::vector<std::uint64_t> out;
  for (const MftPiece& p : pieces) out.push_back(p.first);
  return out;
}

TEST(MftPieces, TenThousandRecordsInOneRun) {
  VolumeReader v = geometry(512, 4096, 1024, 10000 * 1024);
  const std::vector<ntfs::Run> runs = {{0, 100, 2500}};
  auto pieces = v.mftPieces(runs);
  ASSERT_TRUE(pieces);
  const std::int64_t at = 100 * 4096;
  EXPECT_THAT(*pieces, ::testing::ElementsAre(MftPiece{0, at, 2048 * 1024, 0},
                                              MftPiece{1, at + 2048 * 1024, 2048 * 1024, 2048},
                                              MftPiece{2, at + 4096 * 1024, 2048 * 1024, 4096},
                                              MftPiece{3, at + 6144 * 1024, 2048 * 1024, 6144},
                                              MftPiece{4, at + 8192 * 1024, 1808 * 1024, 8192}));

  // Records 2,048 to 4,095 free: that piece is left out and seq stays contiguous.
  v.bitmap = std::vector<std::uint8_t>(1250, 0xFF);
  std::fill(v.bitmap->begin() + 256, v.bitmap->begin() + 512, 0);
  pieces = v.mftPieces(runs);
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 4u);
  EXPECT_EQ(firsts(*pieces), (std::vector<std::uint64_t>{0, 4096, 6144, 8192}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*pieces)[i].seq, i);
  EXPECT_EQ((*pieces)[1].physical, at + 4096 * 1024);

  // One record in use keeps its piece.
  (*v.bitmap)[300] = 0x10;
  EXPECT_EQ(v.mftPieces(runs)->size(), 5u);
}

TEST(MftPieces, BitmapShorterThanTheTable) {
  VolumeReader v = geometry(512, 4096, 1024, 10000 * 1024);
  v.bitmap = std::vector<std::uint8_t>(256, 0);  // records 0 to 2,047, all free
  auto pieces = v.mftPieces(std::vector<ntfs::Run>{{0, 100, 2500}});
  ASSERT_TRUE(pieces);
  EXPECT_EQ(firsts(*pieces), (std::vector<std::uint64_t>{2048, 4096, 6144, 8192}));

  v.bitmap = std::vector<std::uint8_t>(1250, 0);
  EXPECT_TRUE(v.mftPieces(std::vector<ntfs::Run>{{0, 100, 2500}})->empty());
}

TEST(MftPieces, PiecesNeverSpanRuns) {
  // 2,400 records in the first run, the rest in the second; runs reach past the valid length.
  VolumeReader v = geometry(512, 4096, 1024, 4000 * 1024);
  auto pieces = v.mftPieces(std::vector<ntfs::Run>{{0, 100, 600}, {600, 5000, 900}, {1500, 9000, 10}});
  ASSERT_TRUE(pieces);
  EXPECT_THAT(*pieces, ::testing::ElementsAre(MftPiece{0, 100 * 4096, 2048 * 1024, 0},
                                              MftPiece{1, 100 * 4096 + 2048 * 1024, 352 * 1024, 2048},
                                              MftPiece{2, 5000 * 4096, 1600 * 1024, 2400}));
}

TEST(MftPieces, RecordAcrossARunBoundary) {
  VolumeReader v = geometry(512, 512, 1024, 100 * 1024);
  auto pieces = v.mftPieces(std::vector<ntfs::Run>{{0, 10, 3}, {3, 50, 197}});
  EXPECT_EQ(outcome(pieces), "MFT record crosses unsupported run boundary");
}

TEST(InUse, BitOrderAndMissingBitmap) {
  VolumeReader v = geometry(512, 4096, 1024, 1 << 20);
  EXPECT_TRUE(v.inUse(12345));
  v.bitmap = std::vector<std::uint8_t>{0x05, 0x80};
  const bool want[16] = {true, false, true, false, false, false, false, false,
                         false, false, false, false, false, false, false, true};
  for (std::uint64_t n = 0; n < 16; ++n) EXPECT_EQ(v.inUse(n), want[n]) << n;
  EXPECT_TRUE(v.inUse(16));
  EXPECT_TRUE(v.inUse(~std::uint64_t{0}));
}

// A table in memory laid out for mftRuns: 4,096-byte clusters, 1,024-byte
// records, the first extent of 16 records at LCN 4.
struct Table {
  std::shared_ptr<MemoryVolume> mem = std::make_shared<MemoryVolume>(1 << 20);
  static constexpr std::int64_t kStart = 4;

  VolumeReader reader(std::int64_t length) const {
    VolumeReader v;
    v.f = mem;
    v.sector = 512;
    v.cluster = 4096;
    v.record = 1024;
    v.length = length;
    v.start = kStart;
    return v;
  }
  // Writes record n where the first extent puts it.
  void put(std::uint64_t n, const RecordBuilder& b) const { mem->write(kStart * 4096 + n * 1024, b.protectedRecord()); }
  static NonResident data(std::vector<ntfs::Run> runs) {
    std::int64_t clusters = 0;
    for (const ntfs::Run& r : runs) clusters += r.clusters;
    const auto bytes = static_cast<std::uint64_t>(clusters * 4096);
    return NonResident{.startVCN = runs.front().vcn, .lastVCN = runs.front().vcn + clusters - 1,
                       .allocated = bytes, .dataSize = bytes, .initialized = bytes, .runList = encodeRuns(runs)};
  }
  static Buf list(std::vector<Buf> entries) {
    Buf out;
    for (const Buf& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
  }
};

TEST(MftRuns, RecordZeroAlone) {
  Table t;
  t.put(0, RecordBuilder().nonResident(Table::data({{0, 4, 4}})).resident(kTypeBitmap, Buf{0xFF, 0x0F}));
  VolumeReader v = t.reader(16 * 1024);
  auto runs = v.mftRuns();
  ASSERT_TRUE(runs) << runs.error().message();
  EXPECT_EQ(*runs, (std::vector<ntfs::Run>{{0, 4, 4}}));
  ASSERT_TRUE(v.bitmap);
  EXPECT_EQ(*v.bitmap, (Buf{0xFF, 0x0F}));

  v = t.reader(16 * 1024 + 1);  // a partial cluster counts as a whole one
  EXPECT_EQ(outcome(v.mftRuns()), "MFT continuation mapping incomplete");
}

TEST(MftRuns, FollowsTheAttributeList) {
  Table t;
  // Record 0 maps VCN 0-3; the extension record 12 maps VCN 4-7 and holds the bitmap.
  const Buf entries = Table::list({listEntry(kTypeStandardInformation, 0), listEntry(kTypeData, 0),
                                   listEntry(kTypeData, 12, 0, 4), listEntry(kTypeBitmap, 12),
                                   listEntry(kTypeData, 12, 3)});
  t.put(0, RecordBuilder().resident(kTypeAttributeList, entries).nonResident(Table::data({{0, 4, 4}})));
  t.put(12, RecordBuilder()
                .base(std::uint64_t{1} << 48)
                .nonResident(Table::data({{4, 40, 2}, {6, 60, 2}}))
                .resident(kTypeBitmap, Buf{0xFF, 0xFF, 0xFF, 0x01}));
  VolumeReader v = t.reader(32 * 1024);
  auto runs = v.mftRuns();
  ASSERT_TRUE(runs) << runs.error().message();
  EXPECT_EQ(*runs, (std::vector<ntfs::Run>{{0, 4, 4}, {4, 40, 2}, {6, 60, 2}}));
  ASSERT_TRUE(v.bitmap);
  EXPECT_EQ(v.bitmap->size(), 4u);
}

TEST(MftRuns, NonResidentListAndBitmap) {
  Table t;
  const Buf entries = Table::list({listEntry(kTypeData, 0), listEntry(kTypeData, 13, 0, 4)});
  t.mem->write(30 * 4096, entries);
  t.mem->write(31 * 4096, Buf{0x3F, 0x00, 0x80});
  NonResident list{.type = kTypeAttributeList, .lastVCN = 0, .allocated = 4096, .dataSize = entries.size(),
                   .initialized = entries.size(), .runList = encodeRuns({{0, 30, 1}})};
  NonResident bitmap{.type = kTypeBitmap, .lastVCN = 0, .allocated = 4096, .dataSize = 3, .initialized = 3,
                     .runList = encodeRuns({{0, 31, 1}})};
  t.put(0, RecordBuilder().nonResident(list).nonResident(Table::data({{0, 4, 4}})).nonResident(bitmap));
  t.put(13, RecordBuilder().nonResident(Table::data({{4, 50, 1}})));
  VolumeReader v = t.reader(20 * 1024);
  auto runs = v.mftRuns();
  ASSERT_TRUE(runs) << runs.error().message();
  EXPECT_EQ(*runs, (std::vector<ntfs::Run>{{0, 4, 4}, {4, 50, 1}}));
  EXPECT_EQ(v.bitmap, (Buf{0x3F, 0x00, 0x80}));
}

TEST(MftRuns, ExtensionOutsideTheKnownRuns) {
  // Record 20 lies beyond the first extent; only the record query could supply it.
  auto setup = [](Table& t, std::uint32_t type) {
    const Buf entries = Table::list({listEntry(kTypeData, 0), listEntry(type, 20)});
    t.put(0, RecordBuilder().resident(kTypeAttributeList, entries).nonResident(Table::data({{0, 4, 5}})));
  };
  {
    Table t;
    setup(t, kTypeData);
    VolumeReader v = t.reader(20 * 1024);
    EXPECT_EQ(outcome(v.mftRuns()), "NTFS file record query unavailable on this system");
  }
  {
    Table t;
    setup(t, kTypeBitmap);  // an unreachable bitmap is stepped over
    VolumeReader v = t.reader(20 * 1024);
    ASSERT_TRUE(v.mftRuns());
    EXPECT_FALSE(v.bitmap);
  }
  {
    Table t;
    setup(t, kTypeData);
    t.mem->queryable[20] =
        recordReply(0x0003000000000014, RecordBuilder().nonResident(Table::data({{5, 70, 3}})).protectedRecord());
    VolumeReader v = t.reader(32 * 1024);
    auto runs = v.mftRuns();
    ASSERT_TRUE(runs) << runs.error().message();
    EXPECT_EQ(*runs, (std::vector<ntfs::Run>{{0, 4, 5}, {5, 70, 3}}));
  }
}

TEST(MftRuns, BrokenMappings) {
  struct Case {
    const char* desc;
    std::vector<ntfs::Run> base;
    std::vector<ntfs::Run> extension;
    std::int64_t length;
    std::string want;
  };
  const Case cases[] = {
      {"overlap", {{0, 4, 4}}, {{3, 40, 4}}, 28 * 1024, "incomplete or sparse MFT run mapping"},
      {"gap", {{0, 4, 4}}, {{5, 40, 3}}, 32 * 1024, "incomplete or sparse MFT run mapping"},
      {"sparse run", {{0, 4, 4}}, {{4, -1, 2}, {6, 40, 2}}, 32 * 1024, "incomplete or sparse MFT run mapping"},
      {"short of the valid length", {{0, 4, 4}}, {{4, 40, 2}}, 32 * 1024, "MFT continuation mapping incomplete"},
      {"exactly the valid length", {{0, 4, 4}}, {{4, 40, 4}}, 32 * 1024, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Table t;
    const Buf entries = Table::list({listEntry(kTypeData, 0), listEntry(kTypeData, 9)});
    t.put(0, RecordBuilder().resident(kTypeAttributeList, entries).nonResident(Table::data(c.base)));
    t.put(9, RecordBuilder().nonResident(Table::data(c.extension)));
    VolumeReader v = t.reader(c.length);
    EXPECT_EQ(outcome(v.mftRuns()), c.want);
  }
}

TEST(MftRuns, DamagedStructures) {
  struct Case {
    const char* desc;
    std::function<void(Table&)> setup;
    std::string want;
  };
  const Case cases[] = {
      {"record 0 torn",
       [](Table& t) {
         t.put(0, RecordBuilder().nonResident(Table::data({{0, 4, 4}})));
         t.mem->bytes[4 * 4096 + 1022] ^= 1;
       },
       "invalid NTFS record: torn sector"},
      {"list entry shorter than 26 bytes",
       [](Table& t) {
         Buf e = listEntry(kTypeData, 0);
         put16(e, 4, 24);
         t.put(0, RecordBuilder().resident(kTypeAttributeList, e).nonResident(Table::data({{0, 4, 4}})));
       },
       "invalid NTFS record"},
      {"list entry past the list",
       [](Table& t) {
         Buf e = listEntry(kTypeData, 0);
         put16(e, 4, 40);
         t.put(0, RecordBuilder().resident(kTypeAttributeList, e).nonResident(Table::data({{0, 4, 4}})));
       },
       "invalid NTFS record"},
      {"trailing bytes after the last entry",
       [](Table& t) {
         Buf e = listEntry(kTypeData, 0);
         e.resize(40, 0);
         t.put(0, RecordBuilder().resident(kTypeAttributeList, e).nonResident(Table::data({{0, 4, 4}})));
       },
       "invalid NTFS record"},
      {"oversized list",
       [](Table& t) {
         NonResident list{.type = kTypeAttributeList, .lastVCN = 0, .allocated = 4096, .dataSize = (16 << 20) + 1,
                          .runList = encodeRuns({{0, 30, 1}})};
         t.put(0, RecordBuilder().nonResident(list).nonResident(Table::data({{0, 4, 4}})));
       },
       "oversized NTFS attribute list"},
      {"extension record torn",
       [](Table& t) {
         const Buf entries = Table::list({listEntry(kTypeData, 0), listEntry(kTypeData, 9)});
         t.put(0, RecordBuilder().resident(kTypeAttributeList, entries).nonResident(Table::data({{0, 4, 4}})));
         t.put(9, RecordBuilder().nonResident(Table::data({{4, 40, 4}})));
         t.mem->bytes[4 * 4096 + 9 * 1024 + 510] ^= 1;
       },
       // The record query is asked next; its error is the one returned.
       "NTFS file record query unavailable on this system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Table t;
    c.setup(t);
    VolumeReader v = t.reader(16 * 1024);
    auto runs = v.mftRuns();
    ASSERT_EQ(outcome(runs), c.want);
    if (c.want.starts_with("invalid")) {
      EXPECT_TRUE(runs.error().is(ErrInvalidRecord()));
    }
  }
}

TEST(ReadBitmap, OnlyACompleteReadableBitmap) {
  Table t;
  t.mem->write(31 * 4096, Buf(4096, 0x5A));
  VolumeReader v = t.reader(16 * 1024);
  auto read = [&](const RecordBuilder& b) {
    const Buf r = b.build();
    std::optional<Buf> got;
    bool seen = false;
    EXPECT_TRUE(attributes(Bytes(r), [&](const Attribute& a) -> base::Status {
      got = v.readBitmap(a);
      seen = true;
      return {};
    }));
    EXPECT_TRUE(seen);
    return got;
  };
  auto bitmap = [](std::uint64_t size, std::vector<ntfs::Run> runs, std::int64_t startVCN = 0) {
    std::int64_t clusters = 0;
    for (const ntfs::Run& r : runs) clusters += r.clusters;
    return RecordBuilder().nonResident(NonResident{.type = kTypeBitmap, .startVCN = startVCN,
                                                   .lastVCN = startVCN + clusters - 1, .allocated = 4096,
                                                   .dataSize = size, .runList = encodeRuns(runs)});
  };
  EXPECT_EQ(read(bitmap(100, {{0, 31, 1}})), Buf(100, 0x5A));
  EXPECT_EQ(read(bitmap(5000, {{0, 31, 1}})), std::nullopt);            // runs short of the size
  EXPECT_EQ(read(bitmap(100, {{0, -1, 1}})), std::nullopt);             // sparse
  EXPECT_EQ(read(bitmap(100, {{2, 31, 1}}, 2)), std::nullopt);          // not the first extent
  EXPECT_EQ(read(bitmap(100, {{0, 100000, 1}})), std::nullopt);         // unreadable
  EXPECT_EQ(read(RecordBuilder().resident(kTypeBitmap, Buf{})), std::nullopt);
  EXPECT_EQ(read(RecordBuilder().resident(kTypeBitmap, Buf{1, 2})), (Buf{1, 2}));
}

TEST(ReadRuns, BoundsAndZeroFill) {
  Table t;
  t.mem->write(30 * 4096, Buf(4096, 0x11));
  t.mem->write(32 * 4096, Buf(4096, 0x22));
  VolumeReader v = t.reader(16 * 1024);

  auto got = v.readRuns(std::vector<ntfs::Run>{{0, 30, 1}, {2, 32, 1}, {3, 33, 100}}, 3 * 4096 - 5);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u * 4096 - 5);
  EXPECT_EQ((*got)[0], 0x11);
  EXPECT_EQ((*got)[4095], 0x11);
  EXPECT_EQ((*got)[4096], 0x00);  // no run covered VCN 1
  EXPECT_EQ((*got)[8192], 0x22);

  EXPECT_EQ(outcome(v.readRuns(std::vector<ntfs::Run>{}, (16 << 20) + 1)), "oversized NTFS attribute list");
  EXPECT_EQ(outcome(v.readRuns(std::vector<ntfs::Run>{}, -1)), "oversized NTFS attribute list");
  EXPECT_EQ(outcome(v.readRuns(std::vector<ntfs::Run>{}, 16 << 20)), "");
  for (const ntfs::Run& bad : {ntfs::Run{0, -1, 1}, ntfs::Run{-1, 30, 2}, ntfs::Run{0, std::int64_t{1} << 60, 1}}) {
    SCOPED_TRACE(bad.vcn);
    auto r = v.readRuns(std::vector<ntfs::Run>{bad}, 4096);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrInvalidRecord()));
  }
}

TEST(RecordByNumber, ReplyChecks) {
  const Buf record = RecordBuilder().sequence(3).protectedRecord();
  struct Case {
    const char* desc;
    Buf reply;
    std::string want;
  };
  Buf wrongLength = recordReply(7, record);
  put32(wrongLength, 8, 512);
  Buf shortReply = recordReply(7, record);
  shortReply.pop_back();
  Buf torn = recordReply(7, record);
  torn[12 + 510] ^= 1;
  const Case cases[] = {
      {"the record", recordReply(0x0003000000000007, record), ""},
      {"another record", recordReply(8, record), "MFT continuation record unavailable"},
      {"wrong length", wrongLength, "MFT continuation record unavailable"},
      {"short reply", shortReply, "MFT continuation record unavailable"},
      {"under 12 bytes", Buf(11, 0), "MFT continuation record unavailable"},
      {"torn", torn, "invalid NTFS record: torn sector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Table t;
    t.mem->queryable[7] = c.reply;
    auto got = t.reader(16 * 1024).recordByNumber(7);
    ASSERT_EQ(outcome(got), c.want);
    if (got) {
      EXPECT_EQ(detail::u16(Bytes(got->bytes()), 510), 0);
    }  // fixed up
  }
}

TEST(Reader, SharesTheMainHandleWithoutADevice) {
  Table t;
  VolumeReader v = t.reader(16 * 1024);
  auto h = v.reader();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->get(), t.mem.get());
}

TEST(AlignedBuffer, AlignedAndZeroed) {
  for (size_t a : {size_t{512}, size_t{4096}, size_t{3000}}) {
    AlignedBuffer b(10000, a);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % a, 0u);
    EXPECT_EQ(b.size(), 10000u);
    EXPECT_TRUE(std::all_of(b.data(), b.data() + b.size(), [](std::uint8_t x) { return x == 0; }));
  }
}

}  // namespace
}  // namespace ostrel::ntfs
