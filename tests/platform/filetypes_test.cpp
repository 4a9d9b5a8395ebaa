/*
 * Checks the cache that FileTypeName, CachedFileTypeName and ResolveFileTypeNames share, by
 * replacing the lookup behind it with one that counts the questions per extension. FileTypeName
 * asks on a miss and keeps the answer, CachedFileTypeName only reads, and ResolveFileTypeNames
 * fills the cache for a whole list. The last test runs without the replacement and uses the
 * system's MIME database.
 */
#include "platform/filetypes.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace ostrel::platform {
namespace {

// Every test uses extensions of its own: the cache lives as long as the process.
class FileTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Worker threads may call this at the same time, hence the lock. Extensions ending in
    // "unknown" get an empty name, which stands for a type nobody knows. The lambda holds this, so
    // TearDown must remove it before the fixture goes.
    testing::overrideTypeNameLookup([this](std::string_view ext) {
      std::lock_guard lock(mu);
      ++asked[std::string(ext)];
      return ext.ends_with("unknown") ? std::string() : "Type " + std::string(ext);
    });
  }
  void TearDown() override { testing::overrideTypeNameLookup(nullptr); }
  int askedFor(const std::string& ext) {
    std::lock_guard lock(mu);
    // Indexing adds a zero entry for an extension that was never asked.
    return asked[ext];
  }
  std::mutex mu;
  std::map<std::string, int> asked;
};

TEST_F(FileTypesTest, CachedUnderTheLowerCasedExtension) {
  // A miss in the cache gives an empty string and asks nothing.
  EXPECT_EQ(CachedFileTypeName(".AbC1"), "");
  EXPECT_EQ(FileTypeName(".AbC1"), "Type .AbC1");  // asked in its own letter case
  EXPECT_EQ(FileTypeName(".abc1"), "Type .AbC1");
  EXPECT_EQ(CachedFileTypeName(".ABC1"), "Type .AbC1");
  // Both spellings are counted together, so the sum of 1 proves that the second spelling caused no
  // lookup.
  EXPECT_EQ(askedFor(".AbC1") + askedFor(".abc1"), 1);
}

TEST_F(FileTypesTest, WithoutPeriodIsEmptyAndNotCached) {
  EXPECT_EQ(FileTypeName("txt2"), "");
  EXPECT_EQ(FileTypeName(""), "");
  EXPECT_EQ(askedFor("txt2"), 0);
}

TEST_F(FileTypesTest, UnknownTypeIsAskedOnce) {
  EXPECT_EQ(FileTypeName(".x-unknown"), "");
  EXPECT_EQ(FileTypeName(".x-unknown"), "");
  // An empty answer is cached as well; otherwise the second call would ask again.
  EXPECT_EQ(askedFor(".x-unknown"), 1);
}

TEST_F(FileTypesTest, ParallelResolveFillsTheCacheOncePerExtension) {
  std::vector<std::string> exts;
  for (int i = 0; i < 20; ++i) exts.push_back(fmt::format(".par{}", i));
  exts.push_back("nodot");
  exts.push_back(".par-unknown");
  ResolveFileTypeNames(base::Cancel{}, exts);
  for (int i = 0; i < 20; ++i) {
    const std::string ext = fmt::format(".par{}", i);
    EXPECT_EQ(CachedFileTypeName(ext), "Type " + ext);
    EXPECT_EQ(askedFor(ext), 1) << ext;
  }
  EXPECT_EQ(askedFor("nodot"), 0);
  EXPECT_EQ(askedFor(".par-unknown"), 1);
  // Resolved names are not handed out again; an empty one is, and the cache answers.
  ResolveFileTypeNames(base::Cancel{}, exts);
  EXPECT_EQ(askedFor(".par0"), 1);
  EXPECT_EQ(askedFor(".par-unknown"), 1);
}

// Lists with nothing to look up end the workers without asking anything.
TEST_F(FileTypesTest, ParallelResolveOfNothingToLookUpAsksNothing) {
  const std::vector<std::vector<std::string>> lists{{}, {"", "nodot2"}, {"", "", ""}};
  for (const auto& list : lists) ResolveFileTypeNames(base::Cancel{}, list);
  // Reads the map directly, because askedFor would add entries to it.
  std::lock_guard lock(mu);
  EXPECT_TRUE(asked.empty());
}

TEST_F(FileTypesTest, CancelledResolveAsksNothing) {
  base::CancelSource src;
  // Cancelled before the call, so not even the first extension may be looked up.
  src.cancel();
  std::vector<std::string> exts{".can1", ".can2", ".can3"};
  ResolveFileTypeNames(src.handle(), exts);
  for (const auto& e : exts) EXPECT_EQ(askedFor(e), 0);
}

TEST(FileTypeNames, FromTheMimeDatabase) {
  // Needs a MIME database that knows pdf and png. Upper case is asked first, so the extension's
  // letter case must not matter to the lookup either.
  const std::string name = FileTypeName(".PDF");
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(FileTypeName(".pdf"), name);
  EXPECT_NE(FileTypeName(".png"), name);
  EXPECT_EQ(FileTypeName(".no-such-type-zq"), "");
}

}  // namespace
}  // namespace ostrel::platform
