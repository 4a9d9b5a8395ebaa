/*
 * Checks how text typed by the user leads to an entry of a scan, and how an entry leads back to
 * its chain of ancestors. Most tests build a small scan from a root and relative paths with
 * scanOf, call findPath, and compare the ID with the one idOf gives for the same entry. Letter
 * case and separators follow the style of the scan's root, so the same kinds of input are tried
 * under "/" and under a drive. typedLocation needs no scan and works on the text alone.
 */
#include "desktop/location.h"

#include <gtest/gtest.h>

#include "scans.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::NoID;
using testsupport::idOf;
using testsupport::scanOf;

TEST(FindPath, PosixNamesMatchByteForByte) {
  const auto s = scanOf("/data", {{"Foo/a.txt", 1}, {"foo/b.txt", 2}, {"x\\y", 3}, {"photos/2024/img.jpg", 4}});
  struct {
    const char* path;
    const char* want;  // relative path of the entry; nullptr: not found
  } cases[] = {
      {"/data", ""},
      {"/data/", ""},
      {"/data/Foo/a.txt", "Foo/a.txt"},
      {"/data/foo/b.txt", "foo/b.txt"},
      {"/data/foo/a.txt", nullptr},  // case-only siblings are two folders
      {"/data/FOO", nullptr},
      {"/data/x\\y", "x\\y"},  // a backslash is a name byte
      {"/data//photos/./2024/../2024/img.jpg", "photos/2024/img.jpg"},
      {"/data/photos/2024/img.jpg/more", nullptr},  // through a file
      {"/database", nullptr},
      {"/Data", nullptr},
      {"data/Foo", nullptr},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    // An empty want stands for the scan root. A miss has to give both false and NoID, so that a
    // caller reading just one of them is not misled.
    const auto [id, found] = findPath(*s, c.path);
    if (c.want == nullptr) {
      EXPECT_FALSE(found) << c.path;
      EXPECT_EQ(id, NoID) << c.path;
    } else {
      EXPECT_TRUE(found) << c.path;
      EXPECT_EQ(id, idOf(*s, c.want)) << c.path;
    }
  }
}

TEST(FindPath, TheRootSlashContinuesWithEveryPath) {
  // This root already ends in its separator, so a name follows it directly. Below "/data" the next
  // byte has to be a slash, which is why "/database" misses there.
  const auto s = scanOf("/", {{"usr/lib/libc.so", 1}, {"etc/", 0}});
  EXPECT_EQ(findPath(*s, "/"), std::make_pair(ID(0), true));
  EXPECT_EQ(findPath(*s, "/usr/lib/libc.so"), std::make_pair(idOf(*s, "usr/lib/libc.so"), true));
  EXPECT_EQ(findPath(*s, "//etc/"), std::make_pair(idOf(*s, "etc"), true));
  EXPECT_FALSE(findPath(*s, "/ETC").second);
}

TEST(FindPath, WindowsPathsIgnoreLetterCase) {
  // Simple case folding maps one letter to one letter, so "ß" never becomes "ss" and STRASSE is a
  // different name, while "X" still finds "x".
  const auto s = scanOf("C:\\", {{"Users/Ana/Documents/Report.docx", 1}, {"Straße/x", 1}});
  struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\", ""},
      {"c:\\", ""},
      {"C:\\users\\ANA\\documents", "Users/Ana/Documents"},
      {"c:/Users/Ana/Documents/report.DOCX", "Users/Ana/Documents/Report.docx"},
      {"C:\\Users\\Ana\\..\\Ana\\.\\Documents\\", "Users/Ana/Documents"},
      {"C:\\STRASSE\\x", nullptr},  // simple folding only
      {"C:\\straße\\X", "Straße/x"},
      {"D:\\Users", nullptr},
      {"C:\\Users\\Ana\\Documents\\Report.docx\\x", nullptr},
  };
  for (const auto& c : cases) {
    const auto [id, found] = findPath(*s, c.path);
    EXPECT_EQ(found, c.want != nullptr) << c.path;
    if (c.want != nullptr) {
      EXPECT_EQ(id, idOf(*s, c.want)) << c.path;
    }
  }
}

TEST(FindPath, AWindowsFolderRootNeedsASeparatorAfterIt) {
  // "D:\ProjectsOld" begins with the whole root, but the next character is "O" and no separator,
  // so it lies outside the scan. "D:\" is the parent of the root and outside too.
  const auto s = scanOf("D:\\Projects", {{"app/main.cpp", 1}});
  EXPECT_EQ(findPath(*s, "d:\\projects"), std::make_pair(ID(0), true));
  EXPECT_EQ(findPath(*s, "D:\\Projects\\APP"), std::make_pair(idOf(*s, "app"), true));
  EXPECT_FALSE(findPath(*s, "D:\\ProjectsOld").second);
  EXPECT_FALSE(findPath(*s, "D:\\").second);
}

TEST(TypedLocation, TrimsQuotesAndFinishesABareDrive) {
  // Blanks go first, then the quotes, even doubled ones: the third row shrinks to "C:" and then
  // gains its backslash. A drive letter keeps the case it was typed in.
  struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"  /home/ana  ", "/home/ana"},
      {"\"/home/ana/My Files\"", "/home/ana/My Files"},
      {" \t\"\"C:\"\" ", "C:\\"},
      {"c:", "c:\\"},
      {"C:\\", "C:\\"},
      {"1:", "1:"},  // not a drive letter
      {"   ", ""},
      {"\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(typedLocation(c.typed), c.want) << c.typed;
}

TEST(Crumbs, ChainFromTheRootAndTheirTexts) {
  // The chain runs from the root down and includes both ends: root, home, ana, music, hence four
  // IDs.
  const auto s = scanOf("/", {{"home/ana/music/a.mp3", 1}});
  const ID music = idOf(*s, "home/ana/music");
  const std::vector<ID> chain = crumbChain(*s, music);
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain.front(), 0u);
  EXPECT_EQ(chain.back(), music);
  EXPECT_EQ(crumbText(*s, 0), "/");
  EXPECT_EQ(crumbText(*s, chain[1]), "home");

  const auto w = scanOf("C:\\", {{"Users/x", 1}});
  // A drive root is shown without its trailing separator, whereas "/" stays, since nothing would
  // be left of it.
  EXPECT_EQ(crumbText(*w, 0), "C:");
  EXPECT_EQ(crumbChain(*w, 0), std::vector<ID>{0});
}

TEST(Crumbs, AChainThatNeverReachesTheRootIsCutToItsEntry) {
  auto s = scanOf("/r", {{"a/b/", 0}});
  const ID a = idOf(*s, "a"), b = idOf(*s, "a/b");
  // Now a and b are each other's parent, so following Parent from b gives a, b, a and so on
  // without meeting ID 0. The walk has to end anyway and return b alone.
  s->Nodes[a].Parent = b;  // a damaged snapshot: a loop
  EXPECT_EQ(crumbChain(*s, b), std::vector<ID>{b});
}

}  // namespace
}  // namespace ostrel::desktop
