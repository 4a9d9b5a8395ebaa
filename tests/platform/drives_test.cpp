#include "platform/drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support.h"

namespace ostrel::platform {
namespace {

using test::TempDir;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size()) s.replace(i, from.size(), to);
  return s;
}

TEST(Drives, LocalFileSystemsFromTheMountTable) {
  TempDir dir;
  for (const char* d : {"/data", "/usb stick", "/bind", "/again", "/net", "/snap", "/ram", "/blank", "/ntfs",
                        "/sshfs", "/dev", "/labels"})
    ::mkdir((dir.path() + d).c_str(), 0755);
  for (const char* f : {"/dev/disk1", "/dev/disk2", "/dev/disk4", "/dev/disk5"}) test::writeFile(dir.path() + f, "");
  // udev's links: relative targets, unsafe label bytes as \xHH.
  ::symlink("../dev/disk1", (dir / "labels/Data").c_str());
  ::symlink("../dev/disk2", (dir / "labels/My\\x20USB").c_str());
  ::symlink("../dev/disk4", (dir / "labels/\\x20\\x20\\x20").c_str());

  const std::string table = replaceAll(test::readFile(OSTREL_TEST_DATA "/mountinfo"), "@DIR@", dir.path());
  auto drives = drivesFrom(table, dir / "labels");

  struct Want {
    std::string path, name, fs;
  };
  const Want want[] = {
      {"/", "Local disk", "overlay"},
      {dir / "blank", "Local disk", "ntfs3"},
      {dir / "data", "Data", "ext4"},
      {dir / "ntfs", "Local disk", "fuseblk"},
      {dir / "usb stick", "My USB", "vfat"},
  };
  ASSERT_EQ(drives.size(), std::size(want));
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].Path, want[i].path);
    EXPECT_EQ(drives[i].Name, want[i].name);
    EXPECT_EQ(drives[i].FileSystem, want[i].fs);
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(drives[i].Path.c_str(), &vfs), 0);
    EXPECT_EQ(drives[i].Total, uint64_t(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_GE(drives[i].Free, uint64_t(vfs.f_bavail) * vfs.f_frsize);
  }
}

TEST(Drives, RootIsAlwaysListed) {
  auto drives = Drives();
  EXPECT_TRUE(std::any_of(drives.begin(), drives.end(), [](const Drive& d) { return d.Path == "/"; }));
  EXPECT_TRUE(drivesFrom("", "/nonexistent").empty());
}

}  // namespace
}  // namespace ostrel::platform
