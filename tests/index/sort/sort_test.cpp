/*
 * Checks the order users see: names compared without letter case, and lists sorted by column in
 * both directions, with ties always by ascending ID. Small tables with orders worked out by hand
 * fix what Snapshot::Compare and the sorts must give. The randomized tests then take std::sort
 * with Compare as the reference and hold Sort, SortContext and ReverseSortContext to it, at list
 * lengths chosen to reach the different paths. Seeds are fixed, so a failure can be repeated.
 */
#include "index/sort/sort.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "base/unicode.h"
#include "index/sort/internal.h"

namespace ostrel::index {
namespace {

// The one size serves as both Size and Allocated, and Modified is 0. IDs count up from 1 in the
// order of the calls, as the root has ID 0; several tests rely on that.
ID add(Snapshot& s, std::string_view name, uint64_t size = 0, ID parent = 0, uint16_t flags = 0) {
  auto id = s.Add(parent, name, size, size, 0, flags);
  EXPECT_TRUE(id.has_value());
  return *id;
}

// Takes the list by value, so the caller's input stays as it was. std::sort isn't stable, but
// Compare returns 0 only for an entry against itself, so just one result is possible.
std::vector<ID> referenceSort(const Snapshot& s, std::vector<ID> ids, const Sort& so) {
  std::sort(ids.begin(), ids.end(), [&](ID a, ID b) { return s.Compare(a, b, so) < 0; });
  return ids;
}

// std::string::compare may return any magnitude, while compareFold is held to exactly -1, 0 or 1.
int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

TEST(SortFold, Order) {
  // Some literals are split after a hex escape because the escape would otherwise swallow a
  // following hex digit, such as the c of "clair".
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"abc", "abcd", -1},
      {"a", "B", -1},
      {"_x", "Ax", -1},  // capitals fold before comparing: 'a' (0x61) > '_' (0x5F)
      {"apple", "APPLE", 0},
      {"\xc3\xa9" "clair", "\xc3\x89" "clair", 0},  // éclair, Éclair
      {"z", "\xc3\xa9", -1},                         // 0x7A against 0xC3
      {"", "", 0},
      {"", "a", -1},
      {"ABCDEFGHIJKLMNOP", "abcdefghijklmnop", 0},
      {"abcdefghZ", "ABCDEFGHy", 1},
      {"abcdefghijklmno\xc3\xa9", "ABCDEFGHIJKLMNO\xc3\x89", 0},  // non-ASCII after whole words
      {"ABCDEFGH\xc3\xa9", "abcdefgha", 1},
      {"\xe2\x84\xaa", "k", 0},               // KELVIN SIGN lower-cases to ASCII k
      {"\xe2\x84\xaa" "b", "KA", 1},          // "kb" against "ka"
      {"\xff", "\xef\xbf\xbd", 0},            // an invalid byte is U+FFFD
      {"\xc3\x9f", "SS", 1},                  // ß stays ß (simple mapping)
      {"\xc8\xba", "\xe2\xb1\xa5", 0},        // U+023A lower-cases to U+2C65, one byte longer
      {"a\xc8\xba", "a\xe2\xb1\xa5z", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareFold(c.a, c.b), c.want) << base::quote(c.a) << " " << base::quote(c.b);
    // Swapping the arguments must flip the sign, also when the two names take different branches
    // inside compareFold.
    EXPECT_EQ(compareFold(c.b, c.a), -c.want) << base::quote(c.b) << " " << base::quote(c.a);
  }
}

// The fast paths (whole words, byte loop, rune loop) against the definition:
// the byte-wise order of the lower-case forms.
TEST(SortFold, MatchesLowerCaseForms) {
  // Joining the pieces puts the 8-letter ones at varying offsets, so non-ASCII and invalid bytes
  // fall both inside and between whole words. "\xff" and the lone lead byte "\xc3" are invalid
  // UTF-8.
  const std::vector<std::string> pieces = {"a", "A", "b", "Z", "_", "0", "abcdefgh", "ABCDEFGH", "\xc3\xa9",
                                           "\xc3\x89", "\xe2\x84\xaa", "k", "\xc8\xba", "\xe2\xb1\xa5", "\xff",
                                           "\xce\xa3", "\xcf\x83", "\xe4\xb8\xad", "~", "\xc3"};
  std::mt19937 rng(7);
  auto make = [&] {
    std::string s;
    int parts = int(rng() % 6);
    for (int i = 0; i < parts; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    // A quarter of the pairs start out as the same string, since independent draws would seldom be
    // equal or differ only in case.
    std::string a = make(), b = (rng() % 4 == 0) ? a : make();
    // The cast matters: toupper is undefined for negative values, which bytes from 0x80 up become
    // where char is signed.
    if (rng() % 3 == 0 && !b.empty()) b[0] = char(std::toupper(static_cast<unsigned char>(b[0])));
    // std::string compares bytes as unsigned values, so non-ASCII sorts after ASCII here as well.
    int want = sign(base::toLower(a).compare(base::toLower(b)));
    ASSERT_EQ(compareFold(a, b), want) << base::quote(a) << " " << base::quote(b);
  }
}

TEST(SortKey, NameKeys) {
  Snapshot s = New("/r");
  ID hello = add(s, "Hello World");
  ID eclair = add(s, "\xc3\x89" "clair");
  ID kelvin = add(s, "\xe2\x84\xaa" "elvin");
  // start counts bytes of the lower-case form, not of the stored name. The first byte goes into
  // the highest position, so comparing two keys as integers compares their bytes in order.
  struct Case {
    ID id;
    int start;
    uint64_t want;
  } cases[] = {
      {hello, 0, 0x68656c6c6f20776fULL},  // "hello wo"
      {hello, 8, 0x726c640000000000ULL},  // "rld", 0 past the end
      {hello, 16, 0},
      {eclair, 0, 0xc3a9636c61697200ULL},  // "éclair": the lower-case form's bytes
      {kelvin, 0, 0x6b656c76696e0000ULL},  // "kelvin": 6 bytes where the name has 8
  };
  // Shared by all the calls, so a key must not depend on what an earlier name left in buf.
  std::string buf;
  bool longer;
  for (const auto& c : cases)
    EXPECT_EQ(sortdetail::nameKeyAt(s.NameView(c.id), size_t(c.start), buf, longer), c.want)
        << c.id << " at " << c.start;
}

// apple (ID 7), Apple (ID 3) and APPLE (ID 5): equal names go by ID in both
// directions, on the short path, the keyed path and the radix path.
TEST(SortOrder, CaseVariantsByID) {
  // The lists sorted hold 3, 23 and 5003 entries.
  for (int filler : {0, 20, 5000}) {
    Snapshot s = New("/r");
    std::vector<ID> ids;
    // The "zz" entries only use up IDs, so that the three variants land on 3, 5 and 7; they aren't
    // sorted. Breaking ties by the raw bytes would give APPLE, Apple, apple, that is 5, 3, 7, and
    // so fail.
    for (int i = 1; i <= 7; ++i) {
      const char* name = i == 7 ? "apple" : i == 3 ? "Apple" : i == 5 ? "APPLE" : "zz";
      ID id = add(s, name);
      if (i == 3 || i == 5 || i == 7) ids.push_back(id);
    }
    // The filler names begin with f, so they never tie with the variants.
    for (int i = 0; i < filler; ++i) ids.push_back(add(s, fmt::format("f{:05}", i)));
    for (bool desc : {false, true}) {
      std::vector<ID> got = ids;
      std::shuffle(got.begin(), got.end(), std::mt19937(filler));
      ASSERT_TRUE(s.SortContext({}, got, Sort{"Name", desc, false}));
      std::vector<ID> apples;
      for (ID id : got)
        if (id == 3 || id == 5 || id == 7) apples.push_back(id);
      EXPECT_EQ(apples, (std::vector<ID>{3, 5, 7})) << filler << " desc " << desc;
    }
  }
}

TEST(SortOrder, ColumnKeys) {
  Snapshot s = New("/r");
  // IDs 1..4: Size and Allocated disagree, so the metric shows.
  ID a = *s.Add(0, "a", 30, 1, 0, 0);
  ID b = *s.Add(0, "b", 10, 3, 500, 0);
  ID c = *s.Add(0, "c", 20, 2, 100, 0);
  ID d = *s.Add(0, "d", 20, 4, 0, 0);
  s.Nodes[a].Files = 2;
  s.Nodes[b].Files = 1;
  s.Nodes[c].Dirs = 5;
  s.Nodes[d].Dirs = 5;
  struct Case {
    const char* column;
    bool desc, alloc;
    std::vector<ID> want;
  };
  // "Type", "" and "size" have no key of their own here: they go by size, or by allocated size
  // when the flag is set. With the flag, "size" gives a (1), c (2), b (3), d (4), whereas "Size"
  // still gives b, c, d, a.
  const std::vector<Case> cases = {
      {"Size", false, false, {b, c, d, a}},
      {"Size", false, true, {b, c, d, a}},  // "Size" ignores the flag
      {"Size", true, false, {a, c, d, b}},  // equal keys keep ascending ID
      {"Allocated", false, false, {a, c, b, d}},
      {"Type", false, false, {b, c, d, a}},
      {"", false, true, {a, c, b, d}},
      {"size", false, true, {a, c, b, d}},  // matched with letter case
      {"Files", false, false, {c, d, b, a}},
      {"Folders", true, false, {c, d, a, b}},
      {"Modified", false, false, {a, d, c, b}},  // no time (0) first
      {"Modified", true, false, {b, c, a, d}},   // and last descending
  };
  for (const auto& k : cases) {
    const Sort so{k.column, k.desc, k.alloc};
    // Starts in descending ID order, so c and d, which tie in several cases, have to be swapped
    // for the test to pass.
    std::vector<ID> got = {d, c, b, a};
    s.Sort(got, so);
    EXPECT_EQ(got, k.want) << k.column << " desc " << k.desc << " alloc " << k.alloc;
    // Compare must tell any two different entries apart, even with equal keys. The reference sort
    // needs this to have a single answer.
    for (ID x : got)
      for (ID y : got) EXPECT_EQ(s.Compare(x, y, so) == 0, x == y);
  }
}

TEST(SortOrder, ShareOfParent) {
  Snapshot s = New("/r");
  // The share divides an entry's stored value by its parent's, so the root needs totals of its
  // own. Under an allocated total of 200, "half" with 20 has a share of 0.1.
  s.Nodes[0].Size = 100;
  s.Nodes[0].Allocated = 200;
  ID empty = *s.Add(0, "empty", 0, 0, 0, FlagDir);
  // The parent has 0 in both metrics, so even the 10 allocated bytes count as a share of 0 instead
  // of dividing by zero.
  ID inEmpty = *s.Add(empty, "f", 0, 10, 0, 0);
  ID half = *s.Add(0, "half", 50, 20, 0, FlagDir);
  ID whole = *s.Add(half, "whole", 50, 5, 0, 0);
  std::vector<ID> ids = {whole, half, inEmpty, empty, 0};
  // Size: root 1, empty 0, f 0 (its parent is 0), half 0.5, whole 1.
  std::vector<ID> got = ids;
  // Root and "whole" tie at 1, and the root comes first by its lower ID. Unlike "Size", this
  // column follows the allocated flag, as the second sort shows.
  s.Sort(got, Sort{"% of Parent", false, false});
  EXPECT_EQ(got, (std::vector<ID>{empty, inEmpty, half, 0, whole}));
  // Allocated: root 1, empty 0, f 0, half 0.1, whole 0.25.
  got = ids;
  s.Sort(got, Sort{"% of Parent", true, true});
  EXPECT_EQ(got, (std::vector<ID>{0, whole, half, empty, inEmpty}));
}

TEST(SortOrder, TiesByIDInBothDirections) {
  Snapshot s = New("/r");
  std::vector<ID> made;
  for (uint64_t size : {5, 10, 20, 5, 10}) made.push_back(add(s, "x", size));
  // IDs 1, 2, 4 as in 10 (1), 10 (4), 20 (2).
  s.Nodes[1].Size = 10;
  s.Nodes[4].Size = 10;
  s.Nodes[2].Size = 20;
  std::vector<ID> ids = {2, 4, 1};
  s.Sort(ids, Sort{"Size", false, false});
  EXPECT_EQ(ids, (std::vector<ID>{1, 4, 2}));
  // ReverseSortContext takes a list already in the order that the given Sort describes and turns
  // it into the opposite direction. Plainly reversing 1, 4, 2 would give 2, 4, 1; IDs 1 and 4 tie
  // at size 10, so their run has to keep ascending order.
  std::vector<ID> rev = ids;
  ASSERT_TRUE(s.ReverseSortContext({}, rev, Sort{"Size", false, false}));
  EXPECT_EQ(rev, (std::vector<ID>{2, 1, 4}));
  s.Sort(ids, Sort{"Size", true, false});
  EXPECT_EQ(ids, (std::vector<ID>{2, 1, 4}));
}

// --- randomized equality of every path with the reference order ---

// Names meant to meet every path: case variants, shared prefixes long enough
// for nested radix levels and past 64 bytes, non-ASCII whose lower-case form
// has another length, invalid bytes; sizes with many ties and huge values.
Snapshot randomSnapshot(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  Snapshot s = New("/r");
  s.Nodes[0].Size = 1'000'000;
  // With nothing allocated at the root, each of its direct children has an allocated share of 0,
  // which makes one large group of ties.
  s.Nodes[0].Allocated = 0;
  // Directories made so far, starting with the root. Parents are drawn from here, so a parent
  // always has a lower ID than its child.
  std::vector<ID> dirs = {0};
  // The 40 bytes fill exactly five 8-byte keys, so the digits start a new one.
  const std::string prefix40 = "DCIM_Camera_Roll_2024_Summer_Holiday_ab_";
  // 66 + 4 = 70 bytes, so the digits begin inside the ninth 8-byte key, which covers bytes 64 to
  // 71.
  const std::string prefix70 = std::string(66, 'q') + "Long";
  const char* accents[] = {"\xc3\xa9", "\xc3\x89", "\xe2\x84\xaa", "\xc8\xba", "\xe2\xb1\xa5", "\xce\xa3", "\xff"};
  auto randomCase = [&](std::string t) {
    for (char& ch : t)
      if (rng() % 2) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return t;
  };
  for (size_t i = 1; i < n; ++i) {
    std::string name;
    switch (rng() % 9) {
      case 0: name = randomCase("readme.txt"); break;
      case 1: name = randomCase(prefix40) + std::to_string(rng() % 5000) + ".JPG"; break;
      case 2: name = prefix70 + std::to_string(rng() % 300); break;
      case 3: name = std::string(accents[rng() % 7]) + std::to_string(rng() % 100); break;
      case 4:
        name = "x";
        name.append(accents[rng() % 7]).append(randomCase("abcdefghij")).append(accents[rng() % 7]);
        break;
      case 5: name = randomCase(std::string(1 + rng() % 3, char('a' + rng() % 3))); break;
      default: name = randomCase("file_") + std::to_string(rng() % 100000) + ".dat"; break;
    }
    const bool dir = rng() % 20 == 0;
    const ID parent = dirs[rng() % dirs.size()];
    ID id = *s.Add(parent, name, 0, 0, 0, dir ? FlagDir : 0);
    if (dir) dirs.push_back(id);
    // Taken after this round's Add and dropped before the next, since growing Nodes could move the
    // entries.
    Node& nd = s.Nodes[id];
    const uint64_t r = rng();
    // One size in four is a random value shifted right by 0 to 63 bits, so it can have any
    // magnitude; the others are one of eight multiples of 1000 and tie often.
    nd.Size = r % 4 == 0 ? (rng() >> (rng() % 64)) : (rng() % 8) * 1000;
    // A third are 0, directories among them, so allocated shares also meet parents with nothing to
    // divide by.
    nd.Allocated = r % 3 == 0 ? 0 : (rng() % 16) << (rng() % 40);
    // One in five has no time, and the rest fall within 50 consecutive values, so ties are common.
    nd.Modified = rng() % 5 == 0 ? 0 : uint32_t(1'600'000'000 + rng() % 50);
    nd.Files = uint32_t(rng() % 7);
    // 0xFFFFFFFF is the largest 32-bit count, so a key built from it uses every bit of the field.
    nd.Dirs = rng() % 11 == 0 ? 0xFFFFFFFF : uint32_t(rng() % 3);
  }
  return s;
}

// Every column with both values of the allocated flag; each test takes both directions.
std::vector<Sort> everyColumn() {
  std::vector<Sort> out;
  for (const char* col : {"Name", "Size", "Allocated", "Files", "Folders", "Modified", "% of Parent", "", "Type"})
    for (bool alloc : {false, true}) out.push_back(Sort{col, false, alloc});
  return out;
}

// Returns n different IDs, root included, and needs n <= nodes: a larger n would pad the list with
// zeros. The same seed gives the same set whether or not it is ordered, which the cancellation
// test relies on.
std::vector<ID> pick(size_t nodes, size_t n, uint32_t seed, bool ordered) {
  std::vector<ID> all(nodes);
  std::iota(all.begin(), all.end(), 0);
  std::mt19937 rng(seed);
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(n);
  if (ordered) std::sort(all.begin(), all.end());
  return all;
}

std::string describe(const Sort& so, size_t n) {
  return fmt::format("column \"{}\" desc {} alloc {} n {}", so.Column, so.Desc, so.Allocated, n);
}

TEST(SortProperty, EveryPathGivesTheReferenceOrder) {
  Snapshot s = randomSnapshot(12000, 1);
  uint32_t seed = 0;
  for (size_t n : {0, 1, 2, 11, 12, 13, 4095, 4096}) {
    for (Sort so : everyColumn()) {
      // One list in three is handed over in ascending ID order, the rest shuffled.
      const bool ordered = (++seed % 3) == 0;
      const std::vector<ID> in = pick(s.Nodes.size(), n, seed, ordered);
      std::vector<ID> want[2];
      // Indexed by direction: want[0] is ascending and want[1] descending.
      for (int d = 0; d < 2; ++d) want[d] = referenceSort(s, in, Sort{so.Column, d == 1, so.Allocated});
      for (bool desc : {false, true}) {
        so.Desc = desc;
        std::vector<ID> a = in, b = in;
        s.Sort(a, so);
        ASSERT_TRUE(s.SortContext({}, b, so));
        ASSERT_EQ(a, want[desc]) << "Sort " << describe(so, n);
        ASSERT_EQ(b, want[desc]) << "SortContext " << describe(so, n);
        // Works on b as just sorted by so, which is why b is checked first. The result must be the
        // opposite direction with ties still by ascending ID.
        ASSERT_TRUE(s.ReverseSortContext({}, b, so));
        ASSERT_EQ(b, want[!desc]) << "ReverseSortContext " << describe(so, n);
      }
    }
  }
}

// Above 131,072 entries the radix sorts run several workers: one worker and
// eight must give the same list, and that list is the reference order.
TEST(SortProperty, ParallelWorkersGiveTheReferenceOrder) {
  Snapshot s = randomSnapshot(150000, 2);
  uint32_t seed = 100;
  for (Sort so : everyColumn()) {
    const bool ordered = (++seed % 4) == 0;
    const std::vector<ID> in = pick(s.Nodes.size(), 140000, seed, ordered);
    std::vector<ID> want[2];
    for (int d = 0; d < 2; ++d) want[d] = referenceSort(s, in, Sort{so.Column, d == 1, so.Allocated});
    for (bool desc : {false, true}) {
      so.Desc = desc;
      std::vector<ID> one = in, eight = in;
      {
        base::ProcessorsForTesting p(1);
        ASSERT_TRUE(s.SortContext({}, one, so));
      }
      // Stays in force for the reversal below too. 140,000 entries give two workers here, as
      // 140000 / 65536 rounds down to 2.
      base::ProcessorsForTesting p(8);
      ASSERT_TRUE(s.SortContext({}, eight, so));
      ASSERT_EQ(one, eight) << describe(so, in.size());
      ASSERT_EQ(eight, want[desc]) << describe(so, in.size());
      ASSERT_TRUE(s.ReverseSortContext({}, eight, so));
      ASSERT_EQ(eight, want[!desc]) << "ReverseSortContext " << describe(so, in.size());
    }
  }
}

// --- name radix sort ---

struct NameCase {
  const char* what;
  std::vector<std::string> names;
};

std::vector<NameCase> nameCases() {
  std::mt19937 rng(3);
  auto randomCase = [&](std::string t) {
    for (char& ch : t)
      if (rng() % 2) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return t;
  };
  std::vector<NameCase> out;
  {
    NameCase c{"shared 40-byte prefix", {}};
    // Ignoring case there are at most 3000 different names for 5000 entries, so at least 2000
    // repeat an earlier one and have to be placed by ID.
    for (int i = 0; i < 5000; ++i)
      c.names.push_back(randomCase("dcim_camera_roll_2024_summer_holiday_ab_") + std::to_string(rng() % 3000) +
                        (rng() % 2 ? ".JPG" : ".jpg"));
    out.push_back(std::move(c));
  }
  {
    NameCase c{"case variants of one name", {}};
    for (int i = 0; i < 5000; ++i) c.names.push_back(randomCase("readme.txt"));
    out.push_back(std::move(c));
  }
  {
    NameCase c{"sharing over 64 bytes", {}};
    // 64 + 7 = 71 bytes are shared, so the digits start at the last byte of the ninth 8-byte key.
    const std::string p = std::string(64, 'a') + "bcdefgh";
    for (int i = 0; i < 5000; ++i) c.names.push_back(randomCase(p) + std::to_string(rng() % 4000));
    out.push_back(std::move(c));
  }
  {
    NameCase c{"non-ASCII inside the shared prefix", {}};
    // "photos_" is 7 bytes long, so the two bytes of the first é fall on either side of the first
    // 8-byte boundary.
    const std::string p = "photos_\xc3\xa9t\xc3\xa9_2023_";
    for (int i = 0; i < 5000; ++i) c.names.push_back((rng() % 2 ? "PHOTOS_\xc3\x89T\xc3\x89_2023_" : p) + std::to_string(rng() % 4000));
    out.push_back(std::move(c));
  }
  {
    NameCase c{"lower forms of another byte length", {}};
    // Different spellings can fold to the same name at different lengths: "\xc8\xba" twice is 4
    // bytes, but its lower-case form is the 6 bytes of the last entry.
    const char* odd[] = {"\xe2\x84\xaa", "k", "K", "\xc8\xba", "\xe2\xb1\xa5", "\xe2\xb1\xa5\xe2\xb1\xa5"};
    for (int i = 0; i < 5000; ++i) {
      std::string n;
      for (int j = 0, parts = 1 + int(rng() % 5); j < parts; ++j) n += odd[rng() % 6];
      c.names.push_back(n + (rng() % 2 ? "elvin" : ""));
    }
    out.push_back(std::move(c));
  }
  return out;
}

TEST(SortNames, RadixMatchesReference) {
  for (const NameCase& c : nameCases()) {
    Snapshot s = New("/r");
    std::vector<ID> ids;
    for (const std::string& n : c.names) ids.push_back(add(s, n));
    // The names were added in ID order, so without the shuffle ties would already stand in the
    // expected order.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(9));
    for (bool desc : {false, true}) {
      const Sort so{"Name", desc, false};
      std::vector<ID> got = ids;
      ASSERT_TRUE(s.SortContext({}, got, so));
      EXPECT_EQ(got, referenceSort(s, ids, so)) << c.what << " desc " << desc;
    }
  }
}

TEST(SortNames, CaseVariantsEndInIDOrder) {
  Snapshot s = New("/r");
  std::mt19937 rng(5);
  std::vector<ID> ids;
  for (int i = 0; i < 5000; ++i) {
    // All 5000 names fold to "readme.txt", so the name keys never separate them, and both
    // directions must end in plain ascending ID order.
    std::string n = "ReadMe.TXT";
    for (char& ch : n)
      if (rng() % 2) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    ids.push_back(add(s, n));
  }
  std::vector<ID> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::shuffle(ids.begin(), ids.end(), rng);
  for (bool desc : {false, true}) {
    std::vector<ID> got = ids;
    ASSERT_TRUE(s.SortContext({}, got, Sort{"Name", desc, false}));
    EXPECT_EQ(got, sorted) << "desc " << desc;
  }
}

// --- cancellation ---

TEST(SortCancel, AlreadyCancelledLeavesTheListAlone) {
  Snapshot s = randomSnapshot(6000, 4);
  base::CancelSource src;
  src.cancel(base::Error("stopped by test"));
  // An empty list must report the cancellation as well, although there is nothing to sort.
  for (size_t n : {0, 10, 5000}) {
    for (const char* col : {"Name", "Size", "% of Parent"}) {
      const std::vector<ID> in = pick(s.Nodes.size(), n, uint32_t(n), false);
      std::vector<ID> got = in;
      Status st = s.SortContext(src.handle(), got, Sort{col, false, false});
      ASSERT_FALSE(st) << col;
      EXPECT_EQ(st.error().message(), "stopped by test");
      EXPECT_EQ(got, in);
      // got was never sorted, which doesn't matter here: the call has to return the error before
      // it touches the list.
      st = s.ReverseSortContext(src.handle(), got, Sort{col, false, false});
      ASSERT_FALSE(st);
      EXPECT_EQ(got, in);
    }
  }
  // sortCompare is called directly and held to less: it may reorder the list, but must return the
  // error and keep the same IDs. Picking again with seed 1 and ordered set gives that same set in
  // ascending order.
  std::vector<ID> big = pick(s.Nodes.size(), 5000, 1, false);
  Status st = sortdetail::sortCompare(s, src.handle(), big, Sort{"Size", false, false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stopped by test");
  std::sort(big.begin(), big.end());
  EXPECT_EQ(big, pick(s.Nodes.size(), 5000, 1, true));
}

}  // namespace
}  // namespace ostrel::index
