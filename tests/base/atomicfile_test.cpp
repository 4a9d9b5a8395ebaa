#include "base/atomicfile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path dir;
  TempDir() {
    dir = fs::temp_directory_path() / fmt::format("ostrel-atomic-{}-{}", ::getpid(), counter()++);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string path(std::string_view name) const { return (dir / name).string(); }
  // Names in the folder other than the given ones.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

TEST(AtomicFile, NewTargetGetsTheNormalModeNotThePrivateOne) {
  TempDir d;
  Umask u(027);
  const std::string target = d.path("new.ostrel");
  Result<AtomicFile> f = AtomicFile::Create(target, ".snapshot-");
  ASSERT_TRUE(f) << f.error().message();
  // Beside the target, under the given prefix, until the rename.
  EXPECT_EQ(fs::path(f->tempPath()).parent_path(), d.dir);
  EXPECT_EQ(fs::path(f->tempPath()).filename().string().rfind(".snapshot-", 0), 0u);
  std::string big(200000, 'x');  // passes the buffer
  ASSERT_TRUE(f->Write("head:"));
  ASSERT_TRUE(f->Write(big));
  ASSERT_TRUE(f->Write(":tail"));
  ASSERT_TRUE(f->Commit(true));
  EXPECT_EQ(slurp(target), "head:" + big + ":tail");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(d.names(), std::vector<std::string>{"new.ostrel"});
}

TEST(AtomicFile, ReplacingKeepsTheTargetsMode) {
  TempDir d;
  const std::string target = d.path("settings.json");
  { std::ofstream(target) << "old"; }
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  Result<AtomicFile> f = AtomicFile::Create(target, ".settings-");
  ASSERT_TRUE(f);
  EXPECT_EQ(modeOf(f->tempPath()), 0604u);  // before any content is written
  ASSERT_TRUE(f->Write("new"));
  ASSERT_TRUE(f->Commit(false));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(modeOf(target), 0604u);
  EXPECT_EQ(d.names(), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, FailureOrAbandonLeavesTheOldTargetAndNoTemporaryFile) {
  TempDir d;
  const std::string target = d.path("data");
  { std::ofstream(target) << "old"; }
  {
    Result<AtomicFile> f = AtomicFile::Create(target, ".summary-");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("partial"));
  }  // dropped without Commit
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(d.names(), std::vector<std::string>{"data"});

  // A rename that fails: the target is a folder that is not empty.
  fs::create_directories(d.dir / "folder" / "inside");
  Result<AtomicFile> f = AtomicFile::Create(d.path("folder"), ".x-");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("content"));
  Status st = f->Commit(true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().code(), 0);
  EXPECT_TRUE(fs::is_directory(d.dir / "folder" / "inside"));
  EXPECT_EQ(d.names(), (std::vector<std::string>{"data", "folder"}));

  // A folder that does not exist: nothing is created.
  Result<AtomicFile> g = AtomicFile::Create(d.path("missing/x"), ".x-");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().code(), ENOENT);
}

TEST(AtomicFile, BareNameIsReplacedInTheWorkingFolder) {
  TempDir d;
  const fs::path old = fs::current_path();
  fs::current_path(d.dir);
  Result<AtomicFile> f = AtomicFile::Create("bare.txt", ".t-");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->tempPath().rfind(".t-", 0), 0u);
  ASSERT_TRUE(f->Write("x"));
  Status st = f->Commit(false);
  fs::current_path(old);
  ASSERT_TRUE(st);
  EXPECT_EQ(slurp(d.path("bare.txt")), "x");
}

}  // namespace
}  // namespace ostrel::base
