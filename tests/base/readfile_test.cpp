#include "base/readfile.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, ReadsAFileIntoRawMemoryOfItsSize) {
  const fs::path p = fs::temp_directory_path() / fmt::format("ostrel-read-{}", ::getpid());
  std::string content(300000, '\0');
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

}  // namespace
}  // namespace ostrel::base
