/*
 * Runs parsed filters against single nodes, without a snapshot. Each case parses a query at a
 * fixed reference time and hands MatchNode a name, a node, a source for the full path and a flag
 * saying whether the ancestors already satisfied the path components. The table covers tests that
 * need just the name and node; later tests count how often the path is requested and check how
 * terms read under each path style. The last test calls the category check directly with
 * extensions around its length limit.
 */
#include "index/search/query.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace ostrel::index {
namespace {

using namespace std::chrono;
// A fixed clock keeps the age cases independent of the day the tests run.
const system_clock::time_point refTime = system_clock::time_point(seconds(1749988800));

// Starts from blankNode so that a case sets just the size, date and flags and leaves the remaining
// fields at their blank values.
Node node(uint64_t size, uint32_t modified, uint16_t flags) {
  Node n = blankNode();
  n.Size = size;
  n.Modified = modified;
  n.Flags = flags;
  return n;
}

// The query is parsed anew for each row, so rows cannot influence one another.
struct MatchCase {
  std::string query;
  std::string name;
  Node n;
  bool want;
};

TEST(MatchNode, Table) {
  const Node file = node(100, 1700000000, 0);
  const Node empty = node(0, 1700000000, 0);
  const Node dir = node(5000, 1700000000, FlagDir);
  const Node emptyDir = node(0, 1700000000, FlagDir);
  // A modification time of 0 means unknown. Such a node fails every age and date bound below, even
  // a range that starts in 1970, instead of counting as very old.
  const Node undated = node(100, 0, 0);
  const Node zero{};
  // Some rows differ by one detail on purpose. "a." has the extension ".", so ext:none rejects it
  // and ext:. accepts it, while a folder counts as having no extension whatever its name. Several
  // is: terms must hold together, so a cloud file without the hard link flag fails "is:cloud
  // is:hardlink". Invalid UTF-8 bytes are matched as U+FFFD, which lets "?"-like and literal
  // patterns see one character.
  const MatchCase cases[] = {
      {"", "x", zero, true},
      {"", "x", dir, true},
      {"type:file", "x", dir, false},
      {"type:folder", "x", file, false},
      {"type:folder", "x", zero, false},
      {"size:>0", "x", empty, false},
      {"size:>0", "x", emptyDir, false},
      {"size:>1k", "x", dir, true},  // the subtree's bytes, not its count
      {"size:<=100", "x", file, true},
      {"size:<100", "x", file, false},
      {"min:1", "x", zero, false},
      {"max:1", "x", zero, true},
      {"age:>1d", "x", undated, false},
      {"age:<100y", "x", undated, false},
      {"date:1970-01-01..2100-01-01", "x", undated, false},
      {"before:2024-01-01", "x", file, true},
      {"after:2024-01-01", "x", file, false},
      {"ext:none", "x", dir, true},
      {"ext:none", "a.b", dir, true},
      {"ext:none", "README", file, true},
      {"ext:none", "a.", file, false},
      {"ext:.", "a.", file, true},
      {"ext:gz", "archive.tar.GZ", file, true},
      {"ext:tar", "archive.tar.gz", file, false},
      {"ext:gitignore", ".gitignore", file, true},
      {"ext:\xC3\xA9t\xC3\xA9", "x.\xC3\x89T\xC3\x89", file, true},
      {"ext:k", "x.\xE2\x84\xAA", file, true},  // Kelvin sign folds to k
      {"ext:txt", "dir.txt", dir, false},
      {"cat:videos", "a.MP4", file, true},
      {"cat:videos", "a.mp4", dir, false},
      {"cat:videos", "a.mp3", file, false},
      {"cat:other", "a.zzz", file, true},
      {"cat:other", "a.mp4", file, false},
      {"cat:other", "noext", file, true},
      {"cat:other", "a.", file, true},
      {"cat:other", "a.abcdefghijklmnopq", file, true},  // 17 bytes: never looked up
      {"cat:other", "a.m\xC3\xA9" "4", file, true},
      {"cat:videos", "a.abcdefghijklmnopq", file, false},
      {"is:cloud", "x", node(1, 1, FlagCloud), true},
      {"is:cloud", "x", file, false},
      {"is:cloud is:hardlink", "x", node(1, 1, FlagCloud), false},
      {"-is:cloud", "x", dir, true},
      {"-is:cloud", "x", node(1, 1, FlagCloud | FlagDir), false},
      {"-tmp", "backup.TMP.old", file, false},
      {"-tmp", "backup.old", file, true},
      {"*.tmp", "A.TMP", file, true},
      {"*.tmp", "a.tmp.bak", file, false},
      {"back", "my_BACKUP", file, true},
      {"\xC3\xA4rger", "\xC3\x84RGER.txt", file, true},
      {"path:down", "Downloads", file, true},
      {"path:down", "Up", file, false},
      {"path:", "any", file, true},
      {"regex:^IMG_\\d+\\.jpe?g$", "img_001.JPG", file, true},
      {"regex:^IMG_\\d+\\.jpe?g$", "img_001.png", file, false},
      {"regex:^a.b$", "a\xFF" "b", file, true},  // the invalid byte reads as one character
      {"regex:\\x{FFFD}", "a\xFF" "b", file, true},
      {"name:a*b", "A\xFF" "B", file, true},
      {"\xEF\xBF\xBD", "a\xFF" "b", file, true},
  };
  for (const MatchCase& c : cases) {
    Result<Filter> f = ParseFilterAt(c.query, refTime);
    ASSERT_TRUE(f) << c.query << ": " << f.error().message();
    // No row has a name term with a separator, so an empty path source is enough. The false means
    // no ancestor has matched yet, so path:down has to be found in the name itself.
    EXPECT_EQ(f->MatchNode(c.name, c.n, {}, false), c.want) << c.query << " / " << base::quote(c.name);
  }
}

TEST(MatchNode, FullPathTermsAskThePathOnce) {
  // Three terms: one on the name and two on the full path, the second of them negated. Both path
  // terms must share one request for the path.
  Filter f = *ParseFilterAt("name:x users/ana -Temp\\", refTime);
  int calls = 0;
  std::string path = "C:\\Users\\Ana\\Docs\\x.txt";
  auto src = [&]() -> std::string_view {
    ++calls;
    return path;
  };
  const Node file = node(1, 1, 0);
  EXPECT_TRUE(f.MatchNode("x.txt", file, PathSource(src), false));
  EXPECT_EQ(calls, 1);
  // The source returns a view of this string, so the next match sees the new path. It now contains
  // "temp\", which the negated term rejects.
  path = "C:\\Users\\Ana\\Temp\\x.txt";
  EXPECT_FALSE(f.MatchNode("x.txt", file, PathSource(src), false));
  // An earlier stage that fails never builds the path.
  calls = 0;
  // "y.doc" has no x, so the name term decides before the path is needed.
  EXPECT_FALSE(f.MatchNode("y.doc", file, PathSource(src), false));
  EXPECT_EQ(calls, 0);
  // The ancestor flag skips path components only; the full-path term still holds.
  Filter g = *ParseFilterAt("path:nothere users\\ana", refTime);
  // With the flag set, path:nothere counts as satisfied by an ancestor and the outcome rests on
  // users\ana. With the flag cleared, "x.txt" itself would have to contain "nothere".
  EXPECT_TRUE(g.MatchNode("x.txt", file, PathSource(src), true));
  EXPECT_FALSE(g.MatchNode("x.txt", file, PathSource(src), false));
}

// The parsed filter keeps "\" in full-path terms; a POSIX snapshot needs the
// terms as typed, where "/" separates and "\" is a name byte.
TEST(MatchNode, FullPathTermsFollowThePathStyle) {
  struct {
    std::string query, path;
    PathStyle style;
    bool want;
  } cases[] = {
      {"path:home/ana/Downloads", "/home/ana/Downloads/a.txt", PathStyle::Posix, true},
      {"home/ana/*.txt", "/home/ana/a.txt", PathStyle::Posix, false},  // wildcards must match the whole path
      {"/home/ana/*.txt", "/home/ana/a.txt", PathStyle::Posix, true},
      {"home\\ana", "/home/ana/a.txt", PathStyle::Posix, false},
      {"a\\b", "/x/a\\b/c", PathStyle::Posix, true},
      {"users/ana", "C:\\Users\\Ana\\a.txt", PathStyle::Windows, true},
      {"users\\ana", "C:\\Users\\Ana\\a.txt", PathStyle::Windows, true},
      {"c:/users/*", "C:\\Users\\Ana\\a.txt", PathStyle::Windows, true},
  };
  const Node file = node(1, 1, 0);
  for (const auto& c : cases) {
    // ForStyle has to come before matching. The parser turned "home/ana" into "home\ana"; for
    // POSIX the term must have its "/" back, while a typed "a\b" has to keep its backslash as part
    // of a name.
    const Filter f = ParseFilterAt(c.query, refTime)->ForStyle(c.style);
    auto src = [&]() -> std::string_view { return c.path; };
    EXPECT_EQ(f.MatchNode("a.txt", file, PathSource(src), false), c.want) << c.query << " on " << c.path;
  }
}

TEST(Categories, MatchCategoryBoundaries) {
  Filter f = *ParseFilterAt("cat:code", refTime);
  EXPECT_TRUE(f.matchCategory(".CPP"));
  EXPECT_FALSE(f.matchCategory(""));
  // Extensions of more than 16 bytes, the dot included, belong to no named category, so cat:code
  // rejects them and cat:other takes them.
  EXPECT_FALSE(f.matchCategory(".abcdefghijklmnop"));  // 17 bytes
  Filter o = *ParseFilterAt("cat:other", refTime);
  EXPECT_TRUE(o.matchCategory(""));
  EXPECT_TRUE(o.matchCategory(".abcdefghijklmnop"));
  // At exactly 16 bytes the result is the same, so the limit makes no visible difference.
  EXPECT_TRUE(o.matchCategory(".abcdefghijklmno"));  // 16 bytes, in no category
  // Other means in no category at all; case is folded first, so ".JPG" is recognised as an image
  // and rejected.
  EXPECT_FALSE(o.matchCategory(".JPG"));
}

}  // namespace
}  // namespace ostrel::index
