/*
 * Checks how duplicate candidates are picked, sorted and grouped by folded name and size, from
 * trees given as lists of paths and sizes. makeTree yields a snapshot and a path-to-ID map; a test
 * may then flag nodes, calls one of the candidate functions, and compares IDs directly or as paths
 * through named. The larger grouping test works out its own reference with a plain map and expects
 * the same result under one and eight processors.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../ops_tree.h"
#include "base/cancel.h"
#include "base/cpu.h"
#include "base/unicode.h"
#include "index/duplicates/duplicates.h"

namespace ostrel::index {
namespace {

using testing::Entry;
using testing::makeTree;
using testing::Tree;

// Groups as lists of paths, in result order.
std::vector<std::vector<std::string>> named(const Tree& t, const std::vector<DuplicateGroup>& groups) {
  // The map is inverted so results read as paths. at() throws for an ID that no entry made, so a
  // stray ID fails the test instead of showing as an empty path.
  std::map<ID, std::string> byID;
  for (const auto& [p, id] : t.ids) byID[id] = p;
  std::vector<std::vector<std::string>> out;
  for (const DuplicateGroup& g : groups) {
    std::vector<std::string> paths;
    for (ID id : g.IDs) paths.push_back(byID.at(id));
    out.push_back(paths);
  }
  return out;
}

// Entries ending in a slash are the folders that later entries sit in. want is compared in order,
// both the groups and the paths within each.
struct QuickCase {
  const char* what;
  std::vector<Entry> entries;
  uint64_t minSize;
  std::vector<std::vector<std::string>> want;
};

// The invalid-byte rows guard against folding decoded runes alone: 0xFF and 0xFE both decode to
// U+FFFD and would then merge. In the last row size 9 comes first; the two groups of size 5 follow
// by first ID, so the one starting at a/p precedes the one starting at a/r.
TEST(DuplicateCandidates, QuickGroupsByFoldedNameAndSize) {
  const std::vector<QuickCase> cases = {
      {"ASCII case ignored", {{"a/", 0}, {"a/Report.PDF", 10}, {"report.pdf", 10}}, 0, {{"a/Report.PDF", "report.pdf"}}},
      {"non-ASCII case ignored", {{"a/", 0}, {"a/\xc3\x84.txt", 5}, {"\xc3\xa4.txt", 5}}, 0, {{"a/\xc3\x84.txt", "\xc3\xa4.txt"}}},
      {"equal names, other sizes", {{"a/", 0}, {"a/x", 10}, {"x", 11}}, 0, {}},
      {"other names, equal sizes", {{"x", 10}, {"y", 10}}, 0, {}},
      {"invalid bytes stay apart", {{"a/", 0}, {"a/\xff.txt", 7}, {"\xfe.txt", 7}, {"b/", 0}, {"b/\xfd.txt", 7}}, 0, {}},
      {"invalid bytes apart from U+FFFD", {{"a/", 0}, {"a/\xff", 7}, {"\xef\xbf\xbd", 7}}, 0, {}},
      {"same invalid bytes, case ignored around them",
       {{"a/", 0}, {"a/\xffX.txt", 7}, {"\xffx.TXT", 7}},
       0,
       {{"a/\xffX.txt", "\xffx.TXT"}}},
      {"empty files with a minimum of 0", {{"a/", 0}, {"a/e", 0}, {"e", 0}}, 0, {{"a/e", "e"}}},
      {"empty files with a minimum of 1", {{"a/", 0}, {"a/e", 0}, {"e", 0}}, 1, {}},
      {"below the minimum", {{"a/", 0}, {"a/m", 1048575}, {"m", 1048575}}, 1048576, {}},
      {"at the minimum", {{"a/", 0}, {"a/m", 1048576}, {"m", 1048576}}, 1048576, {{"a/m", "m"}}},
      {"order: size descending, then first ID",
       {{"a/", 0}, {"b/", 0}, {"c/", 0}, {"a/p", 5}, {"b/p", 5}, {"c/p", 5}, {"a/q", 9}, {"b/q", 9},
        {"a/r", 5}, {"c/r", 5}},
       0,
       {{"a/q", "b/q"}, {"a/p", "b/p", "c/p"}, {"a/r", "c/r"}}},
  };
  for (const QuickCase& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t = makeTree(c.entries);
    auto r = DuplicateCandidatesOver(t.s, {}, 0, c.minSize);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(named(t, r->Groups), c.want);
    EXPECT_TRUE(r->Issues.empty());
    // Only names and sizes were compared, so no file counts as checked.
    EXPECT_EQ(r->Checked, 0u);
    for (const DuplicateGroup& g : r->Groups) EXPECT_TRUE(std::is_sorted(g.IDs.begin(), g.IDs.end()));
  }
}

// Each flag goes on one side of a pair, so the other side stays a candidate but has no partner.
// The cloud flag goes on both sides and excludes neither. A flag on the folders link and meta must
// drop the unflagged files inside them.
TEST(DuplicateCandidates, FlagsDecideWhoIsACandidate) {
  Tree t = makeTree({{"a/", 0}, {"b/", 0}, {"link/", 0}, {"meta/", 0}, {"a/f", 4}, {"b/f", 4}, {"a/alias", 4},
                     {"b/alias", 4}, {"a/ln", 4}, {"b/ln", 4}, {"a/part", 4}, {"b/part", 4}, {"a/cloud", 4},
                     {"b/cloud", 4}, {"link/f", 4}, {"meta/f", 4}, {"a/unres", 4}, {"b/unres", 4}});
  // OR keeps the flags a node already has, such as the one that marks a folder.
  auto flag = [&](const std::string& p, uint16_t f) { t.s.Nodes[t[p]].Flags |= f; };
  flag("b/alias", FlagHardLink);
  flag("b/ln", FlagReparse);
  flag("b/part", FlagIncomplete);
  flag("b/unres", FlagUnresolved);
  flag("a/cloud", FlagCloud);
  flag("b/cloud", FlagCloud);
  flag("link", FlagReparse);
  flag("meta", FlagUnresolved);
  auto ids = unsortedDuplicateCandidates(t.s, {}, 0, 0);
  ASSERT_TRUE(ids);
  std::set<ID> got(ids->begin(), ids->end());
  for (const char* p : {"a/f", "b/f", "a/alias", "a/ln", "a/part", "a/cloud", "b/cloud", "a/unres"}) {
    EXPECT_TRUE(got.contains(t[p])) << p;
  }
  // The exact count rules out extras such as b/alias or link/f, which the loop above does not look
  // for.
  EXPECT_EQ(got.size(), 8u);
  auto r = DuplicateCandidatesOver(t.s, {}, 0, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(named(t, r->Groups), (std::vector<std::vector<std::string>>{{"a/f", "b/f"}, {"a/cloud", "b/cloud"}}));

  // A scope inside a link or unresolved folder has no candidates at all.
  for (const char* scope : {"link/f", "meta/f"}) {
    // The scope is the unflagged file itself, so the flag is found only by looking at the folders
    // above the scope, not by walking down from it.
    auto inside = unsortedDuplicateCandidates(t.s, {}, t[scope], 0);
    ASSERT_TRUE(inside) << scope;
    EXPECT_TRUE(inside->empty()) << scope;
  }
}

TEST(DuplicateCandidates, SortedBySizeThenID) {
  Tree t = makeTree({{"c", 3}, {"a", 1}, {"b", 3}, {"d", 2}});
  auto ids = duplicateCandidates(t.s, {}, 0, 0);
  ASSERT_TRUE(ids);
  // Sizes run 1, 2, 3, 3. c and b tie at 3 and fall back to the ID, so c comes first although its
  // name sorts after b.
  EXPECT_EQ(*ids, (std::vector<ID>{t["a"], t["d"], t["c"], t["b"]}));
}

TEST(DuplicateCandidates, ScopesAndErrors) {
  Tree t = makeTree({{"a/", 0}, {"a/x", 3}, {"x", 3}});
  // The twin a/x lies outside this scope, so x alone makes no group.
  auto single = DuplicateCandidatesOver(t.s, {}, t["x"], 0);
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->Groups.empty());
  auto one = DuplicateCandidatesOver(t.s, {}, t["a"], 0);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Groups.empty());
  for (ID bad : {NoID, ID(t.s.Nodes.size())}) {
    auto r = DuplicateCandidatesOver(t.s, {}, bad, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid scope");
    EXPECT_FALSE(unsortedDuplicateCandidates(t.s, {}, bad, 0));
    EXPECT_FALSE(duplicateCandidates(t.s, {}, bad, 0));
  }
  base::CancelSource src;
  // Cancelled before the call, so the search must return the source's own error and no result.
  src.cancel(Error("stopped here"));
  auto c = DuplicateCandidatesOver(t.s, src.handle(), 0, 0);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "stopped here");
}

// Keys whose hashes all collide still group only by name and size.
TEST(DuplicateCandidates, GroupingSurvivesHashCollisions) {
  Tree t = makeTree({{"a/", 0}, {"a/x", 1}, {"a/y", 1}, {"x", 1}, {"X", 2}, {"a/X", 2}, {"y", 1}, {"z", 1}});
  std::vector<duplicateKey> keys;
  std::vector<ID> links;
  // One made-up hash for every key leaves only the comparison of names and sizes to separate them.
  for (const char* p : {"a/x", "a/y", "x", "X", "a/X", "y", "z"}) keys.push_back({0x5a5a0000u, t[p]});
  links.resize(keys.size());
  for (unsigned shift : {0u, 6u, 32u}) {
    auto g = groupDuplicateKeys(t.s, {}, keys, shift, links);
    ASSERT_TRUE(g);
    sortDuplicateGroups(*g);
    // x and X fold to the same name but have sizes 1 and 2, so they stay apart. z has no partner
    // and is dropped.
    EXPECT_EQ(named(t, *g), (std::vector<std::vector<std::string>>{{"X", "a/X"}, {"a/x", "x"}, {"a/y", "y"}}))
        << shift;
  }
}

// A wide tree through the partitioned path gives what one worker and a plain
// map give.
TEST(DuplicateCandidates, ParallelMatchesSerialAndReference) {
  std::vector<Entry> entries;
  for (int d = 0; d < 40; ++d) entries.push_back({"d" + std::to_string(d) + "/", 0});
  std::mt19937 rng(7);
  // Photo and photo fold together, as do the two spellings with the umlaut; the two invalid bytes
  // must not.
  const char* stems[] = {"Photo", "photo", "\xc3\x84pfel", "\xc3\xa4PFEL", "\xff", "\xfe", "notes"};
  for (int i = 0; i < 140000; ++i) {
    std::string name = std::string(stems[rng() % 7]) + std::to_string(rng() % 3000);
    entries.push_back({"d" + std::to_string(rng() % 40) + "/" + name + "_" + std::to_string(i % 7), rng() % 50});
  }
  // Paths repeat by chance; keep the first of each.
  std::set<std::string> seen;
  std::vector<Entry> unique;
  for (const Entry& e : entries) {
    if (seen.insert(e.path).second) unique.push_back(e);
  }
  Tree t = makeTree(unique);

  std::map<std::pair<std::string, uint64_t>, std::vector<ID>> ref;
  // ID 0 is the root, so the walk starts at 1. IDs rise, which leaves each list in the reference
  // sorted.
  for (ID id = 1; id < t.s.Nodes.size(); ++id) {
    if (t.s.Nodes[id].IsDir()) continue;
    std::string key;
    std::string_view name = t.s.NameView(id);
    // Lower-cased runes; invalid bytes kept as they are.
    for (size_t i = 0; i < name.size();) {
      size_t at = i;
      char32_t r = base::decodeRune(name, i);
      // decodeRune moves i forward. A real U+FFFD takes three bytes, so a replacement rune after a
      // single byte marks an invalid one, whose raw value is kept to hold 0xFF and 0xFE apart.
      if (r == base::kReplacement && i == at + 1) {
        key.push_back(name[at]);
      } else {
        base::appendRune(key, base::lowerRune(r));
      }
    }
    ref[{key, t.s.Nodes[id].Size}].push_back(id);
  }
  std::vector<DuplicateGroup> want;
  for (auto& [k, ids] : ref) {
    if (ids.size() >= 2) want.push_back({ids, k.second});
  }
  // The map yields groups in name order; this puts them in the order the search returns.
  sortDuplicateGroups(want);

  auto toPairs = [](const std::vector<DuplicateGroup>& gs) {
    std::vector<std::pair<uint64_t, std::vector<ID>>> out;
    for (const auto& g : gs) out.push_back({g.Size, g.IDs});
    return out;
  };
  for (int procs : {1, 8}) {
    base::setProcessorsForTesting(procs);
    auto r = DuplicateCandidatesOver(t.s, {}, 0, 0);
    // Reset before the assertion, since a failing ASSERT returns and would leave the setting to
    // later tests.
    base::setProcessorsForTesting(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(toPairs(r->Groups), toPairs(want)) << procs << " processors";
  }
}

}  // namespace
}  // namespace ostrel::index
