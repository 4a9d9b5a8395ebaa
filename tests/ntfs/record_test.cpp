/*
 * Tests the record decoder on records assembled in memory, from the update sequence fix-up through
 * the attribute walk and run lists to the summary parseRaw makes of a record. RecordBuilder gives
 * a record as it looks after the fix-up, so only the Fixup tests convert it to its on-disk form
 * first. Most tests are tables: a row builds or damages a record, and outcome or walk turns the
 * result into a string that is compared with the expected error, "" meaning success. Attributes
 * and names are views into the record, so its buffer has to outlive them.
 */
#include "ntfs/record.h"

#include <functional>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "builder.h"

namespace ostrel::ntfs {
namespace {

using testing::Buf;
using testing::fileName;
using testing::NonResident;
using testing::put16;
using testing::put32;
using testing::put64;
using testing::RecordBuilder;
using testing::standardInfo;
using testing::utf16;

// The messages are compared whole, so a row that expects this one fails if a more specific error
// with a suffix comes back.
constexpr char kInvalid[] = "invalid NTFS record";
constexpr char kBounds[] = "invalid NTFS record: update sequence bounds";
constexpr char kTorn[] = "invalid NTFS record: torn sector";
constexpr char kAttrBounds[] = "invalid NTFS record: attribute bounds";
constexpr char kMismatch[] = "invalid NTFS record: run length mismatch";
constexpr std::int64_t kCluster = 4096;

// "" for success, else the error text; every failure must test as ErrInvalidRecord.
template <typename T>
std::string outcome(const base::Result<T>& r) {
  if (r) return "";
  // Checks the kind of error apart from its text, so rewording a message cannot hide a change of
  // kind.
  EXPECT_TRUE(r.error().is(ErrInvalidRecord())) << r.error().message();
  return r.error().message();
}

// A record with bytes at the end of each 512-byte block that the fix-up must restore.
Buf markedRecord(size_t size) {
  Buf r = RecordBuilder(size).resident(kTypeData, Buf(24, 0xAB)).build();
  // The marks differ by block, 0x1100 at offset 510 and 0x1101 at 1022, so a block restored from
  // another block's entry is noticed. They also differ from the default sequence number 0x0007, so
  // an unrestored block is noticed too.
  for (size_t at = 510; at < size; at += 512) put16(r, at, static_cast<std::uint16_t>(0x1100 + at / 512));
  return r;
}

TEST(Fixup, Cases) {
  struct Case {
    const char* name;
    size_t size;
    std::int64_t sector;
    std::function<void(Buf&)> damage;
    std::string want;
  };
  // A 1024-byte record needs 3 entries and a 4096-byte one needs 9, so a count of 2 fails for
  // both. An array at 1020 with 3 two-byte entries would end at 1026, past the 1024-byte record. A
  // 128-byte sector is refused although it divides 1024.
  const Case cases[] = {
      {"1024 bytes, 512-byte sectors", 1024, 512, nullptr, ""},
      {"4096 bytes, 4096-byte sectors use 512-byte blocks", 4096, 4096, nullptr, ""},
      {"4096 bytes, 512-byte sectors", 4096, 512, nullptr, ""},
      {"count 2 for 1024 bytes", 1024, 512, [](Buf& r) { put16(r, 6, 2); }, kBounds},
      {"count by sector size on a 4K record", 4096, 4096, [](Buf& r) { put16(r, 6, 2); }, kBounds},
      {"record not a multiple of the sector size", 1024, 4096, nullptr, kInvalid},
      {"sector size below 256", 1024, 128, nullptr, kInvalid},
      {"shorter than 48 bytes", 40, 512, nullptr, kInvalid},
      {"no FILE signature", 1024, 512, [](Buf& r) { r[0] = 'B'; }, kInvalid},
      {"array offset below 8", 1024, 512, [](Buf& r) { put16(r, 4, 6); }, kBounds},
      {"array past the record", 1024, 512, [](Buf& r) { put16(r, 4, 1020); }, kBounds},
      {"second block torn", 1024, 512, [](Buf& r) { r[1022] ^= 1; }, kTorn},
      {"first block torn", 1024, 512, [](Buf& r) { r[511] ^= 1; }, kTorn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The builder writes header fields up to offset 48, so the 40-byte case gets a plain buffer
    // instead.
    Buf r = c.size >= 48 ? RecordBuilder::protect(markedRecord(c.size)) : Buf(c.size, 0);
    // With the signature in place, a missing one cannot be the reason the short buffer is refused.
    if (c.size < 48 && c.size >= 4) std::memcpy(r.data(), "FILE", 4);
    // Damage is done after protect, so it hits the on-disk form that fixup reads.
    if (c.damage) c.damage(r);
    EXPECT_EQ(outcome(fixup(MutableBytes(r), c.sector)), c.want);
    if (c.want.empty()) {
      // Every block is restored; the update sequence array itself is left as it was.
      Buf want = markedRecord(c.size);
      const size_t n = c.size / 512 + 1;
      // The array holds n two-byte entries, the sequence number and one saved value per block.
      // markedRecord leaves them zero, so they are copied over before the whole records are
      // compared.
      std::copy_n(r.begin() + 48, 2 * n, want.begin() + 48);
      EXPECT_EQ(r, want);
    }
  }
}

// The fix-up goes block by block and stops at the first torn one. After a failure the buffer is
// therefore partly repaired and must not be taken for the on-disk form any more.
TEST(Fixup, TornSectorKeepsEarlierBlocksRepaired) {
  const Buf clean = markedRecord(2048);
  Buf r = RecordBuilder::protect(clean);
  r[3 * 512 - 2] ^= 0xFF;  // third block
  EXPECT_EQ(outcome(fixup(MutableBytes(r), 512)), kTorn);
  EXPECT_EQ(detail::u16(Bytes(r), 510), detail::u16(Bytes(clean), 510));
  EXPECT_EQ(detail::u16(Bytes(r), 1022), detail::u16(Bytes(clean), 1022));
  // The fourth block comes after the torn one, so it still holds the sequence number 0x0007 and
  // not its mark 0x1103.
  EXPECT_NE(detail::u16(Bytes(r), 2046), detail::u16(Bytes(clean), 2046));
}

// Plain copies of the header fields, which stay valid after the visit; length is that of the whole
// attribute, padding included.
struct Seen {
  std::uint32_t type;
  bool nonResident;
  std::uint8_t nameLength;
  std::uint16_t flags;
  size_t length;
  bool operator==(const Seen&) const = default;
};

// Returns "" when the walk reaches the end marker, else the error text. Attributes visited before
// an error stay in seen.
std::string walk(const Buf& r, std::vector<Seen>* seen = nullptr) {
  return outcome(attributes(Bytes(r), [&](const Attribute& a) -> base::Status {
    if (seen) seen->push_back({a.type, a.nonResident, a.nameLength, a.flags, a.data.size()});
    return {};
  }));
}

TEST(Attributes, VisitsEachInRecordOrder) {
  NonResident data{.lastVCN = 0, .runList = {0x11, 0x01, 0x05, 0x00}, .name = u"s", .flags = kAttrSparse};
  // A total of 0 still counts as present, because the builder asks whether the optional is set.
  // The header therefore grows from 64 to 72 bytes.
  data.totalAllocated = 0;
  const Buf r = RecordBuilder()
                    .resident(kTypeStandardInformation, standardInfo(0))
                    .resident(kTypeFileName, fileName(5, u"a", 1))
                    .nonResident(data)
                    .build();
  std::vector<Seen> seen;
  ASSERT_EQ(walk(r, &seen), "");
  // Standard information takes 24 + 72 = 96 bytes; the file name takes 24 + 68 = 92, padded to 96.
  // The last one has a 72-byte header and a 2-byte name, so its runs start at 80, end at 84 and
  // are padded to 88.
  EXPECT_THAT(seen, ::testing::ElementsAre(Seen{0x10, false, 0, 0, 96}, Seen{0x30, false, 0, 0, 96},
                                           Seen{0x80, true, 1, 0x8000, 88}));
}

// The visitor's own error must come back as the same error, not wrapped as an invalid record, and
// the second attribute must not be visited.
TEST(Attributes, VisitErrorEndsTheWalkUnchanged) {
  const Buf r = RecordBuilder().resident(0x10, standardInfo(0)).resident(0x30, fileName(5, u"a", 1)).build();
  int calls = 0;
  const base::Error stop("stop here");
  auto s = attributes(Bytes(r), [&](const Attribute&) -> base::Status {
    ++calls;
    return base::fail(stop);
  });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(stop));
  EXPECT_EQ(calls, 1);
}

TEST(Attributes, BoundsCases) {
  RecordBuilder b;
  b.resident(kTypeData, Buf(8, 1));
  // The attribute starts at 56 and is 24 + 8 = 32 bytes long. The end marker is then at 88 and
  // bytes in use is 96, which the offsets in the table build on.
  const size_t first = b.firstAttribute();
  struct Case {
    const char* name;
    std::function<void(Buf&)> damage;
    std::string want;
  };
  // An in-use count of first + 34 = 90 cuts the four-byte end marker at 88, and first + 8 leaves
  // only 8 bytes of the attribute header. Setting the non-resident flag on the 32-byte attribute
  // makes it too short for the 64-byte header that form needs.
  const Case cases[] = {
      {"intact", nullptr, ""},
      {"bytes in use past the record", [](Buf& r) { put32(r, 24, 1032); }, kInvalid},
      {"bytes in use below 48", [](Buf& r) { put32(r, 24, 40); }, kInvalid},
      {"first attribute below 48", [](Buf& r) { put16(r, 20, 40); }, kInvalid},
      {"first attribute at bytes in use", [&](Buf& r) { put16(r, 20, detail::u32(Bytes(r), 24)); }, kInvalid},
      {"end marker beyond bytes in use", [&](Buf& r) { put32(r, 24, first + 32 + 2); }, kInvalid},
      {"header cut by bytes in use", [&](Buf& r) { put32(r, 24, first + 8); }, kInvalid},
      {"resident length below 24", [&](Buf& r) { put32(r, first + 4, 16); }, kAttrBounds},
      {"length not a multiple of 8", [&](Buf& r) { put32(r, first + 4, 36); }, kAttrBounds},
      {"length past bytes in use", [&](Buf& r) { put32(r, first + 4, 1024); }, kAttrBounds},
      {"non-resident below 64", [&](Buf& r) { r[first + 8] = 1; }, kAttrBounds},
      {"shorter than a header", [](Buf& r) { r.resize(40); }, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // build() returns a new record for each row, so damage does not carry over to the next.
    Buf r = b.build();
    if (c.damage) c.damage(r);
    EXPECT_EQ(walk(r), c.want);
  }
}

TEST(Attribute, ValueBounds) {
  Buf a = RecordBuilder().resident(kTypeData, Buf{1, 2, 3}).build();
  const size_t first = RecordBuilder().firstAttribute();
  auto valueOf = [&](const Buf& r) -> base::Result<std::vector<std::uint8_t>> {
    // Starts as an error, so a walk that visits nothing cannot pass for an empty value.
    base::Result<std::vector<std::uint8_t>> got = base::fail("not visited");
    auto s = attributes(Bytes(r), [&](const Attribute& at) -> base::Status {
      auto v = at.value();
      if (v) got = std::vector<std::uint8_t>(v->begin(), v->end());
      else got = base::fail(v.error());
      return {};
    });
    // The walk must succeed even where the value is bad: value bounds are checked by value(), not
    // by attributes().
    EXPECT_TRUE(s) << s.error().message();
    return got;
  };
  EXPECT_EQ(valueOf(a), (std::vector<std::uint8_t>{1, 2, 3}));
  struct Case {
    const char* name;
    std::function<void(Buf&)> damage;
  };
  // The attribute is 32 bytes long with its value at 24. Offset 16 lies inside the header, 40 lies
  // past the end, and a length of 9 ends at 33, one byte too far.
  const Case cases[] = {
      {"offset below 24", [&](Buf& r) { put16(r, first + 20, 16); }},
      {"offset past the attribute", [&](Buf& r) { put16(r, first + 20, 40); }},
      {"length past the attribute", [&](Buf& r) { put32(r, first + 16, 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buf r = a;
    c.damage(r);
    EXPECT_EQ(outcome(valueOf(r)), kInvalid);
  }
  // A value may end exactly at the attribute's end, empty or not.
  Buf edge = a;
  put16(edge, first + 20, 32);
  put32(edge, first + 16, 0);
  EXPECT_EQ(valueOf(edge), std::vector<std::uint8_t>{});

  // Built by hand with the non-resident flag set. Such an attribute keeps its content in clusters,
  // so there is no value in the record to return.
  Attribute nr{kTypeData, true, 0, 0, Bytes(a).subspan(first, 64)};
  EXPECT_EQ(outcome(nr.value()), kInvalid);
}

// Takes the low byte of each UTF-16 unit, which is right only for ASCII names such as those in the
// table below.
std::string nameOf(const RecordInfo& info) {
  std::string s;
  for (size_t i = 0; i + 1 < info.name.size(); i += 2) s.push_back(static_cast<char>(info.name[i]));
  return s;
}

TEST(ParseRaw, Names) {
  struct Name {
    std::uint64_t parent;
    std::u16string name;
    std::uint8_t ns;
  };
  struct Case {
    const char* desc;
    std::vector<Name> names;
    std::string want;  // "error" for an invalid record
    std::uint8_t rank;
    std::uint64_t parent;
    std::uint16_t nonDOS;  // names counted
  };
  // Namespace 0 ranks 1, namespace 1 ranks 2 and namespace 3 ranks 3; the highest rank wins and
  // the first name wins a tie. Namespace 2 is neither taken nor counted, so a record with only a
  // DOS name ends with no name, rank 0 and a count of 0.
  const Case cases[] = {
      {"DOS then Win32", {{7, u"LONGNA~1", 2}, {8, u"longname", 1}}, "longname", 2, 8, 1},
      {"POSIX then Win32 and DOS", {{7, u"posix", 0}, {9, u"both", 3}}, "both", 3, 9, 2},
      {"Win32 and DOS then POSIX", {{9, u"both", 3}, {7, u"posix", 0}}, "both", 3, 9, 2},
      {"two Win32 names", {{7, u"first", 1}, {8, u"second", 1}}, "first", 2, 7, 2},
      {"three POSIX names and a DOS name",
       {{7, u"one", 0}, {8, u"ONE~1", 2}, {8, u"two", 0}, {9, u"three", 0}},
       "one",
       1,
       7,
       3},
      {"only a DOS name", {{7, u"SHORT~1", 2}}, "", 0, 0, 0},
      {"namespace 4", {{7, u"bad", 4}}, "error", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    RecordBuilder b;
    for (const Name& n : c.names) b.resident(kTypeFileName, fileName(n.parent, n.name, n.ns));
    const Buf r = b.build();
    auto info = parseRaw(Bytes(r), 40, kCluster);
    if (c.want == "error") {
      EXPECT_EQ(outcome(info), kInvalid);
      continue;
    }
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(nameOf(**info), c.want);
    EXPECT_EQ((*info)->rank, c.rank);
    EXPECT_EQ((*info)->parent, c.parent);
    EXPECT_EQ((*info)->names, c.nonDOS);
  }
}

TEST(ParseRaw, NameViewsTheCallersRecord) {
  const Buf r = RecordBuilder().resident(kTypeFileName, fileName(5, u"x\u00e9", 1)).build();
  auto info = parseRaw(Bytes(r), 1, kCluster);
  ASSERT_TRUE(info && *info);
  EXPECT_EQ(Buf((*info)->name.begin(), (*info)->name.end()), utf16(u"x\u00e9"));
  // The name must point into r and not into a copy, so r has to live as long as info is used.
  EXPECT_GE((*info)->name.data(), r.data());
  EXPECT_LT((*info)->name.data(), r.data() + r.size());
}

TEST(ParseRaw, HeaderFields) {
  const Buf r = RecordBuilder()
                    .flags(0x0003)
                    .sequence(0x0102)
                    .links(3)
                    .base(0x0005000000000123)
                    .resident(kTypeStandardInformation, standardInfo(116444736000000000ULL, 0x400))
                    .build();
  // The upper 16 bits of the number passed in are dropped and the record's own sequence takes
  // their place: 0x0102 above 0x42 gives 0x0102000000000042.
  auto info = parseRaw(Bytes(r), 0xFFFF000000000042ULL, kCluster);
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->reference, 0x0102000000000042ULL);
  EXPECT_EQ((*info)->base, 0x0005000000000123ULL);
  EXPECT_EQ((*info)->links, 3);
  // Flags 0x0003 combine the in-use bit 0x0001 with the directory bit 0x0002.
  EXPECT_TRUE((*info)->directory);
  EXPECT_TRUE((*info)->reparse);
  EXPECT_FALSE((*info)->cloud);
  EXPECT_EQ((*info)->modified, 0);
}

TEST(ParseRaw, StandardInformation) {
  struct Case {
    std::uint64_t time;
    std::uint32_t attrs;
    std::int64_t modified;
    bool reparse;
    bool cloud;
  };
  // Times count 100 ns steps from 1601 and modified counts seconds from 1970, 11644473600 s later.
  // 133000000000000000 is 13300000000 s, less the offset 1655526400. Any one of the bits 0x1000,
  // 0x40000 and 0x400000 sets cloud, and 0x400 sets reparse.
  const Case cases[] = {
      {116444736000000000ULL, 0x20, 0, false, false},
      {0, 0x20, -11644473600, false, false},
      {116444736000000000ULL + 15'000'000, 0x1000, 1, false, true},  // 1.5 s rounds down
      {133000000000000000ULL, 0x40000, 1655526400, false, true},
      {133000000000000000ULL, 0x400000 | 0x400, 1655526400, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const Buf r = RecordBuilder().resident(kTypeStandardInformation, standardInfo(c.time, c.attrs)).build();
    auto info = parseRaw(Bytes(r), 1, kCluster);
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->modified, c.modified);
    EXPECT_EQ((*info)->reparse, c.reparse);
    EXPECT_EQ((*info)->cloud, c.cloud);
  }
  // Without $STANDARD_INFORMATION the time stays 0.
  const Buf none = RecordBuilder().build();
  EXPECT_EQ((*parseRaw(Bytes(none), 1, kCluster))->modified, 0);
}

TEST(ParseRaw, Sizes) {
  const Buf runs = {0x11, 0x03, 0x05, 0x00};     // 3 clusters at 5
  const Buf hole = {0x01, 0x03, 0x00};           // 3 sparse clusters
  const Buf partly = {0x11, 0x02, 0x05, 0x01, 0x01, 0x00};  // 2 clusters at 5, 1 sparse
  struct Case {
    const char* desc;
    std::vector<NonResident> streams;
    std::vector<Buf> residentValues;
    std::string want;  // "" or the error
    std::uint64_t size;
    std::uint64_t allocated;
    bool sparse = false;
  };
  NonResident unnamed{.lastVCN = 2, .allocated = 12288, .dataSize = 10000, .runList = runs};
  // A named sparse stream with nothing allocated adds nothing to the size either. The next variant
  // differs only in having no name, and its full logical size counts.
  NonResident namedSparse{.lastVCN = 2, .allocated = 12288, .dataSize = 1000000000, .totalAllocated = 0,
                          .runList = hole, .name = u"ads", .flags = kAttrSparse};
  NonResident unnamedSparse = namedSparse;
  unnamedSparse.name.clear();
  // Two of the three clusters are stored, so 8192 bytes count as allocated and the 65536 in the
  // header does not.
  NonResident compressed{.lastVCN = 2, .allocated = 65536, .dataSize = 50000, .totalAllocated = 8192,
                         .runList = partly, .flags = kAttrCompressed};
  // Without a total the header is 64 bytes long and lacks the field a compressed stream must have.
  NonResident shortCompressed{.lastVCN = 2, .allocated = 65536, .dataSize = 50000, .flags = kAttrCompressed};
  // Covers VCN 0 to 2, and laterExtent covers 3 to 5. Each has 3 clusters, which gives 24576
  // together, while the sizes of 99 in the later header are ignored.
  NonResident firstOfTwo{.lastVCN = 2, .allocated = 24576, .dataSize = 20000, .runList = runs};
  NonResident laterExtent{.startVCN = 3, .lastVCN = 5, .allocated = 99, .dataSize = 99, .runList = runs};
  // A fresh volume's bad-cluster list: the whole volume claimed, one hole, no sparse flag.
  NonResident unflaggedHole{.lastVCN = 2, .allocated = 12288, .dataSize = 12288, .runList = hole,
                            .name = u"$Bad"};
  // Headers that claim more than their runs hold.
  NonResident overclaimed{.lastVCN = 2, .allocated = 1ull << 62, .dataSize = 10000, .runList = runs};
  constexpr std::int64_t k61 = std::int64_t{1} << 61, k62 = std::int64_t{1} << 62;
  // The runs hold 2^62 + 2^61 and 2^62 clusters, more than 2^63 together, so the byte count does
  // not fit and stays at the maximum. The attribute does not start at VCN 0, so its size of 10 is
  // not counted.
  NonResident huge{.startVCN = -k62, .lastVCN = k61 + k62 - 1, .dataSize = 10,
                   .runList = testing::encodeRuns({{-k62, 1, k62 + k61}, {k61, 2, k62}})};
  NonResident overclaimedSparse = compressed;
  overclaimedSparse.totalAllocated = 1ull << 62;
  // In the row where all streams add up, the size is 10000 + 50000 + 5 = 60005 and the allocation
  // 12288 + 8192 = 20480. The broken run list claims VCN 0 to 5, six clusters, but its runs hold
  // three.
  const Case cases[] = {
      {"unnamed non-resident", {unnamed}, {}, "", 10000, 12288},
      {"named sparse with nothing allocated", {namedSparse}, {}, "", 0, 0, true},
      {"unnamed sparse keeps its logical size", {unnamedSparse}, {}, "", 1000000000, 0, true},
      {"compressed allocates its stored clusters", {compressed}, {}, "", 50000, 8192, true},
      {"compressed header without total allocated", {shortCompressed}, {}, kInvalid, 0, 0},
      {"a later extent adds its clusters, not its sizes", {firstOfTwo, laterExtent}, {}, "", 20000, 24576},
      {"resident streams add only their size", {}, {Buf(100, 1), Buf(7, 2)}, "", 107, 0},
      {"all streams add up", {unnamed, compressed}, {Buf(5, 0)}, "", 60005, 20480, true},
      {"a hole without the sparse flag allocates nothing", {unflaggedHole}, {}, "", 12288, 0},
      {"allocated comes from the runs", {overclaimed}, {}, "", 10000, 12288},
      {"total allocated comes from the runs", {overclaimedSparse}, {}, "", 50000, 8192, true},
      {"a broken run list", {NonResident{.lastVCN = 5, .allocated = 12288, .dataSize = 10, .runList = runs}}, {},
       kMismatch, 0, 0},
      {"runs from a negative VCN that span more than 2^63 clusters", {huge}, {}, "", 0,
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    RecordBuilder b;
    for (const NonResident& s : c.streams) b.nonResident(s);
    for (const Buf& v : c.residentValues) b.resident(kTypeData, v);
    const Buf r = b.build();
    if (c.desc == std::string("compressed header without total allocated")) {
      // Confirms that the attribute is exactly 64 bytes, the least the walk accepts for a
      // non-resident one. The refusal then comes from the missing field and not from the walk's
      // bounds check.
      ASSERT_EQ(detail::u32(Bytes(r), b.firstAttribute() + 4), 64u);
    }
    auto info = parseRaw(Bytes(r), 1, kCluster);
    ASSERT_EQ(outcome(info), c.want);
    if (!info) continue;
    EXPECT_EQ((*info)->size, c.size);
    EXPECT_EQ((*info)->allocated, c.allocated);
    EXPECT_EQ((*info)->sparse, c.sparse);
  }
}

TEST(CheckNumber, TheRecordSaysWhereItBelongs) {
  struct Case {
    const char* desc;
    std::uint16_t usaOffset;
    std::uint32_t stored;
    std::uint64_t position;
    std::string want;
  };
  // With the update sequence array at 0x30 the number lies just before it, at 0x2C. An array at
  // 0x2A covers those bytes, so they hold no number and any position is accepted. Position 2^32 +
  // 5 matches a stored 5 because only the low 32 bits are kept.
  const Case cases[] = {
      {"matches", 0x30, 42, 42, ""},
      {"a copy of record 1 in slot 7", 0x30, 1, 7, "invalid NTFS record: record number mismatch"},
      {"the field holds the low 32 bits", 0x30, 5, (std::uint64_t{1} << 32) + 5, ""},
      {"the older layout has no number", 0x2A, 1, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Buf r = RecordBuilder().build();
    put16(r, 4, c.usaOffset);
    put32(r, 0x2C, c.stored);
    EXPECT_EQ(outcome(checkNumber(Bytes(r), c.position)), c.want);
  }
  // The number ends at byte 48, so 47 bytes cut it short.
  EXPECT_EQ(outcome(checkNumber(Bytes(RecordBuilder().build()).first(47), 0)), kInvalid);
}

TEST(ParseRaw, InvalidValues) {
  struct Case {
    const char* desc;
    std::uint32_t type;
    Buf value;
  };
  Buf longName = fileName(5, u"abc", 1);
  // Ten units would need 66 + 20 = 86 bytes, but the value has 66 + 6 = 72.
  longName[64] = 10;  // claims more units than the value holds
  // The first two values are one byte too short: the file attributes end at byte 36 of the
  // standard information, and the fixed part of a file name is 66 bytes.
  const Case cases[] = {
      {"short standard information", kTypeStandardInformation, Buf(35, 0)},
      {"short file name", kTypeFileName, Buf(65, 0)},
      {"name longer than its value", kTypeFileName, longName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const Buf r = RecordBuilder().resident(c.type, c.value).build();
    EXPECT_EQ(outcome(parseRaw(Bytes(r), 1, kCluster)), kInvalid);
  }
}

TEST(ParseRaw, RecordNotInUseIsNotLookedAt) {
  // Flags 0x0002 lack the in-use bit. The namespace 9 and the in-use count of 5000 would both be
  // errors if they were read, so success shows that the flag is tested before them.
  Buf r = RecordBuilder().flags(0x0002).resident(kTypeFileName, fileName(5, u"a", 9)).build();
  put32(r, 24, 5000);  // damaged too
  auto info = parseRaw(Bytes(r), 1, kCluster);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_value());

  // The length is checked before the in-use flag, so a cut record is an error even when it is not
  // in use.
  EXPECT_EQ(outcome(parseRaw(Bytes(r).first(47), 1, kCluster)), kInvalid);
}

// The attribute returned is a view into storage, so the caller must keep storage alive and must
// not resize it while using the attribute.
Attribute nonResidentWith(Buf& storage, std::int64_t startVCN, std::int64_t lastVCN, const Buf& runList) {
  storage = RecordBuilder()
                .nonResident(NonResident{.startVCN = startVCN, .lastVCN = lastVCN, .runList = runList})
                .build();
  Attribute out;
  auto s = attributes(Bytes(storage), [&](const Attribute& a) -> base::Status {
    out = a;
    return {};
  });
  EXPECT_TRUE(s);
  return out;
}

TEST(Runs, Cases) {
  struct Case {
    const char* desc;
    std::int64_t start;
    std::int64_t last;
    Buf list;
    std::string want;
    std::vector<ntfs::Run> runs;
  };
  // The low half of a run's first byte is the size of its count and the high half the size of its
  // offset. 0x11 0x10 0x05 is 16 clusters at 5, and 0x11 0x08 0x10 adds 8 clusters at 5 + 16 = 21.
  // Offsets are signed: 0xF0 is -16, fine after 32 but below zero after 5. A size of 0 for the
  // offset marks a hole, which leaves the base for the next offset unchanged.
  const Case cases[] = {
      {"one run", 0, 15, {0x11, 0x10, 0x05, 0x00}, "", {{0, 5, 16}}},
      {"second run relative", 0, 23, {0x11, 0x10, 0x05, 0x11, 0x08, 0x10, 0x00}, "", {{0, 5, 16}, {16, 21, 8}}},
      {"LCN below 0", 0, 23, {0x11, 0x10, 0x05, 0x11, 0x08, 0xF0, 0x00}, kInvalid, {}},
      {"negative offset", 0, 23, {0x11, 0x10, 0x20, 0x11, 0x08, 0xF0, 0x00}, "", {{0, 32, 16}, {16, 16, 8}}},
      {"sparse", 100, 103, {0x01, 0x04, 0x00}, "", {{100, -1, 4}}},
      {"sparse keeps the LCN", 0, 5, {0x11, 0x02, 0x09, 0x01, 0x02, 0x11, 0x02, 0x01, 0x00}, "",
       {{0, 9, 2}, {2, -1, 2}, {4, 10, 2}}},
      {"eight-byte offset", 0, 0, {0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, "",
       {{0, std::int64_t{1} << 56, 1}}},
      {"no terminating 0", 0, 17, {0x11, 0x10, 0x05, 0x11, 0x01, 0x01, 0x01, 0x01}, kInvalid, {}},
      {"length field of 9 bytes", 0, 15, {0x09, 0x10, 0x00}, kInvalid, {}},
      {"offset field of 9 bytes", 0, 15, {0x91, 0x10, 0x00}, kInvalid, {}},
      {"empty list", 0, 0, {0x00}, kInvalid, {}},
      {"zero clusters", 0, 0, {0x11, 0x00, 0x05, 0x00}, kInvalid, {}},
      {"count of 2^63", 0, 0, {0x08, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}, kInvalid, {}},
      {"VCN overflow", 0x7FFFFFFFFFFFFFF0, 0, {0x01, 0x20, 0x00}, kInvalid, {}},
      {"one cluster short", 0, 16, {0x11, 0x10, 0x05, 0x00}, kMismatch, {}},
      {"one cluster long", 0, 14, {0x11, 0x10, 0x05, 0x00}, kMismatch, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    Buf storage;
    // The builder pads a list with zeros to a multiple of 8, which would end an unfinished one.
    // The row without a terminating 0 is therefore exactly 8 bytes long, and its 16 + 1 + 1
    // clusters match VCN 0 to 17, so the missing end is its one fault.
    const Attribute a = nonResidentWith(storage, c.start, c.last, c.list);
    auto got = runs(a);
    ASSERT_EQ(outcome(got), c.want);
    if (got) {
      EXPECT_EQ(*got, c.runs);
    }
  }
}

TEST(Runs, AttributeChecks) {
  Buf storage;
  Attribute a = nonResidentWith(storage, 0, 15, {0x11, 0x10, 0x05, 0x00});
  const size_t first = RecordBuilder().firstAttribute();
  // The untouched attribute must decode first, so that the refusals below come from the changes
  // made to it.
  ASSERT_TRUE(runs(a));

  Attribute resident = a;
  resident.nonResident = false;
  EXPECT_EQ(outcome(runs(resident)), kInvalid);

  Attribute shortened = a;
  // One byte less than the 64-byte header of a non-resident attribute.
  shortened.data = a.data.first(63);
  EXPECT_EQ(outcome(runs(shortened)), kInvalid);

  // The run list may not start inside the 64-byte header, as 56 does, nor at the attribute's end,
  // where there is no byte left to read.
  for (std::uint16_t off : {std::uint16_t{56}, static_cast<std::uint16_t>(a.data.size())}) {
    SCOPED_TRACE(off);
    // a views storage, so the new offset is seen without walking the record again.
    put16(storage, first + 32, off);
    EXPECT_EQ(outcome(runs(a)), kInvalid);
  }
}

}  // namespace
}  // namespace ostrel::ntfs
