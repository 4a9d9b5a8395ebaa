/*
 * Checks the two ways of reading a whole file into FileBytes. readFileBytes takes what the path
 * names, using raw memory when a size is known and reading to the end when the file reports none.
 * readRegularFile adds a size limit and refuses pipes and devices, with ErrNotRegularFile for
 * those and a system code for other failures. The tests build their files in the temporary folder,
 * under names holding the process id so that parallel runs stay apart.
 */
#include "base/readfile.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, ReadsAFileIntoRawMemoryOfItsSize) {
  const fs::path p = fs::temp_directory_path() / fmt::format("ostrel-read-{}", ::getpid());
  std::string content(300000, '\0');
  // As 7 is odd, the bytes run through all 256 values, NUL included, before the pattern repeats.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  { std::ofstream(p, std::ios::binary) << content; }
  Result<FileBytes> f = readFileBytes(p.string());
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_TRUE(f->raw());
  EXPECT_EQ(f->view(), content);
  FileBytes moved = std::move(*f);
  EXPECT_EQ(moved.view(), content);
  moved.release();
  EXPECT_EQ(moved.size(), 0u);

  { std::ofstream(p, std::ios::binary | std::ios::trunc); }
  Result<FileBytes> empty = readFileBytes(p.string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  // An empty file reports size 0, just as proc files do, so it does not end up in raw memory
  // either.
  EXPECT_FALSE(empty->raw());
  fs::remove(p);
}

TEST(ReadFile, AFileThatReportsNoSizeIsReadToItsEnd) {
  // Such files (proc, pipes) report size 0 and still have content.
  Result<FileBytes> f = readFileBytes("/proc/self/status");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_FALSE(f->raw());
  EXPECT_NE(f->view().find("Name:"), std::string_view::npos);
}

TEST(ReadFile, MissingFileGivesTheSystemError) {
  Result<FileBytes> f = readFileBytes("/nonexistent/ostrel/file");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code(), ENOENT);
}

TEST(ReadFile, RegularFilesOnlyUpToTheLimit) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("ostrel-regular-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  { std::ofstream(dir / "settings", std::ios::binary) << "{\"a\":1}"; }
  // A device that never ends, made where we may, else one that exists.
  std::string device = "/dev/null";
  // Making a device node needs privileges and can fail even for root, so the path changes only if
  // mknod succeeded.
  if (::geteuid() == 0 && ::mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
    device = (dir / "zero").string();
  }
  struct Case {
    const char* name;
    // Called when its row is reached, not when the table is built. The order of rows matters: the
    // link to a FIFO points at the one made by the row before it.
    std::function<std::string()> make;
    // The limit is inclusive: the settings file has 7 bytes, so 7 reads it and 6 gives EFBIG.
    uint64_t limit;
    std::string content;  // when read
    int code;             // when refused with a system error
    bool special;         // when refused as not a regular file
  };
  const Case cases[] = {
      {"regular at its limit", [&] { return (dir / "settings").string(); }, 7, "{\"a\":1}", 0, false},
      {"regular over the limit", [&] { return (dir / "settings").string(); }, 6, "", EFBIG, false},
      {"link to a regular file",
       [&] {
         fs::create_symlink(dir / "settings", dir / "link");
         return (dir / "link").string();
       },
       100, "{\"a\":1}", 0, false},
      {"FIFO without a writer",
       [&] {
         EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
         return (dir / "fifo").string();
       },
       100, "", 0, true},
      {"link to a FIFO",
       [&] {
         fs::create_symlink(dir / "fifo", dir / "fifolink");
         return (dir / "fifolink").string();
       },
       100, "", 0, true},
      {"character device", [&] { return device; }, 100, "", 0, true},
      {"folder", [&] { return dir.string(); }, 100, "", EISDIR, false},
      // Reports size 0: the limit must hold while it is read.
      {"sizeless file over the limit", [] { return std::string("/proc/self/status"); }, 16, "", EFBIG, false},
      {"missing", [&] { return (dir / "absent").string(); }, 100, "", ENOENT, false},
  };
  for (const Case& c : cases) {
    // An ordinary open for reading waits on a FIFO until a writer comes, so a mistake there would
    // hang the test instead of failing it.
    Result<FileBytes> f = readRegularFile(c.make(), c.limit);
    if (c.code == 0 && !c.special) {
      ASSERT_TRUE(f) << c.name << ": " << f.error().message();
      EXPECT_EQ(f->view(), c.content) << c.name;
      continue;
    }
    ASSERT_FALSE(f) << c.name;
    // Checked both ways: a folder must give EISDIR without counting as a special file, and a FIFO
    // or device must give code 0.
    EXPECT_EQ(f.error().is(ErrNotRegularFile()), c.special) << c.name << ": " << f.error().message();
    EXPECT_EQ(f.error().code(), c.code) << c.name << ": " << f.error().message();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::base
