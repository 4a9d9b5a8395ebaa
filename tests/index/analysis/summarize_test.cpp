/*
 * Checks how a file name becomes an extension key and how SummarizeScope adds up files by key
 * below one node. Exact rows are checked on a small tree, then the special scopes: a single file,
 * an empty folder, an invalid ID and a cancelled call. A random tree of about 100,000 nodes is
 * finally summed on one and on sixteen processors, and both are held against totals gathered while
 * the tree was built.
 */
#include "index/analysis/summarize.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "ops_tree.h"

namespace ostrel::index {
namespace {

using testing::Entry;
using testing::makeTree;

TEST(Summarize, ExtensionRule) {
  // raw is the part from the last dot on, unchanged, so "backup.tar.gz" gives only ".gz" and a
  // leading dot makes the whole name the extension. key folds case beyond ASCII too, and turns an
  // empty extension into a row label.
  struct Case {
    std::string name, raw, key;
  } cases[] = {
      {"Photo.JPG", ".JPG", ".jpg"},
      {"README", "", "(no extension)"},
      {".gitignore", ".gitignore", ".gitignore"},
      {"backup.tar.gz", ".gz", ".gz"},
      {"notes.", ".", "."},
      {"", "", "(no extension)"},
      {"Ünïcode.ÄÖÜ", ".ÄÖÜ", ".äöü"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fastExt(c.name), c.raw) << c.name;
    EXPECT_EQ(extensionKey(fastExt(c.name)), c.key) << c.name;
  }
}

TEST(Summarize, RowsAndOrder) {
  testing::Tree t = makeTree({
      {"scope/"},
      {"scope/Photo.JPG", 100},
      {"scope/sub/"},
      {"scope/sub/photo.jpg", 50},
      {"scope/README", 3},
      {"scope/Makefile", 4},
      {"scope/film.mkv", 300},
      {"scope/sub/film.avi", 300},
      {"scope/gone.tmp", 9},
      {"scope/sub/alias.jpg", 0},
      {"outside.jpg", 1000},
  });
  Snapshot& s = t.s;
  s.Nodes[t["scope/film.mkv"]].Allocated = 400;
  // A hard link still adds to its row's count; with a size of 0 it leaves the bytes as they are.
  s.Nodes[t["scope/sub/alias.jpg"]].Flags |= FlagHardLink;
  s.Remove(std::vector<ID>{t["scope/gone.tmp"]});  // detached, still in the array

  auto bytes = SummarizeScope(s, {}, t["scope"], false);
  ASSERT_TRUE(bytes.has_value());
  // The .jpg row is 100 + 50 + 0 bytes in three files, and README and Makefile share the 7 bytes
  // without an extension. outside.jpg and the removed gone.tmp are left out. .avi and .mkv tie at
  // 300 bytes and go by name, although .mkv has more allocated.
  const std::vector<FileType> want = {
      {".avi", 300, 300, 1},
      {".mkv", 300, 400, 1},
      {".jpg", 150, 150, 3},
      {"(no extension)", 7, 7, 2},
  };
  EXPECT_EQ(*bytes, want);

  // Ordering by allocated size breaks that tie: 400 puts .mkv ahead of .avi.
  auto alloc = SummarizeScope(s, {}, t["scope"], true);
  ASSERT_TRUE(alloc.has_value());
  ASSERT_EQ(alloc->size(), 4u);
  EXPECT_EQ((*alloc)[0].Extension, ".mkv");
  EXPECT_EQ((*alloc)[1].Extension, ".avi");
}

TEST(Summarize, ScopeForms) {
  testing::Tree t = makeTree({{"empty/"}, {"a.TXT", 5}});
  auto file = SummarizeScope(t.s, {}, t["a.TXT"], false);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, (std::vector<FileType>{{".txt", 5, 5, 1}}));

  auto empty = SummarizeScope(t.s, {}, t["empty"], false);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // NoID and the first index past the array must both be refused before any node is read.
  for (ID bad : {NoID, ID(t.s.Nodes.size())}) {
    auto r = SummarizeScope(t.s, {}, bad, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrInvalidScope()));
  }
  base::CancelSource src;
  src.cancel();
  auto r = SummarizeScope(t.s, src.handle(), 0, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(base::Cancelled()));
}

TEST(Summarize, ParallelOneWorkerEqualsMany) {
  // 100,000 entries, uneven: a few big folders, many small ones, some nesting.
  Snapshot s = New("/r");
  std::mt19937 rng(7);
  static constexpr std::string_view exts[] = {".jpg", ".JPG", ".txt", "", ".tar.gz", ".Mkv", ".mkv", "."};
  std::vector<ID> folders{0};
  std::map<std::string, FileType> naive;
  for (int i = 1; i < 100000; ++i) {
    // The first half of the entries goes to at most five folders and the rest to any folder made
    // so far, which makes the shares of work very unequal.
    const ID parent = folders[rng() % std::min<size_t>(folders.size(), i < 50000 ? 5 : folders.size())];
    if (rng() % 20 == 0) {
      folders.push_back(*s.Add(parent, fmt::format("d{}", i), 0, 0, 0, FlagDir));
      continue;
    }
    const std::string name = fmt::format("f{}{}", i, exts[rng() % std::size(exts)]);
    const uint64_t size = rng() % 5000;
    (void)*s.Add(parent, name, size, size + 1, 0, 0);
    // Keys come from the same functions as in the summary, so this checks the adding up and not
    // the extension rule. The eight suffixes fall into six rows, as .JPG joins .jpg and .Mkv joins
    // .mkv.
    FileType& row = naive[extensionKey(fastExt(name))];
    row.Bytes += size;
    // One byte more than the size, so swapped byte and allocated totals would show.
    row.Allocated += size + 1;
    row.Count++;
  }
  s.Finalize();

  Result<std::vector<FileType>> one, many;
  {
    base::ProcessorsForTesting pin(1);
    one = SummarizeScope(s, {}, 0, false);
  }
  {
    base::ProcessorsForTesting pin(16);
    many = SummarizeScope(s, {}, 0, false);
  }
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(many.has_value());
  // Compares whole rows in order, so the ranking must not depend on the number of workers either.
  EXPECT_EQ(*one, *many);
  ASSERT_EQ(one->size(), naive.size());
  for (const FileType& row : *one) {
    const FileType& want = naive.at(row.Extension);
    EXPECT_EQ(row.Bytes, want.Bytes) << row.Extension;
    EXPECT_EQ(row.Allocated, want.Allocated) << row.Extension;
    EXPECT_EQ(row.Count, want.Count) << row.Extension;
  }
}

}  // namespace
}  // namespace ostrel::index
