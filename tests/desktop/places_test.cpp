/*
 * Checks three small decisions about paths: whether a name is that of a saved scan, which drive a
 * path lies on, and where a path contains a user's name. They share no state, and each is tested
 * with a table of paths. Letter case counts for POSIX paths and not for Windows ones, except that
 * the ending of a scan file is accepted in any case.
 */
#include "desktop/places.h"

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

TEST(Places, IsScanFile) {
  struct Case {
    const char* path;
    bool scan;
  };
  // Only the end of the last component decides, so a folder with the ending does not make its
  // contents scans. A trailing blank is part of the name and spoils the match.
  const Case cases[] = {
      {"/scans/home.ostrel", true},
      {"/scans/HOME.OSTREL", true},
      {"/scans/old.Vornake", true},
      {"/scans/home.tar.ostrel", true},
      {"/scans/home.ostrel.bak", false},
      {"/scans/set.ostrel/inside", false},
      {"C:\\scans.ostrel\\inside", false},
      {"/scans/ostrel", false},
      {".ostrel", true},
      {"", false},
      {"/scans/home.ostrel ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isScanFile(c.path), c.scan) << c.path;
}

TEST(Places, DriveOfTakesTheLongestMountAtAComponentBoundary) {
  // Mounts are nested on purpose: "/mnt/data/deep/z" fits three of them and the longest wins.
  // "/mnt/data2" merely shares letters with "/mnt/data" and falls back to "/".
  const std::vector<platform::Drive> drives = {
      {"/", "Local disk", "ext4", 100, 50},
      {"/mnt/data", "data", "ext4", 200, 10},
      {"/mnt/data/deep", "deep", "xfs", 300, 10},
      {"/mnt/empty", "empty", "ext4", 0, 0},
  };
  struct Case {
    const char* path;
    const char* drive;
  };
  const Case cases[] = {
      {"/home/ann", "/"},
      {"/mnt/data", "/mnt/data"},
      {"/mnt/data/", "/mnt/data"},
      {"/mnt/data/x/y", "/mnt/data"},
      {"/mnt/data2", "/"},
      {"/mnt/data/deep/z", "/mnt/data/deep"},
      {"/mnt/data/deeper", "/mnt/data"},
      {"/mnt/empty/file", "/"},  // a drive without a size is passed over
      {"/MNT/DATA", "/"},        // POSIX paths keep their letter case
  };
  for (const Case& c : cases) {
    auto d = driveOf(drives, c.path);
    // Stops the test on an empty result, since the next line reads through the optional.
    ASSERT_TRUE(d.has_value()) << c.path;
    EXPECT_EQ(d->Path, c.drive) << c.path;
  }
  EXPECT_FALSE(driveOf(drives, "relative/path").has_value());
  // A Windows scan opened here lies on none of the machine's drives.
  EXPECT_FALSE(driveOf(drives, "\\\\server\\share\\x").has_value());
  EXPECT_FALSE(driveOf(drives, "D:\\Projects").has_value());
  EXPECT_FALSE(driveOf({}, "/home").has_value());
  const std::vector<platform::Drive> windows = {{"C:\\", "System", "NTFS", 10, 1}};
  // Drive letters match in either case.
  ASSERT_TRUE(driveOf(windows, "c:\\Users").has_value());
}

TEST(Places, UserFolderPatternMasksProfilesAndHomes) {
  struct Case {
    const char* path;
    const char* folder;  // "" for no match
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Users\\ann\\Documents", "\\Users\\", "ann"},
      {"C:\\users\\Ann", "\\users\\", "Ann"},
      {"D:\\Documents and Settings\\bob\\x", "\\Documents and Settings\\", "bob"},
      {"/home/carol/Music", "/home/", "carol"},
      {"/srv/home/dave", "/home/", "dave"},
      {"/HOME/erin", "", ""},
      {"/data/users/frank", "", ""},
  };
  for (const Case& c : cases) {
    std::string folder, name;
    // The match may begin anywhere, which is how "/srv/home/dave" is found. The pattern captures
    // the folder with its separators and then the name, so the name alone can be masked.
    const bool hit = RE2::PartialMatch(c.path, userFolderPattern(), &folder, &name);
    EXPECT_EQ(hit, *c.folder != '\0') << c.path;
    if (hit) {
      EXPECT_EQ(folder, c.folder);
      EXPECT_EQ(name, c.name);
    }
  }
}

}  // namespace
}  // namespace ostrel::desktop
