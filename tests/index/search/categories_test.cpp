/*
 * Pins the category table and the three ways it is used: lookup by extension, lookup by a word the
 * user typed, and totals per category. The table test ties the order and size of the table to the
 * index lookup, and the other tests rely on its keys and display names. Adding or moving an
 * extension therefore means updating the counts here.
 */
#include "index/search/categories.h"

#include <gtest/gtest.h>

#include <set>

namespace ostrel::index {
namespace {

TEST(Categories, TableShape) {
  // Extensions per category in table order; they add up to 187, the size of the set below, so no
  // extension may appear twice.
  const size_t counts[] = {17, 25, 13, 14, 12, 11, 19, 41, 12, 11, 12};
  std::span<const Category> t = Categories();
  ASSERT_EQ(t.size(), 11u);
  std::set<std::string_view> all;
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].Extensions.size(), counts[i]) << t[i].Key;
    for (std::string_view e : t[i].Extensions) {
      all.insert(e);
      EXPECT_EQ(categoryIndex(e), int(i)) << e;
    }
  }
  EXPECT_EQ(all.size(), 187u);
  EXPECT_EQ(categoryKeys(),
            "videos, images, audio, archives, installers, diskimages, documents, code, programs, databases, "
            "temporary");
}

TEST(Categories, Lookups) {
  EXPECT_EQ(CategoryOf(".mp4"), "Videos");
  EXPECT_EQ(CategoryKey(".mp4"), "videos");
  // This lookup is exact and expects lower case; matchCategory is what accepts ".CPP".
  EXPECT_EQ(CategoryOf(".MP4"), "Other");
  EXPECT_EQ(CategoryOf("(no extension)"), "Other");
  EXPECT_EQ(CategoryKey("(no extension)"), "");
  // White space is dropped and case ignored before comparing. The start of a key is enough from
  // "doc" on, but "do" is too short although it fits just one key. A display name must be given
  // whole: "logs" finds nothing.
  struct {
    std::string word;
    std::string key;  // "" for none
  } cases[] = {
      {"video", "videos"},         {"  VIDEOS\t", "videos"},   {"v i d e o s", "videos"},
      {"disk images", "diskimages"}, {"diskimages", "diskimages"}, {"programs and libraries", "programs"},
      {"doc", "documents"},        {"data", "databases"},      {"temp", "temporary"},
      {"do", ""},                  {"c", ""},                  {"", ""},
      {"logs", ""},                {"temporary files", ""},    {"Logs and temporary files", "temporary"},
  };
  for (const auto& c : cases) {
    const Category* got = FindCategory(c.word);
    EXPECT_EQ(got ? std::string(got->Key) : "", c.key) << c.word;
  }
}

TEST(Categories, Summaries) {
  std::vector<FileType> in = {{".mp4", 10, 1, 1}, {".mkv", 30, 3, 2}, {".zzz", 99, 9, 1}};
  auto out = SummarizeCategories(in, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (CategoryTotal{"videos", "Videos", 40, 4, 3, {".mkv", ".mp4"}}));
  // Other comes last even though its 99 bytes exceed the 40 of Videos.
  EXPECT_EQ(out[1], (CategoryTotal{"", "Other", 99, 9, 1, {".zzz"}}));

  std::vector<FileType> tie = {{".py", 5, 0, 1}, {".mp3", 5, 0, 1}};
  auto t = SummarizeCategories(tie, false);
  ASSERT_EQ(t.size(), 2u);
  // Equal totals do not keep the input order, which had the Code extension first.
  EXPECT_EQ(t[0].Name, "Audio");
  EXPECT_EQ(t[1].Name, "Code");

  std::vector<FileType> six = {{".go", 1, 60, 1}, {".c", 2, 50, 1}, {".h", 3, 40, 1},
                               {".rs", 3, 40, 1}, {".py", 5, 20, 1}, {".js", 6, 10, 1}};
  auto byAlloc = SummarizeCategories(six, true);
  ASSERT_EQ(byAlloc.size(), 1u);
  // Top stops at four extensions, while Bytes still sums all six: 1 + 2 + 3 + 3 + 5 + 6 = 20. The
  // flag ranks by the third field instead of the second, which reverses the picture here.
  EXPECT_EQ(byAlloc[0].Top, (std::vector<std::string>{".go", ".c", ".h", ".rs"}));
  EXPECT_EQ(byAlloc[0].Bytes, 20u);
  auto byBytes = SummarizeCategories(six, false);
  EXPECT_EQ(byBytes[0].Top, (std::vector<std::string>{".js", ".py", ".h", ".rs"}));
  EXPECT_TRUE(SummarizeCategories({}, false).empty());
}

}  // namespace
}  // namespace ostrel::index
