/*
 * Checks sortIdentities, which groups pairs of file identity and ID, and markHardLinks, which
 * takes the grouped list, leaves the sizes on one name of each file and turns the other names into
 * zero-sized aliases flagged FlagHardLink. Small hand-made snapshots pin down which name keeps the
 * bytes. Large trees from seeded generators are compared with a plain recomputation or between
 * counts of workers. Tests that set the processor count reset it with 0 before they end.
 */
#include "index/hardlinks.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "base/cpu.h"

namespace ostrel::index {
namespace {

// Equal identities adjacent, each run in ascending ID, nothing lost.
void expectGrouped(const std::vector<Identity>& in, const std::vector<Identity>& out) {
  // A fatal assertion in a helper returns from the helper only, so the calling test goes on to its
  // next input. The loop below may rely on equal sizes.
  ASSERT_EQ(in.size(), out.size());
  std::map<uint64_t, std::vector<ID>> want, seen;
  for (const Identity& p : in) want[p.file].push_back(p.id);
  // Only the expected side is sorted. The runs of the output are recorded as they stand, so the
  // final comparison also fails on a run out of ID order. Vectors keep repeated IDs, so a dropped
  // duplicate shows too.
  for (auto& [f, ids] : want) std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < out.size();) {
    size_t j = i;
    while (j < out.size() && out[j].file == out[i].file) ++j;
    // Identities 5, 5, 9, 5 would fail here: the second run of 5 finds the entry left by the
    // first.
    ASSERT_FALSE(seen.count(out[i].file)) << "identity " << out[i].file << " split";
    for (size_t k = i; k < j; ++k) seen[out[i].file].push_back(out[k].id);
    i = j;
  }
  EXPECT_EQ(seen, want);
}

TEST(HardLinksParallel, SortGroupsEqualIdentitiesInIDOrder) {
  base::setProcessorsForTesting(8);
  std::mt19937_64 rng(7);
  // The modulus n / 3 + 1 gives a single identity for n up to 2, 334 for 1000 and 100,001 for
  // 300,000. IDs are drawn with repeats, so equal pairs can occur.
  for (size_t n : {0, 1, 2, 1000, 300000}) {
    std::vector<Identity> in;
    for (size_t i = 0; i < n; ++i) {
      // Few distinct identities, so runs are long and buckets crowded.
      in.push_back({rng() % (n / 3 + 1) * 0x10001, ID(rng() % 1000000)});
    }
    expectGrouped(in, sortIdentities(in));
  }
  base::setProcessorsForTesting(0);
}

// Pieces split at identity boundaries: one keeper per file whatever the count of workers.
TEST(HardLinksParallel, MarkingInPiecesAgreesWithOnePiece) {
  // 200,000 names of about 60,000 files in 50 nested folders.
  auto build = [](Snapshot& s, std::vector<Identity>& ids) {
    // The fixed seed makes every call build the same tree and identities, which lets the flags of
    // two runs be compared node by node.
    std::mt19937_64 rng(11);
    std::vector<ID> dirs{0};
    for (int d = 0; d < 50; ++d) dirs.push_back(*s.Add(dirs[rng() % dirs.size()], "d" + std::to_string(d), 0, 0, 0, FlagDir));
    for (int i = 0; i < 200000; ++i) {
      // With 1000 possible names in 51 folders, siblings often share a name, so several nodes can
      // have the same path.
      const ID id = *s.Add(dirs[rng() % dirs.size()], "f" + std::to_string(rng() % 1000), 10, 10, 0, 0);
      ids.push_back({rng() % 60000, id});
    }
  };
  auto marks = [&](int workers) {
    Snapshot s = New("/r");
    std::vector<Identity> ids;
    build(s, ids);
    base::setProcessorsForTesting(workers);
    // Both the sort and the marking run under the chosen worker count; building the tree does not.
    const uint64_t marked = markHardLinks(s, sortIdentities(ids));
    base::setProcessorsForTesting(0);
    std::set<uint64_t> files;
    for (const Identity& p : ids) files.insert(p.file);
    // One name of each distinct file stays unmarked, so the count is names minus files.
    EXPECT_EQ(marked, ids.size() - files.size()) << workers << " workers";
    std::vector<uint16_t> flags;
    for (const Node& n : s.Nodes) flags.push_back(n.Flags);
    return flags;
  };
  EXPECT_TRUE(marks(8) == marks(1));
}

TEST(HardLinks, FurtherNamesBecomeAliases) {
  Snapshot s = New("/r");
  const ID a = *s.Add(0, "a", 100, 4096, 0, 0);
  const ID b = *s.Add(0, "b", 100, 4096, 0, 0);
  const ID c = *s.Add(0, "c", 7, 4096, 0, 0);
  const ID d = *s.Add(0, "d", 7, 4096, 0, 0);
  const ID e = *s.Add(0, "e", 7, 4096, 0, 0);
  const ID lone = *s.Add(0, "lone", 3, 4096, 0, 0);
  // File 5 has the names a and b, file 9 has c, d and e, and file 1 has only lone. The pairs are
  // shuffled, so the keeper cannot come from their order here.
  std::vector<Identity> ids{{9, e}, {5, b}, {9, c}, {1, lone}, {5, a}, {9, d}};
  EXPECT_EQ(markHardLinks(s, sortIdentities(ids)), 3u);
  EXPECT_EQ(s.HardLinks, 3u);
  for (ID keep : {a, c, lone}) {
    EXPECT_EQ(s.Nodes[keep].Flags & FlagHardLink, 0);
    EXPECT_NE(s.Nodes[keep].Size, 0u);
  }
  for (ID alias : {b, d, e}) {
    // The names were added with no flags, so the whole flag word must equal FlagHardLink.
    EXPECT_EQ(s.Nodes[alias].Flags, FlagHardLink);
    EXPECT_EQ(s.Nodes[alias].Size, 0u);
    EXPECT_EQ(s.Nodes[alias].Allocated, 0u);
  }
  s.Finalize();
  // Each file's bytes count once, 100 + 7 + 3, while Files still counts all six names.
  EXPECT_EQ(s.Nodes[0].Size, 110u);
  EXPECT_EQ(s.Nodes[0].Files, 6u);
}

// Whatever order the walk added the names in, the same one keeps the bytes.
TEST(HardLinks, TheLowestPathKeepsTheSizes) {
  struct Case {
    std::vector<std::string> names;  // of one file, in the order the walk added them
    std::string keeper;
  } cases[] = {
      {{"z/f", "a/f"}, "a/f"},
      {{"a/f", "z/f"}, "a/f"},
      {{"x", "w/x"}, "w/x"},
      {{"a/f", "a b/f"}, "a b/f"},  // byte order: ' ' sorts before '/'
      {{"b", "a/c/d", "a/cd", "a/b/z"}, "a/b/z"},
      {{"\xc3\xa9", "e"}, "e"},
  };
  // The last case needs bytes compared as unsigned: 0xC3 is above 'e' (0x65), but as a signed char
  // it would be negative and sort first.
  for (const Case& c : cases) {
    Snapshot s = New("/r");
    std::vector<Identity> ids;
    std::vector<ID> nodes;
    for (const std::string& path : c.names) {
      ID parent = 0;
      size_t from = 0;
      // Each component before a slash becomes a new folder node, and no existing one is looked up.
      // The names "a/c/d" and "a/cd" therefore hang under two separate nodes called "a".
      for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
        parent = *s.Add(parent, path.substr(from, slash - from), 0, 0, 0, FlagDir);
      }
      nodes.push_back(*s.Add(parent, path.substr(from), 100, 4096, 0, 0));
      ids.push_back({42, nodes.back()});
    }
    EXPECT_EQ(markHardLinks(s, sortIdentities(ids)), c.names.size() - 1);
    for (size_t i = 0; i < nodes.size(); ++i) {
      const bool keeper = c.names[i] == c.keeper;
      EXPECT_EQ(s.Nodes[nodes[i]].Size, keeper ? 100u : 0u) << c.names[i];
      EXPECT_EQ((s.Nodes[nodes[i]].Flags & FlagHardLink) != 0, !keeper) << c.names[i];
    }
  }
}

// Names that are prefixes of one another, and bytes that sort before the separator.
TEST(HardLinks, TheKeeperIsTheLowestPathAmongRandomNames) {
  const std::vector<std::string> names = {"a", "ab", "a b", "a.b", "a!", "b", "\xff", "A"};
  for (const char* root : {"/r", "/", "C:\\r"}) {
    std::mt19937_64 rng(5);
    Snapshot s = New(root);
    std::vector<ID> dirs{0}, files;
    for (int i = 0; i < 600; ++i) {
      const ID parent = dirs[rng() % dirs.size()];
      const std::string& name = names[rng() % names.size()];
      if (rng() % 3 == 0) {
        dirs.push_back(*s.Add(parent, name, 0, 0, 0, FlagDir));
      } else {
        files.push_back(*s.Add(parent, name, 1, 1, 0, 0));
      }
    }
    std::vector<Identity> ids;
    for (ID f : files) ids.push_back({rng() % 40, f});  // about ten names a file
    markHardLinks(s, sortIdentities(ids));
    std::map<uint64_t, std::pair<std::string, ID>> lowest;
    for (const Identity& p : ids) {
      const std::string path = s.Path(p.id);
      auto [it, fresh] = lowest.try_emplace(p.file, path, p.id);
      // The strict comparison keeps the first entry on equal paths. Siblings may share a name
      // here, and the files are listed in the order they were added, so the name added first is
      // the expected keeper.
      if (!fresh && path < it->second.first) it->second = {path, p.id};
    }
    for (const Identity& p : ids) {
      const bool keeper = lowest[p.file].second == p.id;
      EXPECT_EQ((s.Nodes[p.id].Flags & FlagHardLink) == 0, keeper) << root << " " << s.Path(p.id);
    }
  }
}

}  // namespace
}  // namespace ostrel::index
