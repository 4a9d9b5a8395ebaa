/*
 * Checks how full paths are rebuilt from the parent links of a snapshot, how path text is cleaned,
 * compared and folded, and how walk and Visit go over the tree. The root's form selects Windows or
 * POSIX rules when a snapshot builds a path, while the free functions take the style as an
 * argument. The expected visiting orders rest on Add putting each new child at the head of its
 * parent's list.
 */
#include "index/path.h"

#include "index/snapshot.h"

#include <gtest/gtest.h>

namespace ostrel::index {
namespace {

// Dereferences the result without checking it, so it suits only calls that must succeed. The sizes
// of 1 play no part in these tests.
ID add(Snapshot& s, ID parent, std::string_view name, uint16_t flags = 0) { return *s.Add(parent, name, 1, 1, 0, flags); }

TEST(Path, RegularAndGeneralForms) {
  struct Case {
    std::string root;
    std::vector<std::string> chain;  // top-down names
    uint16_t topFlags;
    std::string want;
  } cases[] = {
      {"C:\\", {"Users", "a.txt"}, 0, "C:\\Users\\a.txt"},
      {"C:\\Data", {"x"}, 0, "C:\\Data\\x"},
      {"C:\\Data", {"a/b"}, 0, "C:\\Data\\a\\b"},  // a separator in a name splits it
      {"C:/x", {"y"}, 0, "C:\\x\\y"},
      {"C:\\x\\", {"y"}, 0, "C:\\x\\y"},
      {"\\\\srv\\share", {"y"}, 0, "\\\\srv\\share\\y"},
      {"C:\\Data", {"..", "y"}, 0, "C:\\y"},  // lexical join, as for any path
      {"C:\\", {"r", "c"}, FlagUnresolved, "[unresolved metadata]\\r\\c"},
      {"/", {"usr", "bin"}, 0, "/usr/bin"},
      {"/data", {"x"}, 0, "/data/x"},
      {"/data", {"a\\b"}, 0, "/data/a\\b"},  // backslash is an ordinary byte here
      {"/data/", {"x"}, 0, "/data/x"},
      {"/data//sub", {"x"}, 0, "/data/sub/x"},
      {"/data", {"", "x"}, 0, "/data/x"},
      {"/data", {"r", "c"}, FlagUnresolved, "[unresolved metadata]/r/c"},
      {"/data", {"a/b"}, 0, "/data/a/b"},
      {"/data", {"..", ".."}, 0, "/"},
  };
  for (const auto& c : cases) {
    Snapshot s = New(c.root);
    ID cur = 0;
    // Only the topmost name gets the flags. FlagUnresolved there replaces the root with a label
    // for the whole chain below it.
    for (size_t i = 0; i < c.chain.size(); ++i) cur = add(s, cur, c.chain[i], i == 0 ? c.topFlags : 0);
    EXPECT_EQ(s.Path(cur), c.want) << c.root;
    std::string buf = "prefix:";
    // Text already in the buffer must stay untouched, even when a ".." in the chain removes part
    // of the path being built.
    s.AppendPath(buf, cur);
    EXPECT_EQ(buf, "prefix:" + c.want);
    // The root's own path comes back exactly as given: "C:/x" keeps its slash although its child
    // reads "C:\x\y".
    EXPECT_EQ(s.Path(0), c.root);
  }
}

TEST(Path, DetachedChainJoinsUnderRoot) {
  Snapshot s = New("/data");
  // With NoID as parent the climb ends without meeting the root, yet the root's path is still put
  // in front.
  ID lone = add(s, NoID, "lone", FlagDir);
  ID c = add(s, lone, "c");
  EXPECT_EQ(s.Path(c), "/data/lone/c");
}

TEST(Path, CycleEndsWithinRecordCount) {
  Snapshot s = New("/data");
  ID a = add(s, 0, "a", FlagDir);
  ID b = add(s, a, "b", FlagDir);
  // Climbing from b now alternates between a and b, so the climb needs a bound. The text itself is
  // not fixed, only that the call returns something.
  s.Nodes[a].Parent = b;  // corrupt: a cycle that never reaches the root
  std::string p = s.Path(b);
  EXPECT_FALSE(p.empty());
}

TEST(Path, CleanRoot) {
  struct Case {
    std::string root;
    bool want;
  } cases[] = {
      {"C:\\", true},         {"C:\\x", true},     {"C:", false},       {"C:/x", false},    {"C:\\x\\", false},
      {"C:\\x ", false},      {"C:\\\\x", false},  {"C:\\x\\.", false}, {"C:\\..x", false}, {"\\\\s\\share", false},
      {"C:\\.\\x", false},    {"/", true},         {"/data", true},     {"/data/", false},  {"//data", false},
      {"/a/./b", false},      {"/a/..", false},    {"/a/.", false},     {"data", false},    {"", false},
      {"/a b ", true},        {"/a\\b", true},
  };
  // A false result need not mean an invalid root: "C:\..x" and a network share are turned down as
  // well. The rules differ by style, as a trailing space is refused in "C:\x " but accepted in "/a
  // b ".
  for (const auto& c : cases) EXPECT_EQ(cleanRoot(c.root), c.want) << c.root;
}

TEST(Path, CleanAndIdentity) {
  // The double slash collapses, "." is dropped and "c" is cancelled by the ".." after it, leaving
  // C:\a\b.
  EXPECT_EQ(cleanPath(PathStyle::Windows, "C:/a//b/./c/../"), "C:\\a\\b");
  EXPECT_EQ(cleanPath(PathStyle::Windows, "C:\\.."), "C:\\");
  // The first ".." cancels "a" and the second has nothing left to cancel, so it stays. In a path
  // from the root, as two lines below, it is dropped instead.
  EXPECT_EQ(cleanPath(PathStyle::Posix, "a/../.."), "..");
  EXPECT_EQ(cleanPath(PathStyle::Posix, ""), ".");
  EXPECT_EQ(cleanPath(PathStyle::Posix, "/../x"), "/x");
  EXPECT_TRUE(samePath(PathStyle::Windows, "C:\\Data", "c:\\data\\"));
  EXPECT_FALSE(samePath(PathStyle::Posix, "/data", "/Data"));
  EXPECT_TRUE(samePath(PathStyle::Posix, "/data/", "/data"));
  EXPECT_TRUE(pathHasPrefix(PathStyle::Posix, "/data/x", "/data"));
  // A prefix has to end at a separator, so "/data" does not cover "/database".
  EXPECT_FALSE(pathHasPrefix(PathStyle::Posix, "/database", "/data"));
  EXPECT_TRUE(pathHasPrefix(PathStyle::Posix, "/x", "/"));
  EXPECT_TRUE(pathHasPrefix(PathStyle::Windows, "C:\\DATA\\x", "c:\\data"));
  EXPECT_FALSE(pathHasPrefix(PathStyle::Posix, "/Data/x", "/data"));
}

TEST(Path, SeparatorAndFolding) {
  // The separators sit just past the first eight bytes and at the very end of sixteen, where a
  // search in eight-byte steps could miss them.
  EXPECT_TRUE(hasSeparator("abcdefgh/ijk"));
  EXPECT_TRUE(hasSeparator("abcdefghijklmno\\"));
  EXPECT_FALSE(hasSeparator("abcdefghijklmnop"));
  std::string dst = "x";
  EXPECT_TRUE(AppendFoldedASCII(dst, "ReadMe.TXT"));
  EXPECT_EQ(dst, "xreadme.txt");
  dst = "x";
  // The characters @ [ ` and { are the direct neighbours of the two letter ranges in ASCII, so a
  // range check that is off by one would change or miss a character.
  EXPECT_TRUE(AppendFoldedASCII(dst, "ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{"));
  EXPECT_EQ(dst, "xabcdefghijklmnopqrstuvwxyz@[`{");
  dst.clear();
  // False reports a byte outside ASCII; what dst then holds is not checked.
  EXPECT_FALSE(AppendFoldedASCII(dst, "Caf\xC3\xA9"));
  bool ascii = false;
  EXPECT_EQ(foldedWord("ABCDwxyz", ascii), load64BE("abcdwxyz"));
  EXPECT_TRUE(ascii);
  // Only the flag matters here, and the non-ASCII byte is the last of the eight.
  foldedWord("ABCDwxy\xC3", ascii);
  EXPECT_FALSE(ascii);
}

TEST(Walk, PreOrderScopeAndErrors) {
  Snapshot s = New("/r");
  ID a = add(s, 0, "a", FlagDir);
  ID a1 = add(s, a, "a1");
  ID a2 = add(s, a, "a2", FlagDir);
  ID a21 = add(s, a2, "a21");
  ID b = add(s, 0, "b");
  std::vector<ID> seen;
  auto collect = [&](ID id) -> Result<bool> {
    seen.push_back(id);
    return true;
  };
  ASSERT_TRUE(s.walk({}, 0, collect));
  // Parents come before their children, and siblings newest first: b before a, and a2 with its
  // child before a1.
  EXPECT_EQ(seen, (std::vector<ID>{0, b, a, a2, a21, a1}));

  seen.clear();
  ASSERT_TRUE(s.walk({}, a2, collect));  // never the scope's siblings
  EXPECT_EQ(seen, (std::vector<ID>{a2, a21}));

  seen.clear();
  // Returning false at the root keeps the walk out of everything below it, and the walk still
  // succeeds.
  ASSERT_TRUE(s.walk({}, 0, [&](ID id) -> Result<bool> {
    seen.push_back(id);
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<ID>{0}));

  EXPECT_EQ(s.walk({}, NoID, collect).error().message(), "invalid scope");
  // The snapshot has six nodes, so 99 is out of range.
  EXPECT_EQ(s.walk({}, 99, collect).error().message(), "invalid scope");

  base::CancelSource src;
  // Cancelled before the walk starts, so not even the root is visited.
  src.cancel();
  seen.clear();
  auto st = s.walk(src.handle(), 0, collect);
  EXPECT_TRUE(st.error().is(base::Cancelled()));
  EXPECT_TRUE(seen.empty());
}

TEST(Walk, VisitorErrorStopsAndCancellationIsPolled) {
  Snapshot s = New("/r");
  for (int i = 0; i < 10000; ++i) add(s, 0, "f");
  int visits = 0;
  auto st = s.Visit({}, 0, [&](ID) -> Status {
    // The visitor's error is passed on unchanged, and no further node is visited.
    if (++visits == 10) return base::fail("boom");
    return {};
  });
  EXPECT_EQ(st.error().message(), "boom");
  EXPECT_EQ(visits, 10);

  base::CancelSource src;
  visits = 0;
  st = s.Visit(src.handle(), 0, [&](ID) -> Status {
    if (++visits == 5000) src.cancel();
    return {};
  });
  EXPECT_TRUE(st.error().is(base::Cancelled()));
  // Cancelling at visit 5000 comes after the check at 4096, so it is noticed at 2 * 4096 = 8192.
  // The tree has 10,001 nodes, enough to reach that point.
  EXPECT_EQ(visits, 8192);  // stops at the next 4096 stride
}

}  // namespace
}  // namespace ostrel::index
