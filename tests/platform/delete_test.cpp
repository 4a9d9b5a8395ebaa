#include <sys/mount.h>
#include <unistd.h>

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/items.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

class TrashTest : public ::testing::Test {
 protected:
  TempDir items, data;
  ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(TrashTest, ItemLandsInTheTrashWithItsInfo) {
  const std::string item = items / "50% done #1.txt";
  test::writeFile(item, "payload");
  auto r = DeleteItems(0, std::vector<std::string>{item}, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(exists(item));
  EXPECT_EQ(test::readFile(data / "Trash/files/50% done #1.txt"), "payload");
  auto info = test::lines(test::readFile(data / "Trash/info/50% done #1.txt.trashinfo"));
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "[Trash Info]");
  EXPECT_EQ(info[1], "Path=" + items.path() + "/50%25%20done%20%231.txt");
  EXPECT_THAT(info[2], MatchesRegex("DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

TEST_F(TrashTest, SameNameTwiceKeepsBoth) {
  for (const char* content : {"first", "second"}) {
    test::writeFile(items / "a.txt", content);
    ASSERT_TRUE(DeleteItems(0, std::vector<std::string>{items / "a.txt"}, true));
  }
  EXPECT_EQ(test::readFile(data / "Trash/files/a.txt"), "first");
  EXPECT_EQ(test::readFile(data / "Trash/files/a.txt.2"), "second");
  EXPECT_TRUE(exists(data / "Trash/info/a.txt.2.trashinfo"));
}

TEST_F(TrashTest, FolderAndSymlinkGoAsTheyAre) {
  ::mkdir((items / "dir").c_str(), 0755);
  test::writeFile(items / "dir/in", "x");
  test::writeFile(items / "target", "t");
  ASSERT_EQ(::symlink((items / "target").c_str(), (items / "link").c_str()), 0);
  ASSERT_TRUE(DeleteItems(0, std::vector<std::string>{items / "dir", items / "link"}, true));
  EXPECT_EQ(test::readFile(data / "Trash/files/dir/in"), "x");
  char buf[256];
  ssize_t n = ::readlink((data / "Trash/files/link").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), items / "target");
  EXPECT_EQ(test::readFile(items / "target"), "t");
}

TEST_F(TrashTest, FailedTrashIsAnErrorAndDeletesNothing) {
  // A file where the trash folder should be: the home trash cannot be made.
  test::writeFile(data / "Trash", "");
  test::writeFile(items / "keep", "k");
  auto r = DeleteItems(0, std::vector<std::string>{items / "keep"}, true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("Could not move " + items / "keep" + " to the Trash: "));
  EXPECT_EQ(test::readFile(items / "keep"), "k");
}

TEST(DeleteItems, EmptyListDoesNothing) {
  auto r = DeleteItems(0, {}, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(DeleteItems, StopsAtTheFirstFailure) {
  TempDir dir;
  test::writeFile(dir / "after", "");
  auto r = DeleteItems(0, std::vector<std::string>{dir / "missing", dir / "after"}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("Could not delete {0}: {0}: No such file or directory", dir / "missing"));
  EXPECT_TRUE(exists(dir / "after"));
}

// outside/ holds what must survive; doomed/ is deleted for good.
class PermanentDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "doomed/deep/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/keep").c_str(), (dir / "doomed/filelink").c_str()), 0);
  auto r = DeleteItems(0, std::vector<std::string>{dir / "doomed"}, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(exists(dir / "doomed"));
  expectOutsideIntact();
}

TEST_F(PermanentDeleteTest, LinkItselfIsRemovedNotItsTarget) {
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(DeleteItems(0, std::vector<std::string>{dir / "link"}, false));
  EXPECT_FALSE(exists(dir / "link"));
  expectOutsideIntact();
}

TEST_F(PermanentDeleteTest, NeverEntersABindMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount";
  const std::string mnt = dir / "doomed/deep/mnt";
  ::mkdir(mnt.c_str(), 0755);
  if (::mount((dir / "outside").c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not allowed here";
  auto r = DeleteItems(0, std::vector<std::string>{dir / "doomed"}, false);
  ::umount2(mnt.c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("Could not delete {}: {} is on another mounted file system",
                                             dir / "doomed", mnt));
  expectOutsideIntact();
}

TEST_F(PermanentDeleteTest, RefusesAMountPointItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to bind-mount";
  const std::string mnt = dir / "mnt";
  ::mkdir(mnt.c_str(), 0755);
  if (::mount((dir / "outside").c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not allowed here";
  auto r = DeleteItems(0, std::vector<std::string>{mnt}, false);
  ::umount2(mnt.c_str(), MNT_DETACH);
  ASSERT_FALSE(r);
  expectOutsideIntact();
}

}  // namespace
}  // namespace ostrel::platform
