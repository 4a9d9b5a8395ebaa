/*
 * Checks the rules of ValidateName and what RenameItem does to real folders, comparing messages,
 * returned paths and the names left on disk. Two shared checks, one for a taken name and one for a
 * change of letter case, run in a temporary folder and again on NTFS images. NtfsMount makes,
 * mounts and unmounts such an image, and the tests that use it are skipped where mounting isn't
 * possible.
 */
#include "platform/items.h"

#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.h"

namespace ostrel::platform {
namespace {

using test::TempDir;
using ::testing::ElementsAre;

// Also expected from RenameItem, which passes on the message of the name check.
const std::string kForbidden = "A file name can't contain any of the following characters: \\ / : * ? \" < > |";

TEST(ValidateName, ChecksInOrder) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // A name of only white space, tab and no-break space included, counts as missing before control
  // characters are looked at. Device names are compared without regard to case, up to the first
  // period and without the space before it, so "aux .log" is AUX, while COM0 and lpt10 are free.
  // Literals such as "a\x7f" "b" are split because b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"report.txt", ""},
      {"", "A name is required."},
      {"   ", "A name is required."},
      {"\t\xC2\xA0 ", "A name is required."},
      {"a:b", kForbidden},
      {"a\\b", kForbidden},
      {"x|", kForbidden},
      {"a<b.", kForbidden},  // the characters are checked before the ending
      {"a\tb", "A file name can't contain control characters."},
      {"a\x7f" "b", ""},
      {"bad\xff" "byte", ""},  // counts as U+FFFD
      {"notes.", "A file name can't end with a period or a space."},
      {"notes ", "A file name can't end with a period or a space."},
      {"con.txt", "CON is a reserved device name."},
      {"Nul", "NUL is a reserved device name."},
      {"aux .log", "AUX is a reserved device name."},
      {"LPT9.tar.gz", "LPT9 is a reserved device name."},
      {"COM0", ""},
      {"console", ""},
      {"lpt10", ""},
      {std::string(255, 'a'), ""},
      {std::string(256, 'a'), "The name is too long."},
      {[] {
         std::string s;
         // 128 characters of two bytes each make 256 bytes, one over the limit: length is counted
         // in bytes, not characters.
         for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
         return s;
       }(),
       "The name is too long."},
  };
  for (const auto& c : cases) {
    auto st = ValidateName(c.name);
    if (c.error.empty()) {
      // The streamed error is evaluated only when the expectation fails, so it is never requested
      // from a success.
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.error) << c.name;
    }
  }
}

// Returns the names as spelled on disk, which opening a file by name can't show where case is
// ignored. They are sorted because readdir promises no order; a folder that can't be opened gives
// an empty list.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d != nullptr ? ::readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d != nullptr) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The rename checks, run in any folder.
void renameOntoTakenNameChangesNothing(const std::string& dir, const std::string& taken) {
  test::writeFile(dir + "/a.txt", "A");
  test::writeFile(dir + "/b.txt", "B");
  auto r = RenameItem(dir, dir + "/a.txt", taken);
  ASSERT_FALSE(r);
  // The message repeats the name as requested, which may differ in case from the one on disk.
  EXPECT_EQ(r.error().message(), taken + " already exists in this folder.");
  EXPECT_EQ(test::readFile(dir + "/a.txt"), "A");
  EXPECT_EQ(test::readFile(dir + "/b.txt"), "B");
  // Exact listing, so the folder must be empty at the start; callers that ran another check there
  // first delete its file.
  EXPECT_THAT(listing(dir), ElementsAre("a.txt", "b.txt"));
}

void caseOnlyRenameWorks(const std::string& dir) {
  test::writeFile(dir + "/Report.txt", "R");
  auto r = RenameItem(dir, dir + "/Report.txt", "report.txt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, dir + "/report.txt");
  // This is the real proof of the rename: where case is ignored, report.txt could be read even if
  // nothing had changed.
  EXPECT_THAT(listing(dir), ElementsAre("report.txt"));
  EXPECT_EQ(test::readFile(dir + "/report.txt"), "R");
}

TEST(RenameItem, OntoTakenNameChangesNothing) {
  TempDir dir;
  renameOntoTakenNameChangesNothing(dir.path(), "b.txt");
}

TEST(RenameItem, CaseOnlyChange) {
  TempDir dir;
  caseOnlyRenameWorks(dir.path());
}

TEST(RenameItem, MovesFoldersAndReturnsTheNewPath) {
  TempDir dir;
  ::mkdir((dir / "old").c_str(), 0755);
  test::writeFile(dir / "old/inner", "x");
  auto r = RenameItem(dir.path(), dir / "old", "new name");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, dir / "new name");
  EXPECT_EQ(test::readFile(dir / "new name/inner"), "x");
}

TEST(RenameItem, HardLinksWhoseNamesDifferInCaseAreTwoItems) {
  TempDir dir;
  test::writeFile(dir / "Foo", "F");
  // Both names lead to the same inode, so comparing inodes alone would take this for a change of
  // case. A plain rename() between two links to one file does nothing and reports success, which
  // would hide the clash.
  ASSERT_EQ(::link((dir / "Foo").c_str(), (dir / "foo").c_str()), 0);
  auto r = RenameItem(dir.path(), dir / "Foo", "foo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "foo already exists in this folder.");
  EXPECT_THAT(listing(dir.path()), ElementsAre("Foo", "foo"));
}

TEST(RenameItem, RefusesAnInvalidName) {
  TempDir dir;
  test::writeFile(dir / "a", "");
  // The slash must be refused as part of a name and not taken as a path into a folder b.
  auto r = RenameItem(dir.path(), dir / "a", "b/c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kForbidden);
  EXPECT_THAT(listing(dir.path()), ElementsAre("a"));
}

TEST(RenameItem, MissingItemReportsTheSystemError) {
  TempDir dir;
  for (const char* name : {"other", "gone"}) {  // its own name too: nothing is there to keep it
    auto r = RenameItem(dir.path(), dir / "gone", name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code(), ENOENT) << name;
  }
}

TEST(RenameItem, FolderGivenWithATrailingSlash) {
  TempDir dir;
  ::mkdir((dir / "old").c_str(), 0755);
  test::writeFile(dir / "old/inner", "x");
  // Each step starts from the result of the one before: old becomes new, new becomes newer, and
  // the last renames newer to its own name, which succeeds. The returned path has no trailing
  // slash.
  for (auto [from, to] : {std::pair{"old/", "new"}, std::pair{"new//", "newer"}, std::pair{"newer/", "newer"}}) {
    auto r = RenameItem(dir.path(), dir / from, to);
    ASSERT_TRUE(r) << from << ": " << r.error().message();
    EXPECT_EQ(*r, dir / to);
  }
  EXPECT_THAT(listing(dir.path()), ElementsAre("newer"));
  EXPECT_EQ(test::readFile(dir / "newer/inner"), "x");
}

// An NTFS image mounted through ntfs-3g (or lowntfs-3g with its options).
class NtfsMount {
 public:
  // Any step that fails leaves its reason in why_ and mounted_ false instead of throwing, so a
  // test must look at ok() before it uses path().
  NtfsMount(const char* driver, std::vector<std::string> options) {
    if (::geteuid() != 0) {
      why_ = "needs root to mount";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is unavailable";
      return;
    }
    if (!findProgram("mkntfs") || !findProgram(driver)) {
      why_ = fmt::format("mkntfs or {} is not installed", driver);
      return;
    }
    const std::string image = dir_ / "volume.img";
    mnt_ = dir_ / "mnt";
    ::mkdir(mnt_.c_str(), 0755);
    int fd = ::open(image.c_str(), O_CREAT | O_WRONLY, 0644);
    // 8 << 20 is 8 MiB; ftruncate sets the size without writing the data.
    if (fd < 0 || ::ftruncate(fd, 8 << 20) != 0) {
      why_ = "cannot make the image";
      return;
    }
    ::close(fd);
    // -F is needed because the image is a regular file and not a block device.
    if (test::run({"mkntfs", "-F", "-Q", "-q", image}).code != 0) {
      why_ = "mkntfs failed";
      return;
    }
    std::vector<std::string> args{driver};
    // Every option gets its own -o, as in: lowntfs-3g -o ignore_case image mnt.
    for (const auto& o : options) args.insert(args.end(), {"-o", o});
    args.insert(args.end(), {image, mnt_});
    if (test::run(args).code != 0) {
      why_ = fmt::format("{} could not mount the image (FUSE unavailable?)", driver);
      return;
    }
    mounted_ = true;
  }
  // If the plain unmount fails, for instance because the mount is busy, it is detached lazily.
  // This body runs before dir_ is destroyed, so the volume is unmounted before its folder goes.
  ~NtfsMount() {
    if (mounted_ && ::umount2(mnt_.c_str(), 0) != 0) ::umount2(mnt_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return mnt_; }

 private:
  TempDir dir_;
  std::string mnt_;
  std::string why_;
  bool mounted_ = false;
};

TEST(RenameItem, OnNtfs3g) {
  NtfsMount ntfs("ntfs-3g", {});
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why();
  // A folder of its own keeps whatever the volume's root may hold out of the exact listings.
  const std::string dir = ntfs.path() + "/d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  caseOnlyRenameWorks(dir);
  ::unlink((dir + "/report.txt").c_str());
  renameOntoTakenNameChangesNothing(dir, "b.txt");
}

// Where the file system ignores letter case, the new spelling already finds
// the item itself.
TEST(RenameItem, OnCaseInsensitiveNtfs) {
  NtfsMount ntfs("lowntfs-3g", {"ignore_case"});
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why();
  const std::string dir = ntfs.path() + "/d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  caseOnlyRenameWorks(dir);
  ::unlink((dir + "/report.txt").c_str());
  // B.TXT finds b.txt here, so the other spelling has to count as taken although no entry is
  // spelled that way.
  renameOntoTakenNameChangesNothing(dir, "B.TXT");
}

}  // namespace
}  // namespace ostrel::platform
