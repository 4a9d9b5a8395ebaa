#include "base/os.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

bool listed(os::Handle h) {
  const std::vector<os::Handle> open = os::openDescriptors();
  return std::find(open.begin(), open.end(), h) != open.end();
}

// Writing to a file the caller already has open rests on finding the
// descriptor by the file it writes, and on nothing else passing for it.
TEST(BaseOS, DescriptorsAreFoundByTheFileTheyWrite) {
  const fs::path file = fs::temp_directory_path() / fmt::format("ostrel-os-{}", ::getpid());
  { std::ofstream(file) << "x"; }
  const Result<os::FileInfo> info = os::infoAt(os::NoHandle, file.string());
  ASSERT_TRUE(info) << info.error().message();

  struct Case {
    const char* name;
    Result<os::Handle> handle;
    bool writes;
  };
  Case cases[] = {
      {"opened for writing", os::openForWriting(os::NoHandle, file.string(), false), true},
      {"opened for reading", os::openForReading(file.string(), true), false},
      {"only naming it", os::reach(os::NoHandle, file.string()), false},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.handle) << c.name << ": " << c.handle.error().message();
    EXPECT_TRUE(listed(*c.handle)) << c.name;
    const std::optional<os::FileKey> want = c.writes ? std::optional(info->key) : std::nullopt;
    EXPECT_EQ(os::writableIdentity(*c.handle), want) << c.name;
  }

  const Result<os::Handle> copy = os::duplicate(*cases[0].handle);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_GT(*copy, 2);
  EXPECT_EQ(os::writableIdentity(*copy), info->key);
  ASSERT_TRUE(os::close(*copy));
  EXPECT_FALSE(listed(*copy));
  EXPECT_EQ(os::writableIdentity(*copy), std::nullopt);

  // Every descriptor listed is one still open, none the listing's own.
  for (const os::Handle h : os::openDescriptors()) EXPECT_TRUE(os::infoOf(h)) << h;
  for (Case& c : cases) (void)os::close(*c.handle);
  fs::remove(file);
}

}  // namespace
}  // namespace ostrel::base
