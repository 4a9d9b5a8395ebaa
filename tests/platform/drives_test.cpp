/*
 * Feeds mount tables to drivesFrom and drivesWithRoot and compares the drives that come back by
 * path, name, type and size. Rows carry the placeholder @DIR@, which replaceAll turns into a
 * temporary folder where the mount points exist as real folders. The first test also puts its own
 * readings over statvfs and has to take them off again before other tests run. The later tests use
 * the real root of the machine, so they compare only what holds on every system.
 */
#include "platform/drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using test::TempDir;

// The search resumes behind the inserted text, so a replacement that holds the searched text isn't
// replaced again: "@DIR@/a" with "/tmp/x" becomes "/tmp/x/a" and goes on at index 6. The searched
// text must not be empty, or a match would be found at every position.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size()) s.replace(i, from.size(), to);
  return s;
}

TEST(Drives, LocalFileSystemsFromTheMountTable) {
  TempDir dir;
  // Folders such as bind, net and ram exist as well although no drive is expected for them, so
  // their absence from the result can't come from a missing folder. dev and labels hold the device
  // files and the label links.
  for (const char* d : {"/data", "/usb stick", "/bind", "/again", "/net", "/snap", "/ram", "/blank", "/ntfs",
                        "/sshfs", "/dev", "/labels"})
    ::mkdir((dir.path() + d).c_str(), 0755);
  // Empty files are enough, as the links only need something to lead to. disk1 and disk2 get
  // readable labels, disk4 a label of three spaces and disk5 none.
  for (const char* f : {"/dev/disk1", "/dev/disk2", "/dev/disk4", "/dev/disk5"}) test::writeFile(dir.path() + f, "");
  // udev's links: relative targets, unsafe label bytes as \xHH.
  ::symlink("../dev/disk1", (dir / "labels/Data").c_str());
  ::symlink("../dev/disk2", (dir / "labels/My\\x20USB").c_str());
  ::symlink("../dev/disk4", (dir / "labels/\\x20\\x20\\x20").c_str());

  const std::string table = replaceAll(test::readFile(OSTREL_TEST_DATA "/mountinfo"), "@DIR@", dir.path());
  // A fixed reading per mount point, so that other programs writing meanwhile
  // move nothing; fragment and block sizes differ, as do free and available
  // blocks, so that each figure must come from its own field. A mount point
  // that is gone stays unreadable.
  std::map<std::string, struct statvfs> readings;
  // The real call comes first, so a path that doesn't exist fails with -1 and gets no reading.
  testing::overrideStatvfs([&](const char* path, struct statvfs* out) {
    if (::statvfs(path, out) != 0) return -1;
    // The first path gets k = 1, so 1007 blocks with 305 free and 100 available: a total of 1007 *
    // 4096 = 4124672 bytes and 305 * 4096 = 1249280 free. Using f_bsize by mistake would give 16
    // times as much.
    const uint64_t k = readings.size() + 1;
    out->f_bsize = 65536;
    out->f_frsize = 4096;
    out->f_blocks = 1000 * k + 7;
    out->f_bfree = 300 * k + 5;
    out->f_bavail = 100 * k;
    // try_emplace keeps the first reading of a path, so a repeated call returns the same figures
    // although k has grown since.
    readings.try_emplace(path, *out);
    *out = readings.at(path);
    return 0;
  });
  // Runs even when an ASSERT leaves the test early. It is declared after readings and so destroyed
  // before it, which matters because the override holds a reference to that map.
  struct Restore {
    ~Restore() { testing::overrideStatvfs(nullptr); }
  } restore;
  const auto drives = drivesFrom(table, dir / "labels");

  struct Want {
    std::string path, name, fs;
  };
  // Sorted by path, since the comparison below goes index by index and so checks the order too.
  const Want want[] = {
      {"/", "Local disk", "overlay"},
      {dir / "blank", "Local disk", "ntfs3"},
      {dir / "data", "Data", "ext4"},
      {dir / "ntfs", "Local disk", "fuseblk"},
      {dir / "usb stick", "My USB", "vfat"},
  };
  // Must stop the test on a mismatch, as want is indexed by the position in drives.
  ASSERT_EQ(drives.size(), std::size(want));
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].Path, want[i].path);
    EXPECT_EQ(drives[i].Name, want[i].name);
    EXPECT_EQ(drives[i].FileSystem, want[i].fs);
    ASSERT_TRUE(readings.contains(drives[i].Path)) << drives[i].Path;
    const struct statvfs& vfs = readings.at(drives[i].Path);
    EXPECT_EQ(drives[i].Total, uint64_t(vfs.f_blocks) * vfs.f_frsize);
    // Reserved blocks included.
    EXPECT_EQ(drives[i].Free, uint64_t(vfs.f_bfree) * vfs.f_frsize);
  }
}

TEST(Drives, SubvolumesAreListedAndHiddenMountsLeftOut) {
  TempDir dir;
  for (const char* d : {"/data", "/photos", "/home", "/again", "/vol", "/stack", "/cover", "/cover/inner",
                        "/cover/deeper"})
    ::mkdir((dir.path() + d).c_str(), 0755);
  // Each row starts with the mount's id, its parent's id, the device number, the root within the
  // file system and the mount point. Mounts 40 and 43 agree in device and root, so one of them is
  // listed. Mount 52 hangs under 22 and is covered by 53, while 54 has 53 as its parent and stays
  // reachable. \040 is an escaped space.
  const std::string table = replaceAll(R"(22 1 0:21 / / rw - ext4 /dev/root rw
40 22 0:40 /@data @DIR@/data rw - btrfs /dev/sdb1 rw,space_cache=v2,subvolid=256,subvol=/@data
41 22 0:40 /@data/photos @DIR@/photos rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@data
42 22 0:40 /@home @DIR@/home rw - btrfs /dev/sdb1 rw,subvolid=257,subvol=/@home
43 22 0:40 /@data @DIR@/again rw - btrfs /dev/sdb1 rw,subvolid=256,subvol=/@data
44 22 0:40 /@my\040vol @DIR@/vol rw - btrfs /dev/sdb1 rw,subvolid=258,subvol=/@my\040vol
50 22 8:6 / @DIR@/stack rw - ext4 /dev/sdc1 rw
51 50 8:7 / @DIR@/stack rw - xfs /dev/sdd1 rw
52 22 8:8 / @DIR@/cover/inner rw - ext4 /dev/sde1 rw
53 22 8:9 / @DIR@/cover rw - f2fs /dev/sdf1 rw
54 53 8:10 / @DIR@/cover/deeper rw - exfat /dev/sdg1 rw
)",
                                       "@DIR@", dir.path());
  // No labels folder is made here; only paths and types are compared.
  auto drives = drivesFrom(table, dir / "labels");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : drives) got.emplace_back(d.Path, d.FileSystem);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/", "ext4"},
      {dir / "cover", "f2fs"},          // over the folder that holds cover/inner
      {dir / "cover/deeper", "exfat"},  // mounted inside cover, so still reached
      {dir / "data", "btrfs"},          // a subvolume; photos is a folder of it, again the same again
      {dir / "home", "btrfs"},          // another subvolume of the same file system
      {dir / "stack", "xfs"},           // the upper of two mounts on one point
      {dir / "vol", "btrfs"},
  };
  EXPECT_EQ(got, want);
}

TEST(Drives, RootIsAlwaysListed) {
  auto drives = Drives();
  EXPECT_TRUE(std::any_of(drives.begin(), drives.end(), [](const Drive& d) { return d.Path == "/"; }));
  // An empty table yields nothing from drivesFrom, not even the root; drivesWithRoot is what adds
  // it.
  EXPECT_TRUE(drivesFrom("", "/nonexistent").empty());
}

TEST(Drives, RootFromStatvfsWhenTheTableLacksIt) {
  TempDir dir;
  const std::string data = dir.path() + "/data";
  ::mkdir(data.c_str(), 0755);
  // An empty rootType marks a root that was added because the table had none. In the second case
  // it is put ahead of the drive from the table; in the third the table's own root is kept with
  // its type and isn't doubled.
  struct Case {
    std::string table;
    std::vector<std::string> paths;
    std::string rootType;
  } cases[] = {
      {"", {"/"}, ""},
      {"36 35 8:1 / " + data + " rw - ext4 /dev/sdz1 rw\n", {"/", data}, ""},
      {"25 1 8:2 / / rw - xfs /dev/sdz2 rw\n", {"/"}, "xfs"},
  };
  // Only the total is compared with this reading, since free space on a live root can change
  // between two calls.
  struct statvfs vfs;
  ASSERT_EQ(::statvfs("/", &vfs), 0);
  for (const auto& c : cases) {
    auto drives = drivesWithRoot(c.table, "/nonexistent");
    std::vector<std::string> paths;
    for (const Drive& d : drives) paths.push_back(d.Path);
    EXPECT_EQ(paths, c.paths) << c.table;
    // drives[0] is read next, so an empty list has to end the test here.
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].FileSystem, c.rootType) << c.table;
    EXPECT_EQ(drives[0].Name, "Local disk");
    EXPECT_EQ(drives[0].Total, uint64_t(vfs.f_blocks) * vfs.f_frsize);
  }
}

}  // namespace
}  // namespace ostrel::platform
