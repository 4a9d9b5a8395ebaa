/*
 * Checks the insight figures of a folder against a second, simpler count of the same tree.
 * generated builds a seeded random tree, compute visits each node directly, and the main test
 * compares the two results for the root and some subfolders. The other tests use small fixed
 * inputs for category ties, issue paths, detached folders, tool scope, size options and age rows.
 * The current time is a constant passed in as an argument, so ages do not depend on when the tests
 * run.
 */
#include "desktop/insights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "index/search/categories.h"
#include "snapshots.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using clock = std::chrono::system_clock;

// generated subtracts ages from this value and computeInsights receives the same moment as now, so
// the age of each dated file is known exactly.
constexpr uint32_t nowSecs = 1'700'000'000;
const clock::time_point now{std::chrono::seconds(nowSecs)};
constexpr uint64_t MiB = 1'048'576;

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // cast.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A tree with every kind of file the insights look at: all categories, big
// and small, old and new, undated, cloud-only, and names repeated in other
// letter cases so that duplicates by name and size form.
index::Snapshot generated(std::mt19937& rng, size_t n) {
  // Two pairs differ only in case, so a duplicate search that respected case would find other
  // groups than compute does. README covers the name without an extension.
  const std::vector<std::string> names = {"Movie.mp4", "movie.MP4", "photo.jpg", "setup.exe", "Setup.EXE",
                                          "disk.iso", "backup.zip", "trace.log", "x.tmp", "notes.xyz",
                                          "README", "code.cpp"};
  // 100 MiB and one byte less lie on both sides of the size limit for old files. 0 and 500 are too
  // small to count as duplicates. 2 MiB is listed twice, which makes equal sizes more likely.
  const std::vector<uint64_t> sizes = {0, 500, 2 * MiB, 2 * MiB, 150 * MiB, 100 * MiB, 100 * MiB - 1};
  // The negative age dates a file one day after now.
  const std::vector<int64_t> ages = {-86400, 0, 86400 * 10, 86400 * 30, 86400 * 31, 86400 * 200,
                                     86400 * 365, 86400 * 400, 86400 * 2000};
  index::Snapshot s = index::New("/r");
  std::vector<ID> folders{0};
  for (size_t i = 0; i < n; ++i) {
    // New folders join the list the parent is drawn from, so the tree nests to random depths.
    const ID parent = folders[rng() % folders.size()];
    if (rng() % 6 == 0) {
      folders.push_back(*s.Add(parent, "d" + std::to_string(i), 0, 0, 0, index::FlagDir));
      continue;
    }
    const uint64_t size = sizes[rng() % sizes.size()];
    const bool undated = rng() % 13 == 0;
    // Zero marks an undated file. The subtraction is done in int64_t so that a negative age simply
    // yields a later date, which still fits in 32 bits.
    const uint32_t modified = undated ? 0 : uint32_t(int64_t(nowSecs) - ages[rng() % ages.size()]);
    const uint16_t flags = rng() % 17 == 0 ? index::FlagCloud : 0;
    (void)*s.Add(parent, names[rng() % names.size()], size, size + 4096, modified, flags);
  }
  s.Finalize();
  return s;
}

// Holds the expected figures. ranges is sized from AgeRanges, so it can be compared with the
// computed profile entry by entry.
struct direct {
  index::AgeTotals total, unknown, cloud, oldStale;
  std::vector<index::AgeTotals> ranges = std::vector<index::AgeTotals>(index::AgeRanges.size());
  std::map<std::string, std::pair<uint64_t, uint64_t>> cats;  // key: bytes, count
  int64_t groups = 0;
  uint64_t waste = 0;
};

// Max is an inclusive upper limit in seconds, and a Max of zero stands for no limit. The first
// match wins, so this relies on the ranges being ordered from young to old.
size_t rangeOf(int64_t age) {
  for (size_t r = 0; r < index::AgeRanges.size(); ++r) {
    const auto& a = index::AgeRanges[r];
    if (a.Max.count() == 0 || age <= a.Max.count()) return r;
  }
  return index::AgeRanges.size() - 1;
}

// One pass over the nodes adds up the files inside the scope and counts the copies of each size
// and name. Duplicate groups need the second loop, because only after the pass is it known which
// keys occurred more than once.
direct compute(const index::Snapshot& s, ID scope) {
  direct d;
  std::map<std::pair<uint64_t, std::string>, uint64_t> dup;
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    const index::Node& n = s.Nodes[id];
    if (n.IsDir() || !s.Contains(scope, id)) continue;
    d.total.add(n);
    if (n.Flags & index::FlagCloud) d.cloud.add(n);
    if (n.Modified == 0) {
      d.unknown.add(n);
    } else {
      // A file dated after now has a negative age, which is raised to zero and so falls into the
      // youngest range. Without the signed type the difference would wrap to a huge age.
      const size_t r = rangeOf(std::max<int64_t>(0, int64_t(nowSecs) - n.Modified));
      d.ranges[r].add(n);
      // A file counts as old only if its range is stale and it has at least 100 MiB, so 100 MiB -
      // 1 is left out at any age.
      if (index::AgeRanges[r].Stale && n.Size >= 100 * MiB) d.oldStale.add(n);
    }
    const std::string name(s.NameView(id));
    const size_t dot = name.rfind('.');
    // The extension runs from the last dot, dot included, in lower case: "Setup.EXE" gives ".exe".
    // A name without a dot passes an empty extension.
    const std::string key(index::CategoryKey(dot == std::string::npos ? "" : lower(name.substr(dot))));
    d.cats[key].first += n.Size;
    d.cats[key].second += 1;
    // The key pairs the size with the lower-case name, and files under 1 MiB are not considered.
    if (n.Size >= MiB) ++dup[{n.Size, lower(name)}];
  }
  for (const auto& [k, copies] : dup) {
    if (copies < 2) continue;
    ++d.groups;
    // One copy is the one to keep, so three copies of 2 MiB waste 4 MiB.
    d.waste += (copies - 1) * k.first;
  }
  return d;
}

TEST(Insights, MatchesADirectCountOfTheTree) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const index::Snapshot s = generated(rng, 3000);
  std::vector<ID> scopes{0};
  for (ID id = 1; id < s.Nodes.size() && scopes.size() < 4; ++id) {
    // Takes up to three folders that hold more than 20 files in addition to the root. The
    // assertion below makes sure at least one was found, otherwise only the root would be
    // compared.
    if (s.Nodes[id].IsDir() && s.Nodes[id].Files > 20) scopes.push_back(id);
  }
  ASSERT_GT(scopes.size(), 1u);
  for (const ID scope : scopes) {
    SCOPED_TRACE(scope);
    auto r = computeInsights({}, s, scope, false, now, 3);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const direct d = compute(s, scope);
    EXPECT_EQ(r->node.Size, s.Nodes[scope].Size);
    EXPECT_EQ(r->node.Files, s.Nodes[scope].Files);
    EXPECT_EQ(r->all.Total, d.total);
    EXPECT_EQ(r->all.Ranges, d.ranges);
    EXPECT_EQ(r->all.Unknown, d.unknown);
    EXPECT_EQ(r->all.Cloud, d.cloud);
    EXPECT_EQ(r->old.Stale, d.oldStale);
    EXPECT_EQ(r->topFiles.size(), std::min<size_t>(5, d.total.Files));  // at least five whatever was asked
    std::map<std::string, std::pair<uint64_t, uint64_t>> cats;
    uint64_t best = 0;
    std::string bestKey;
    for (const auto& c : r->categories) cats[c.Key] = {c.Bytes, c.Count};
    for (const auto& [k, v] : d.cats) {
      // The empty key stands for files without a named category, which cannot be dominant. On a
      // tie the first key in map order wins, but only the bytes are compared below, so the choice
      // does not affect the result.
      if (!k.empty() && (bestKey.empty() || v.first > best)) best = v.first, bestKey = k;
    }
    EXPECT_EQ(cats, d.cats);
    EXPECT_EQ(r->dominant.Bytes, best);
    EXPECT_EQ(r->temporary.Count, d.cats.contains("temporary") ? d.cats.at("temporary").second : 0u);
    EXPECT_EQ(r->dupGroups, d.groups);
    EXPECT_EQ(r->dupWaste, d.waste);
    // Keeps the duplicate checks from passing on a tree that has no duplicates at all.
    EXPECT_GT(d.groups, 0);
  }
}

TEST(Insights, DominantIsTheLargestNamedCategory) {
  struct tc {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> files;
    std::string dominant;  // "" for none
  };
  // Neither ".xyz" nor a name without an extension belongs to a named category, so 9000 such bytes
  // still lose to 20 bytes of video.
  const std::vector<tc> cases = {
      {"only Other", {{"a.xyz", 500}, {"b", 900}}, ""},
      {"Other larger than the named", {{"a.xyz", 9000}, {"b.jpg", 10}, {"c.mp4", 20}}, "videos"},
      {"equal bytes: the first in order wins", {{"a.jpg", 100}, {"b.mp4", 100}}, "images"},
      {"nothing at all", {}, ""},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    index::Snapshot s = index::New("/r");
    for (const auto& [name, size] : c.files) (void)*s.Add(0, name, size, size, nowSecs, 0);
    s.Finalize();
    auto r = computeInsights({}, s, 0, false, now, 5);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dominant.Key, c.dominant);
    if (c.dominant.empty()) {
      EXPECT_EQ(r->dominant.Bytes, 0u);
    }
  }
}

TEST(Insights, IssuesCountOnlyBelowTheScope) {
  auto t = testsupport::buildTree("/r", {"a/", "a/x", "ab/", "ab/y"});
  t.snap.Issues = {{"/r/a", "on the folder itself"},
                   {"/r/a/sub", "below"},
                   {"/r/a/sub/deeper", "further below"},
                   {"/r/ab/z", "a sibling that shares the prefix"},
                   {"/r/A/q", "another folder under POSIX identity"}};
  struct tc {
    std::string scope;
    int64_t want;
  };
  // For "a" the issues at /r/a/sub and /r/a/sub/deeper count, which makes 2. /r/ab/z merely begins
  // with the same letters, so a match has to end at a path separator. The root counts all five.
  for (const tc& c : std::vector<tc>{{"", 5}, {"a", 2}, {"ab", 1}}) {
    SCOPED_TRACE(c.scope);
    auto r = computeInsights({}, t.snap, t[c.scope], false, now, 5);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->issues, c.want);
  }
}

TEST(Insights, BadScopesAndCancellationGiveErrors) {
  auto t = testsupport::buildTree("/r", {"a/", "a/x"});
  EXPECT_FALSE(computeInsights({}, t.snap, index::NoID, false, now, 5).has_value());
  // One past the last node is the smallest invalid ID, so the check must be on the range and not
  // just on NoID.
  EXPECT_FALSE(computeInsights({}, t.snap, ID(t.snap.Nodes.size()), false, now, 5).has_value());
  // Cancelled before the call, so even this tiny tree must yield an error and no result.
  base::CancelSource c;
  c.cancel();
  EXPECT_FALSE(computeInsights(c.handle(), t.snap, 0, false, now, 5).has_value());
}

TEST(Insights, AttachedFoldersOnly) {
  auto t = testsupport::buildTree("/r", {"a/", "a/b/", "a/b/f", "c/"});
  // The flag is set straight on the node, without Remove, so the flag alone has to make the folder
  // count as detached.
  t.snap.Nodes[t["c"]].Flags |= index::FlagRemoved;
  struct tc {
    ID id;
    bool attached;
  };
  for (const tc& c : std::vector<tc>{{0, true},
                                     {t["a/b"], true},
                                     {t["a/b/f"], false},  // a file
                                     {t["c"], false},
                                     {index::NoID, false},
                                     {ID(t.snap.Nodes.size()), false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(insightAttached(t.snap, c.id), c.attached);
  }
  // Below a removed folder is detached as well.
  t.snap.Nodes[t["a"]].Flags |= index::FlagRemoved;
  // a/b carries no flag of its own, so the answer must come from looking at its parents.
  EXPECT_FALSE(insightAttached(t.snap, t["a/b"]));
}

TEST(Insights, ScopeOfTheTools) {
  auto t = testsupport::buildTree("/r", {"a/", "a/f", "b/"});
  struct tc {
    const char* name;
    ID current;
    bool tree;
    ID want;
  };
  for (const tc& c : std::vector<tc>{{"a folder in the tree", t["a"], true, t["a"]},
                                     {"a file in the tree: the location", t["a/f"], true, t["b"]},
                                     {"a folder in another view: the location", t["a"], false, t["b"]},
                                     {"nothing focused", index::NoID, true, t["b"]}}) {
    SCOPED_TRACE(c.name);
    // The focused entry is used only if it is a folder shown in the tree; otherwise the current
    // location, passed last, is the scope. Without a snapshot the result is the root's ID, 0.
    EXPECT_EQ(insightScope(&t.snap, c.current, c.tree, t["b"]), c.want);
  }
  EXPECT_EQ(insightScope(nullptr, t["a"], true, t["b"]), 0u);
}

TEST(Insights, SizeChoices) {
  struct tc {
    std::string_view option;
    uint64_t minimum;
    std::string_view listing;
  };
  for (const tc& c : std::vector<tc>{{"All files", 0, ""},
                                     {"1 MB or larger", MiB, "1MiB"},
                                     {"100 MB or larger", 100 * MiB, "100MiB"},
                                     {"1 GB or larger", 1024 * MiB, "1GiB"},
                                     {"something else", 0, ""}}) {
    SCOPED_TRACE(c.option);
    // Both functions express the same limit, once in bytes and once as text for a listing. The
    // labels say MB, but the values are binary: "1 MB or larger" starts at 1'048'576. An unknown
    // label means no limit.
    EXPECT_EQ(ageMinimum(c.option), c.minimum);
    EXPECT_EQ(ageListingSize(c.option), c.listing);
  }
}

TEST(Insights, AgeRowsListUnknownOnlyWhenThere) {
  index::AgeProfile p;
  // The ranges are sized by hand so that there is one zeroed entry for each age range. These rows
  // appear even when they hold no files.
  p.Ranges.resize(index::AgeRanges.size());
  auto rows = insightAgeRows(p);
  ASSERT_EQ(rows.size(), index::AgeRanges.size());
  EXPECT_TRUE(rows[3].stale);
  EXPECT_EQ(rows[0].query, "age:<30d");
  p.Unknown.Files = 2;
  p.Unknown.Bytes = 10;
  rows = insightAgeRows(p);
  ASSERT_EQ(rows.size(), index::AgeRanges.size() + 1);
  EXPECT_EQ(rows.back().label, "Unknown date");
  // An undated file has no age to search by, so its row carries no query and is not marked stale.
  EXPECT_EQ(rows.back().query, "");
  EXPECT_FALSE(rows.back().stale);
  EXPECT_EQ(rows.back().tot.Files, 2u);
}

}  // namespace
}  // namespace ostrel::desktop
