#include "base/vmem.h"

#include <cstring>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

// The builder hands its pages to a snapshot by moving them: what was written
// must arrive at the same offsets, and a move that is not of whole pages is
// refused without touching either side.
TEST(RawMove, MovesWholePagesAndRefusesTheRest) {
  const size_t page = pageBytes();
  char* from = static_cast<char*>(rawAlloc(3 * page));
  char* to = static_cast<char*>(rawAlloc(4 * page));
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  for (size_t i = 0; i < 3 * page; ++i) from[i] = char('a' + i % 23);
  std::memset(to, 'z', 4 * page);

  EXPECT_FALSE(rawMove(from, page + 1, to + page));
  EXPECT_FALSE(rawMove(from + 1, page, to + page));
  EXPECT_FALSE(rawMove(from, page, to + 1));
  EXPECT_EQ(from[1], 'b');
  EXPECT_EQ(to[page + 1], 'z');

  ASSERT_TRUE(rawMove(from, 2 * page, to + page));
  for (size_t i = 0; i < 2 * page; ++i) ASSERT_EQ(to[page + i], char('a' + i % 23)) << i;
  EXPECT_EQ(to[page - 1], 'z');
  EXPECT_EQ(to[3 * page], 'z');
  EXPECT_EQ(from[2 * page + 5], char('a' + (2 * page + 5) % 23));  // the page not moved stays

  rawFree(from + 2 * page, page);
  rawFree(to, 4 * page);
}

}  // namespace
}  // namespace ostrel::base
