/*
 * Runs DeleteItems, RenameItem and EntryKindOf on real files, links and mounts in temporary
 * folders, and checks both the error text and what is left on disk. The last argument of
 * DeleteItems picks the Trash when true and permanent deletion when false. Trash cases that should
 * succeed point XDG_DATA_HOME at a folder of the test's own and look for the result under
 * Trash/files and Trash/info there. Mount cases run their body through inMountNamespace and are
 * skipped when it hands back a reason. The later fixtures cover path spelling and folders replaced
 * by links or mounts after the scan.
 */
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "platform/entry.h"
#include "platform/items.h"
#include "platform/testing.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Uses lstat so that a link counts as present by itself, even when its target is gone. With stat,
// a deleted target would look like a deleted link.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

class TrashTest : public ::testing::Test {
 protected:
  TempDir items, data;
  // Declared after data, because the initializer reads data.path() and members are built in the
  // order they are declared.
  ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(TrashTest, ItemLandsInTheTrashWithItsInfo) {
  // The space, percent and hash signs are kept in the name under Trash/files but have to be
  // percent-encoded in the Path line: "50% done #1" becomes "50%25%20done%20%231".
  const std::string item = items / "50% done #1.txt";
  test::writeFile(item, "payload");
  auto r = DeleteItems(0, items.path(), std::vector<std::string>{item}, true);
  // The streamed operand is evaluated only when the check fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(exists(item));
  EXPECT_EQ(test::readFile(data / "Trash/files/50% done #1.txt"), "payload");
  auto info = test::lines(test::readFile(data / "Trash/info/50% done #1.txt.trashinfo"));
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "[Trash Info]");
  EXPECT_EQ(info[1], "Path=" + items.path() + "/50%25%20done%20%231.txt");
  // MatchesRegex has to match the whole line, so a fraction of a second or a zone suffix after the
  // time would fail here.
  EXPECT_THAT(info[2], MatchesRegex("DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST_F(TrashTest, SameNameTwiceKeepsBoth) {
  for (const char* content : {"first", "second"}) {
    test::writeFile(items / "a.txt", content);
    ASSERT_TRUE(DeleteItems(0, items.path(), std::vector<std::string>{items / "a.txt"}, true));
  }
  EXPECT_EQ(test::readFile(data / "Trash/files/a.txt"), "first");
  // The number goes after the whole name, not before the extension, and the info file takes the
  // same stem: a.txt.2 pairs with a.txt.2.trashinfo.
  EXPECT_EQ(test::readFile(data / "Trash/files/a.txt.2"), "second");
  EXPECT_TRUE(exists(data / "Trash/info/a.txt.2.trashinfo"));
}

TEST_F(TrashTest, FolderAndSymlinkGoAsTheyAre) {
  ::mkdir((items / "dir").c_str(), 0755);
  test::writeFile(items / "dir/in", "x");
  test::writeFile(items / "target", "t");
  ASSERT_EQ(::symlink((items / "target").c_str(), (items / "link").c_str()), 0);
  ASSERT_TRUE(DeleteItems(0, items.path(), std::vector<std::string>{items / "dir", items / "link"}, true));
  EXPECT_EQ(test::readFile(data / "Trash/files/dir/in"), "x");
  char buf[256];
  // readlink adds no terminating zero and gives -1 on failure, so the string is built from the
  // count, and a failure turns into an empty string that cannot equal the target.
  ssize_t n = ::readlink((data / "Trash/files/link").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), items / "target");
  EXPECT_EQ(test::readFile(items / "target"), "t");
}

TEST_F(TrashTest, FailedTrashIsAnErrorAndDeletesNothing) {
  // A file where the trash folder should be: the home trash cannot be made.
  test::writeFile(data / "Trash", "");
  test::writeFile(items / "keep", "k");
  auto r = DeleteItems(0, items.path(), std::vector<std::string>{items / "keep"}, true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("Could not move " + items / "keep" + " to the Trash: "));
  EXPECT_EQ(test::readFile(items / "keep"), "k");
}

// Gives the sorted entry names, since a directory is read in no particular order. A folder that
// cannot be opened gives an empty list, so a check for emptiness also holds when the folder was
// never made.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool validUtf8(std::string_view s) {
  // The loop has no step of its own: decodeRune moves i past what it read. A name that really
  // holds U+FFFD would be rejected too, but none of the names used here does.
  for (size_t i = 0; i < s.size();) {
    if (base::decodeRune(s, i) == 0xFFFD) return false;
  }
  return true;
}

// An entry and its ".trashinfo" must each fit in a file name; the info keeps
// the whole original path.
TEST_F(TrashTest, LongNamesAreShortenedInsideTheTrash) {
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  accented += "x";  // 255 bytes; a cut at 245 would split a letter
  // ".trashinfo" takes 10 of the 255 bytes, which leaves 245 for the entry. 244 bytes fit the
  // first time (254 with the suffix), but the second copy with ".2" would need 256. 246 is too
  // long at once, and 255 is the longest name a file can have.
  const std::string cases[] = {std::string(244, 's'), std::string(246, 'm'), std::string(255, 'l'), accented};
  for (const auto& name : cases) {
    SCOPED_TRACE(name.size());
    for (const char* content : {"first", "second"}) {
      test::writeFile(items / name, content);
      auto r = DeleteItems(0, items.path(), std::vector<std::string>{items / name}, true);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_FALSE(exists(items / name));
    }
  }
  // The Path line encodes bytes, not letters, so the two bytes of one accented letter become six
  // characters. The plain ASCII names stay as they are.
  std::string encoded;
  for (int i = 0; i < 127; ++i) encoded += "%C3%A9";
  encoded += "x";
  // How a name is shortened is left open here. The entries are found through their info files
  // instead, and grouped by the original path that the second line holds.
  std::map<std::string, std::vector<std::string>> contents;  // Path= value to the trashed contents
  for (const auto& info : names(data / "Trash/info")) {
    ASSERT_TRUE(info.ends_with(".trashinfo")) << info;
    const std::string entry = info.substr(0, info.size() - std::strlen(".trashinfo"));
    EXPECT_LE(info.size(), 255u);
    EXPECT_TRUE(validUtf8(entry)) << entry;
    auto lines = test::lines(test::readFile(data / ("Trash/info/" + info)));
    ASSERT_GE(lines.size(), 2u);
    // The entry name is the info name without its suffix, so this read also proves that both
    // halves of a pair were shortened to the same stem.
    contents[lines[1]].push_back(test::readFile(data / ("Trash/files/" + entry)));
  }
  ASSERT_EQ(contents.size(), std::size(cases));
  for (const auto& name : cases) {
    const std::string path = "Path=" + items.path() + "/" + (name == accented ? encoded : name);
    ASSERT_TRUE(contents.contains(path)) << path;
    auto got = contents[path];
    // Entries were visited in order of their shortened names, which need not be the order in which
    // the two copies were deleted.
    std::sort(got.begin(), got.end());
    EXPECT_THAT(got, ElementsAre("first", "second"));
  }
  // Four names, two copies of each: eight entries. Fewer would mean that one item replaced another
  // whose shortened name was equal.
  EXPECT_EQ(names(data / "Trash/files").size(), 2 * std::size(cases));
}

TEST(Trash, WithoutAUsableHomeIsAnError) {
  TempDir items;
  // An empty HOME joined with the rest of the path would give this folder at the root of the file
  // system. It is checked at the end only if it was absent at the start, since the machine may
  // have one already.
  const bool rootTrashBefore = exists("/.local/share/Trash");
  // With this variable unset, the location of the Trash depends on HOME, which the cases vary.
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  struct Case {
    std::optional<std::string> home;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "there is no home folder for the Trash: HOME is not set"},
      {"", "there is no home folder for the Trash: HOME is not set"},
      {"relative/home", "there is no home folder for the Trash: HOME (relative/home) is not absolute"},
      {items / "missing", items / "missing" + ": No such file or directory"},
  };
  test::writeFile(items / "keep", "k");
  for (const auto& c : cases) {
    ScopedEnv home{"HOME", c.home};
    auto r = DeleteItems(0, items.path(), std::vector<std::string>{items / "keep"}, true);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), fmt::format("Could not move {} to the Trash: {}", items / "keep", c.error));
    EXPECT_EQ(test::readFile(items / "keep"), "k");
  }
  // A home that does not exist must not be created just to hold a Trash.
  EXPECT_FALSE(exists(items / "missing"));
  if (!rootTrashBefore) {
    EXPECT_FALSE(exists("/.local/share/Trash"));
  }
}

// Emptying the Trash later would delete what the mount holds.
TEST(Trash, RefusesAFolderThatHoldsAMount) {
  TempDir dir;
  struct Case {
    std::string mountAt;  // inside the folder
    bool bind;            // a bind mount of the same file system, else a tmpfs
  };
  const Case cases[] = {{"folder/mnt", false}, {"folder/a/b/mnt", true}};
  // The body is a lambda, so a failing ASSERT inside it returns from the lambda, not from the
  // test. Code after the call still runs.
  auto why = test::inMountNamespace([&] {
    // A fresh tmpfs over the whole folder puts the item and the home trash on one file system, so
    // the mount inside the item is what sets it apart from an ordinary move.
    test::mountInNamespace("", dir.path());
    ScopedEnv xdg{"XDG_DATA_HOME", dir / "data"};
    ::mkdir((dir / "outside").c_str(), 0755);
    test::writeFile(dir / "outside/keep", "k");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mountAt);
      std::filesystem::create_directories(dir / c.mountAt);
      test::mountInNamespace(c.bind ? dir / "outside" : "", dir / c.mountAt);
      test::writeFile(dir / (c.mountAt + "/inside"), "i");
      auto r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "folder"}, true);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), fmt::format("Could not move {0} to the Trash: {0} contains another mounted "
                                                 "file system",
                                                 dir / "folder"));
      EXPECT_EQ(test::readFile(dir / (c.mountAt + "/inside")), "i");
      EXPECT_TRUE(names(dir / "data/Trash/files").empty());
      EXPECT_TRUE(names(dir / "data/Trash/info").empty());
      ::umount2((dir / c.mountAt).c_str(), MNT_DETACH);
      // Has to come after the unmount. With the bind mount still in place, this would walk into
      // outside and delete the file that the last check reads.
      std::filesystem::remove_all(dir / "folder");
    }
    EXPECT_EQ(test::readFile(dir / "outside/keep"), "k");
  });
  if (why) GTEST_SKIP() << *why;
}

// The refusal comes before any trash folder is made on the parent's file
// system.
TEST(Trash, RefusesAMountPointAndMakesNoTrashFolder) {
  TempDir dir;
  auto why = test::inMountNamespace([&] {
    test::mountInNamespace("", dir.path());
    ScopedEnv xdg{"XDG_DATA_HOME", dir / "data"};
    const std::string volume = dir / "volume";  // a file system of its own, apart from the home trash's
    ::mkdir(volume.c_str(), 0755);
    test::mountInNamespace("", volume);
    for (const char* d : {"/src", "/point"}) ::mkdir((volume + d).c_str(), 0755);
    test::writeFile(volume + "/src/keep", "k");
    for (bool bind : {false, true}) {
      SCOPED_TRACE(bind ? "bind mount of the same file system" : "tmpfs");
      const std::string point = volume + "/point";
      test::mountInNamespace(bind ? volume + "/src" : "", point);
      // The bind mount already shows src/keep under this name; a new tmpfs is empty and needs its
      // own file.
      if (!bind) test::writeFile(point + "/keep", "k");
      auto r = DeleteItems(0, volume, std::vector<std::string>{point}, true);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                fmt::format("Could not move {0} to the Trash: {0} is on another mounted file system", point));
      EXPECT_EQ(test::readFile(point + "/keep"), "k");
      // A trash folder made on the volume would show up as a third name.
      EXPECT_THAT(names(volume), ElementsAre("point", "src"));
      ::umount2(point.c_str(), MNT_DETACH);
    }
  });
  if (why) GTEST_SKIP() << *why;
}

TEST(DeleteItems, EmptyListDoesNothing) {
  // The root of the file system is harmless as the scanned folder here because the list names
  // nothing to delete.
  auto r = DeleteItems(0, "/", {}, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(DeleteItems, StopsAtTheFirstFailure) {
  TempDir dir;
  test::writeFile(dir / "after", "");
  // The item that cannot be deleted comes first, so "after" survives only if the loop ends at the
  // error. The path appears twice in the message: once for the requested item and once for the
  // entry that failed.
  auto r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "missing", dir / "after"}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("Could not delete {0}: {0}: No such file or directory", dir / "missing"));
  EXPECT_TRUE(exists(dir / "after"));
}

// outside/ holds what must survive; doomed/ is deleted for good.
class PermanentDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdir makes one level at a time, so parents stand before their children in the list.
    for (const char* d : {"outside", "outside/sub", "doomed", "doomed/deep", "doomed/deep/er"})
      ::mkdir((dir / d).c_str(), 0755);
    test::writeFile(dir / "outside/keep", "k");
    test::writeFile(dir / "outside/sub/keep2", "k2");
    test::writeFile(dir / "doomed/deep/er/file", "f");
    test::writeFile(dir / "doomed/top", "t");
  }
  void expectOutsideIntact() {
    EXPECT_EQ(test::readFile(dir / "outside/keep"), "k");
    EXPECT_EQ(test::readFile(dir / "outside/sub/keep2"), "k2");
  }
  TempDir dir;
};

TEST_F(PermanentDeleteTest, RemovesTheTreeButNotWhatLinksPointTo) {
  // One link to a folder deep in the tree and one to a file near its top: both have to be
  // unlinked, not followed.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "doomed/deep/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/keep").c_str(), (dir / "doomed/filelink").c_str()), 0);
  auto r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "doomed"}, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(exists(dir / "doomed"));
  expectOutsideIntact();
}

TEST_F(PermanentDeleteTest, LinkItselfIsRemovedNotItsTarget) {
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(DeleteItems(0, dir.path(), std::vector<std::string>{dir / "link"}, false));
  EXPECT_FALSE(exists(dir / "link"));
  expectOutsideIntact();
}

TEST_F(PermanentDeleteTest, NeverEntersABindMount) {
  const std::string mnt = dir / "doomed/deep/mnt";
  ::mkdir(mnt.c_str(), 0755);
  auto why = test::inMountNamespace([&] {
    test::mountInNamespace(dir / "outside", mnt);
    auto r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "doomed"}, false);
    ASSERT_FALSE(r);
    // The message names two paths: the item that was asked for, and the mount found two levels
    // below it.
    EXPECT_EQ(r.error().message(), fmt::format("Could not delete {}: {} is on another mounted file system",
                                               dir / "doomed", mnt));
  });
  if (why) GTEST_SKIP() << *why;
  // Runs after the namespace call has returned and looks at the real folder, which the bind mount
  // had exposed under doomed.
  expectOutsideIntact();
}

TEST_F(PermanentDeleteTest, RefusesAMountPointItself) {
  const std::string mnt = dir / "mnt";
  ::mkdir(mnt.c_str(), 0755);
  auto why = test::inMountNamespace([&] {
    test::mountInNamespace(dir / "outside", mnt);
    auto r = DeleteItems(0, dir.path(), std::vector<std::string>{mnt}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("Could not delete {0}: {0} is on another mounted file system", mnt));
  });
  if (why) GTEST_SKIP() << *why;
  expectOutsideIntact();
}

// Before Linux 5.8 statx gives no mount ID, and a bind mount of the same file
// system has the same device as the folder it is mounted in.
TEST(PermanentDelete, TellsMountsApartWithoutStatxMountIds) {
  using testing::kFdinfoMountId;
  using testing::kHandleMountId;
  using testing::kStatxMountId;
  // A set of sources for the mount ID to hold back, and whether the remaining ones can still
  // answer.
  struct Case {
    unsigned withheld;
    bool told;  // some source is left
  };
  const Case cases[] = {
      {kStatxMountId, true},
      {kStatxMountId | kHandleMountId, true},
      {kStatxMountId | kFdinfoMountId, true},
      {kStatxMountId | kHandleMountId | kFdinfoMountId, false},
  };
  TempDir dir;
  auto why = test::inMountNamespace([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.withheld);
      // The withheld bits differ from case to case, so each case gets a tree of its own and does
      // not depend on what the one before deleted.
      const std::string root = dir / fmt::format("case{}", c.withheld);
      // The empty string makes the root itself, which has to exist before the folders below it.
      for (std::string d : {"", "/outside", "/plain", "/plain/sub", "/doomed", "/doomed/deep", "/doomed/deep/mnt"})
        ::mkdir((root + d).c_str(), 0755);
      test::writeFile(root + "/outside/keep", "k");
      test::writeFile(root + "/plain/sub/file", "p");
      test::mountInNamespace(root + "/outside", root + "/doomed/deep/mnt");
      testing::withholdMountIds(c.withheld);
      auto plain = DeleteItems(0, root, std::vector<std::string>{root + "/plain"}, false);
      auto doomed = DeleteItems(0, root, std::vector<std::string>{root + "/doomed"}, false);
      // Reset before the first check, because a failing ASSERT leaves the lambda at once and would
      // keep the sources withheld.
      testing::withholdMountIds(0);
      if (c.told) {
        EXPECT_TRUE(plain) << plain.error().message();
        EXPECT_FALSE(exists(root + "/plain"));
        ASSERT_FALSE(doomed);
        EXPECT_EQ(doomed.error().message(), fmt::format("Could not delete {0}/doomed: {0}/doomed/deep/mnt is on "
                                                        "another mounted file system",
                                                        root));
      } else {
        // With no source left, even a folder without a mount is refused: an unknown mount counts
        // as a reason to stop, not as the same mount. The error names the scanned root, whose own
        // mount could not be told.
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error().message(),
                  fmt::format("Could not delete {0}/plain: the system does not tell which mount {0} is on", root));
        EXPECT_EQ(test::readFile(root + "/plain/sub/file"), "p");
        EXPECT_FALSE(doomed);
      }
      EXPECT_EQ(test::readFile(root + "/outside/keep"), "k");
    }
  });
  if (why) GTEST_SKIP() << *why;
}

// Lowers the soft limit of open files for the life of the object.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lower = old_;
    // Taking the smaller value means a limit that is already lower stays as it is. The hard limit
    // is copied unchanged, which is what lets the destructor raise the soft limit again.
    lower.rlim_cur = std::min(soft, old_.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

TEST(PermanentDelete, TreeDeeperThanTheOpenFileLimit) {
  // Well above the 1024 descriptors allowed below, so a delete that kept one folder open per level
  // would run out on the way down.
  constexpr int kDepth = 5000;
  TempDir dir;
  // Built through descriptors: the path is far longer than PATH_MAX.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kDepth && fd >= 0; ++i) {
    // Puts a file at levels 0, 1000, 2000, 3000 and 4000, so the delete meets files as well as
    // folders on its way.
    if (i % 1000 == 0) ::close(::openat(fd, "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::mkdirat(fd, "d", 0755);
    // The child is opened before its parent is closed, so the loop holds two descriptors at most.
    // A failure makes fd negative, which ends the loop and is caught by the check after it.
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);

  // Declared outside the block so that the result outlives the lowered limit and is checked under
  // the normal one.
  base::Result<bool> r;
  {
    OpenFileLimit limit(1024);
    r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "d"}, false);
  }
  EXPECT_TRUE(r) << r.error().message();
  // What a failed delete left, the normal limit lets go.
  if (exists(dir / "d")) DeleteItems(0, dir.path(), std::vector<std::string>{dir / "d"}, false);
  EXPECT_FALSE(exists(dir / "d"));
}

// With `link` a link to other/sub, "items/link/.." is other, not items.
class PathFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"items", "other", "other/sub"}) ::mkdir((dir / d).c_str(), 0755);
    // Each file holds its own relative path as content, so a check can tell which of the three
    // victims it is reading.
    for (const char* f : {"items/victim", "other/victim", "other/sub/victim"}) test::writeFile(dir / f, f);
    ::symlink((dir / "other/sub").c_str(), (dir / "items/link").c_str());
  }
  void expectAllThere() {
    for (const char* f : {"items/victim", "other/victim", "other/sub/victim"})
      EXPECT_EQ(test::readFile(dir / f), f) << f;
    EXPECT_TRUE(exists(dir / "items/link"));
  }
  TempDir dir;
  TempDir data;
  ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(PathFormTest, DotElementsAndRelativePathsAreRefused) {
  const std::string dots = "the path holds a \".\" or \"..\" element";
  struct Case {
    std::string path;
    std::string error;
  };
  // The system would resolve "items/link/../victim" to other/victim, so acting on it would hit a
  // file the path does not seem to name. The "-beside" path begins with the same characters as the
  // scanned folder, so comparing prefixes without a separator would let it through. An empty path
  // counts as not absolute.
  const Case cases[] = {
      {dir / "items/link/../victim", dots},
      {dir / "items/link/..", dots},
      {dir / "items/./victim", dots},
      {dir / "items/victim/.", dots},
      {dir.path() + "-beside/victim", fmt::format("the path is not inside the scanned folder {}", dir.path())},
      {"items/victim", "the path is not absolute"},
      {"", "the path is not absolute"},
  };
  for (const auto& c : cases) {
    auto trash = DeleteItems(0, dir.path(), std::vector<std::string>{c.path}, true);
    ASSERT_FALSE(trash) << c.path;
    EXPECT_EQ(trash.error().message(), fmt::format("Could not move {} to the Trash: {}", c.path, c.error));
    auto del = DeleteItems(0, dir.path(), std::vector<std::string>{c.path}, false);
    ASSERT_FALSE(del) << c.path;
    EXPECT_EQ(del.error().message(), fmt::format("Could not delete {}: {}", c.path, c.error));
    auto ren = RenameItem(dir.path(), c.path, "renamed");
    ASSERT_FALSE(ren) << c.path;
    // RenameItem reports the path and the reason without the "Could not ..." opening that
    // DeleteItems puts in front.
    EXPECT_EQ(ren.error().message(), fmt::format("{}: {}", c.path, c.error));
    expectAllThere();
  }
  // A bad path anywhere in the list stops the whole list before it starts.
  auto r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "items/victim", dir / "items/link/../victim"},
                       false);
  // The good path stands first in the list, yet it has to survive: the form of the paths is
  // checked up front. An item that turns out to be missing, by contrast, is an error found during
  // the deletion.
  EXPECT_FALSE(r);
  expectAllThere();
}

// The root's own path is resolved as the scan resolved it.
TEST_F(PathFormTest, LinkInTheRootNamesWhatItPointsTo) {
  // Links in the root are followed, so this root is other/sub and its victim goes, while the two
  // files of the same name elsewhere stay.
  ASSERT_TRUE(DeleteItems(0, dir / "items/link", std::vector<std::string>{dir / "items/link/victim"}, false));
  EXPECT_FALSE(exists(dir / "other/sub/victim"));
  EXPECT_EQ(test::readFile(dir / "items/victim"), "items/victim");
  EXPECT_EQ(test::readFile(dir / "other/victim"), "other/victim");
}

TEST_F(PathFormTest, TrailingSlashNamesTheFolder) {
  ::mkdir((dir / "items/a").c_str(), 0755);
  ::mkdir((dir / "items/b").c_str(), 0755);
  ASSERT_TRUE(DeleteItems(0, dir.path(), std::vector<std::string>{dir / "items/a/"}, false));
  EXPECT_FALSE(exists(dir / "items/a"));
  auto r = DeleteItems(0, dir.path(), std::vector<std::string>{dir / "items/b//"}, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(exists(dir / "items/b"));
  // The slashes are dropped before the entry is named; otherwise the last element of "b//" would
  // be empty.
  EXPECT_TRUE(exists(data / "Trash/files/b"));
  // The link itself goes, not the folder it points to.
  ASSERT_TRUE(DeleteItems(0, dir.path(), std::vector<std::string>{dir / "items/link/"}, false));
  EXPECT_FALSE(exists(dir / "items/link"));
  // The system itself follows a link written with a slash at its end, so passing the path on
  // unchanged would have reached this folder.
  EXPECT_EQ(test::readFile(dir / "other/sub/victim"), "other/sub/victim");
}

// w is the scanned folder and outside2 lies beside it. A folder below w that
// is a link now, from the start or swapped in after the scan, must not lead
// an action out of w.
class LinkBelowTheRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"w", "w/a", "w/a/swapped", "outside2"}) ::mkdir((dir / d).c_str(), 0755);
    test::writeFile(dir / "outside2/victim", "v");
    // This file goes with its folder when the swap is made. Afterwards the same path leads through
    // the link to outside2/victim, whose content is "v", so the two can be told apart.
    test::writeFile(dir / "w/a/swapped/victim", "scanned");
    ::symlink("../outside2", (dir / "w/plink").c_str());
    // What the scan saw, then the swap.
    std::filesystem::remove_all(dir / "w/a/swapped");
    ::symlink("../../outside2", (dir / "w/a/swapped").c_str());
  }
  TempDir dir, data;
  ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(LinkBelowTheRootTest, EveryActionRefuses) {
  const std::string root = dir / "w";
  struct Case {
    std::string path, link;  // the item, and the folder on its way that is a link
  };
  const Case cases[] = {
      {root + "/plink/victim", root + "/plink"},
      {root + "/a/swapped/victim", root + "/a/swapped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The reason names the folder that is a link, not the item below it.
    const std::string why = c.link + " changed type since the scan";
    auto del = DeleteItems(0, root, std::vector<std::string>{c.path}, false);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().message(), fmt::format("Could not delete {}: {}", c.path, why));
    auto trash = DeleteItems(0, root, std::vector<std::string>{c.path}, true);
    ASSERT_FALSE(trash);
    EXPECT_EQ(trash.error().message(), fmt::format("Could not move {} to the Trash: {}", c.path, why));
    auto ren = RenameItem(root, c.path, "renamed");
    ASSERT_FALSE(ren);
    EXPECT_EQ(ren.error().message(), why);
    auto kind = EntryKindOf(root, c.path);
    ASSERT_TRUE(kind) << kind.error().message();
    // Asking for the kind is not an error here: the call succeeds and reports the link through
    // this flag, where the three actions refuse.
    EXPECT_TRUE(kind->linkOnTheWay);
    // Exactly one name has to be left, which rules out a rename to "renamed" as well as a
    // deletion.
    EXPECT_THAT(names(dir / "outside2"), ElementsAre("victim"));
    EXPECT_EQ(test::readFile(dir / "outside2/victim"), "v");
    EXPECT_TRUE(names(data / "Trash/files").empty());
  }
}

TEST_F(LinkBelowTheRootTest, RootReachedThroughALinkStillWorks) {
  ::symlink(".", (dir / "via").c_str());
  // "via" points to its own folder, so via/w is w reached through a link. That link lies in the
  // root's path, not below the root, and so must not cause a refusal.
  const std::string root = dir / "via/w";
  for (const char* f : {"w/a/one", "w/a/two", "w/a/three"}) test::writeFile(dir / f, f);
  auto kind = EntryKindOf(root, root + "/a/one");
  ASSERT_TRUE(kind) << kind.error().message();
  EXPECT_FALSE(kind->dir || kind->link || kind->linkOnTheWay);
  auto ren = RenameItem(root, root + "/a/one", "uno");
  ASSERT_TRUE(ren) << ren.error().message();
  // The new path keeps the root as the caller wrote it, with "via" in it, rather than the resolved
  // form.
  EXPECT_EQ(*ren, root + "/a/uno");
  auto trash = DeleteItems(0, root, std::vector<std::string>{root + "/a/two"}, true);
  ASSERT_TRUE(trash) << trash.error().message();
  auto del = DeleteItems(0, root, std::vector<std::string>{root + "/a/three"}, false);
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_THAT(names(dir / "w/a"), ElementsAre("swapped", "uno"));
  EXPECT_EQ(test::readFile(data / "Trash/files/two"), "w/a/two");
  EXPECT_EQ(test::readFile(dir / "outside2/victim"), "v");
}

// w is the scanned folder and a mount point itself; after the scan another
// mount covers a folder below it. The scan never entered another mount, so
// nothing it saw lies on that one, and no action may reach it.
TEST(MountBelowTheRoot, EveryActionRefusesAndTheRootStillWorks) {
  using testing::kStatxMountId;
  struct Case {
    std::string mountAt;  // below w
    bool bind;            // a bind mount of w/other (same device), else a tmpfs
    unsigned withheld;
  };
  // The first case differs in device, the second has the same device and lies one level deeper,
  // and the third also withholds the statx mount ID, so that neither the device nor that ID gives
  // the mount away.
  const Case cases[] = {{"sub", false, 0}, {"a/sub", true, 0}, {"sub", true, kStatxMountId}};
  TempDir dir;
  auto why = test::inMountNamespace([&] {
    const std::string root = dir / "w";
    ::mkdir(root.c_str(), 0755);
    // Makes w a mount point itself. The root therefore differs from its parent's mount, and that
    // alone must not count as a refusal.
    test::mountInNamespace("", root);
    ScopedEnv xdg{"XDG_DATA_HOME", root + "/data"};  // the home trash is on w's file system
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} bind={} withheld={}", c.mountAt, c.bind, c.withheld));
      const std::string point = root + "/" + c.mountAt, path = point + "/victim";
      std::filesystem::create_directories(point);
      std::filesystem::create_directories(root + "/other");
      // Written before the mount covers it. From then on the same path names the file with the
      // content "mounted", and this one comes back after the unmount.
      test::writeFile(path, "scanned");
      test::writeFile(root + "/other/victim", "mounted");
      test::mountInNamespace(c.bind ? root + "/other" : "", point);
      if (!c.bind) test::writeFile(path, "mounted");
      const std::string refusal = point + " is on another mounted file system";
      testing::withholdMountIds(c.withheld);
      auto del = DeleteItems(0, root, std::vector<std::string>{path}, false);
      auto trash = DeleteItems(0, root, std::vector<std::string>{path}, true);
      auto ren = RenameItem(root, path, "renamed");
      auto kind = EntryKindOf(root, path);
      // All four calls have run by now, and the sources are restored before a failing check can
      // leave the lambda.
      testing::withholdMountIds(0);
      ASSERT_FALSE(del);
      EXPECT_EQ(del.error().message(), fmt::format("Could not delete {}: {}", path, refusal));
      ASSERT_FALSE(trash);
      EXPECT_EQ(trash.error().message(), fmt::format("Could not move {} to the Trash: {}", path, refusal));
      ASSERT_FALSE(ren);
      EXPECT_EQ(ren.error().message(), refusal);
      ASSERT_TRUE(kind) << kind.error().message();
      // The flag also stands for a mount on the way, although no link is involved here.
      EXPECT_TRUE(kind->linkOnTheWay);
      EXPECT_THAT(names(point), ElementsAre("victim"));
      EXPECT_EQ(test::readFile(path), "mounted");
      EXPECT_TRUE(names(root + "/data/Trash/files").empty());
      // An ASSERT, because everything below needs the covered folder back; with the mount still
      // there it would act on the wrong files.
      ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);

      // With the mount gone the way is w's own again.
      kind = EntryKindOf(root, path);
      ASSERT_TRUE(kind) << kind.error().message();
      EXPECT_FALSE(kind->linkOnTheWay || kind->dir || kind->link);
      ren = RenameItem(root, path, "renamed");
      ASSERT_TRUE(ren) << ren.error().message();
      // Feeds the path that RenameItem returned straight into the next action, so it has to be a
      // valid item path below the same root.
      trash = DeleteItems(0, root, std::vector<std::string>{*ren}, true);
      ASSERT_TRUE(trash) << trash.error().message();
      // The content shows that the covered file was moved, not the one that had been mounted over
      // it.
      EXPECT_EQ(test::readFile(root + "/data/Trash/files/renamed"), "scanned");
      // The rename and the move to the Trash have left the path free, so the permanent delete
      // needs a new file.
      test::writeFile(path, "again");
      del = DeleteItems(0, root, std::vector<std::string>{path}, false);
      ASSERT_TRUE(del) << del.error().message();
      EXPECT_TRUE(names(point).empty());
      EXPECT_EQ(test::readFile(root + "/other/victim"), "mounted");
      // The next round expects an empty Trash after its refusals, and an entry called "renamed"
      // without a number added to it.
      std::filesystem::remove_all(root + "/data");
    }
  });
  if (why) GTEST_SKIP() << *why;
}

}  // namespace
}  // namespace ostrel::platform
