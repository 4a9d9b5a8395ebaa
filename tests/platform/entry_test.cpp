/*
 * Creates a file, a folder and two links in a temporary folder and checks how EntryKindOf and
 * IsFolder classify them, then takes /proc as an example of a mount point.
 */
#include "platform/entry.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(EntryKind, ReadsTheEntryItselfNotALinksTarget) {
  TempDir dir;
  test::writeFile(dir / "file", "x", 0644);
  fs::create_directory(dir / "folder");
  fs::create_symlink("folder", dir / "to-folder");
  fs::create_symlink("missing", dir / "dangling");
  struct Case {
    const char* name;
    bool dir, link;
  };
  for (const Case& c : {Case{"file", false, false}, Case{"folder", true, false}, Case{"to-folder", false, true},
                        Case{"dangling", false, true}}) {
    auto k = EntryKindOf(dir.path(), dir / c.name);
    ASSERT_TRUE(k) << c.name;
    EXPECT_EQ(k->dir, c.dir) << c.name;
    EXPECT_EQ(k->link, c.link) << c.name;
    EXPECT_FALSE(k->mountPoint) << c.name;
  }
  // A name with nothing behind it is an error, unlike the dangling link, which exists itself.
  EXPECT_FALSE(EntryKindOf(dir.path(), dir / "gone"));
  // IsFolder follows links, so to-folder counts as a folder here although its entry kind above
  // isn't one.
  EXPECT_TRUE(IsFolder(dir / "to-folder"));
  EXPECT_FALSE(IsFolder(dir / "dangling"));
  EXPECT_FALSE(IsFolder(dir / "file"));
}

// /proc is its own file system on every Linux system.
TEST(EntryKind, AMountedFileSystemsRootIsAMountPoint) {
  auto k = EntryKindOf("/", "/proc");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->dir);
  EXPECT_TRUE(k->mountPoint);
}

}  // namespace
}  // namespace ostrel::platform
