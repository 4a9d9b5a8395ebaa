/*
 * Checks the text FormatDateTime gives for a moment and how it caches by minute. The fixture puts
 * a recording formatter in place of the real one, so a case can compare the returned text with the
 * seconds that reached the formatter. Zone and locale cases run the helper program instead, under
 * a set environment, and compare what it prints.
 */
#include "platform/dates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "support.h"

namespace ostrel::platform {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;
using test::ScopedEnv;

Clock::time_point at(long long unixSeconds) { return Clock::time_point(seconds(unixSeconds)); }

class DateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::overrideDateFormatter([this](long long s) {
      calls.push_back(s);
      return fmt::format("text {}", s);
    });
  }
  // The formatter captures this, so it has to be taken out before the fixture and its calls vector
  // are gone.
  void TearDown() override { testing::overrideDateFormatter(nullptr); }
  std::vector<long long> calls;
};

TEST_F(DateCacheTest, EachMinuteIsFormattedOnce) {
  EXPECT_EQ(FormatDateTime(at(600)), "text 600");
  EXPECT_EQ(FormatDateTime(at(659)), "text 600");
  EXPECT_EQ(calls, std::vector<long long>{600});
}

TEST_F(DateCacheTest, MinutesThatShareASlotReplaceEachOther) {
  // 61440 seconds are 1024 minutes: 120 is minute 2 and 61560 is minute 1026, and 1026 mod 1024 is
  // slot 2 again. The third call therefore has to format anew.
  const long long apart = 1024 * 60;
  FormatDateTime(at(120));
  FormatDateTime(at(120 + apart));
  FormatDateTime(at(120));
  EXPECT_EQ(calls, (std::vector<long long>{120, 120 + apart, 120}));
}

TEST_F(DateCacheTest, MomentsBefore1970) {
  // Minutes round down, not toward zero: -1 / 60 has to give -1, or this moment would share minute
  // 0 with the start of 1970.
  EXPECT_EQ(FormatDateTime(at(-1)), "text -1");
  EXPECT_EQ(FormatDateTime(at(-60)), "text -1");  // the same minute, -1
  EXPECT_EQ(FormatDateTime(Clock::time_point(std::chrono::milliseconds(-500))), "text -1");
  EXPECT_EQ(FormatDateTime(at(-61)), "text -61");  // minute -2, its slot 1022
  EXPECT_EQ(calls, (std::vector<long long>{-1, -61}));
}

// The locale and zone are read once per process, so each case runs in one.
std::string formatIn(const std::string& tz, const std::string& lcAll, long long unixSeconds) {
  ScopedEnv zone("TZ", tz);
  ScopedEnv all("LC_ALL", lcAll);
  ScopedEnv time("LC_TIME", std::nullopt);
  ScopedEnv lang("LANG", std::nullopt);
  auto r = test::run({test::kHelper, "--format-date", std::to_string(unixSeconds)});
  EXPECT_EQ(r.code, 0);
  return r.out;
}

TEST(FormatDateTime, UsesTheZoneAndTheLocale) {
  const long long moment = 1709802300;  // 2024-03-07 09:05 UTC
  EXPECT_EQ(formatIn("UTC", "de_DE.UTF-8", moment), "07.03.24 09:05\n");
  EXPECT_EQ(formatIn("Asia/Tokyo", "de_DE.UTF-8", moment), "07.03.24 18:05\n");
  EXPECT_THAT(formatIn("UTC", "en_US.UTF-8", moment), ::testing::MatchesRegex("3/7/24 9:05.AM\n"));
  // No locale of the user's: the fixed form.
  EXPECT_EQ(formatIn("UTC", "C", moment), "2024-03-07 09:05\n");
  EXPECT_EQ(formatIn("America/New_York", "POSIX", moment), "2024-03-07 04:05\n");
}

}  // namespace
}  // namespace ostrel::platform
