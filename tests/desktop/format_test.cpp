/*
 * Pins the exact text produced for byte sizes, counts, percentages, durations and displayed names.
 * Each table puts inputs next to their expected strings, with numeric rows close to the points
 * where the unit, the rounding or the layout changes.
 */
#include "desktop/format.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

// The unit is picked from the exact value and rounding comes afterwards. 1'048'575 is one byte
// short of a MiB, so it stays in KiB and reads 1024.0 KiB.
TEST(Format, BytesAtTheUnitThresholds) {
  struct Case {
    uint64_t n;
    const char* binary;
    const char* decimal;
  };
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {999, "999 B", "999 B"},
      {1000, "1000 B", "1.0 KB"},
      {1023, "1023 B", "1.0 KB"},
      {1024, "1.0 KiB", "1.0 KB"},
      {1536, "1.5 KiB", "1.5 KB"},
      {999'949, "976.5 KiB", "999.9 KB"},
      {999'950, "976.5 KiB", "1000.0 KB"},  // rounds up without changing unit
      {1'000'000, "976.6 KiB", "1.0 MB"},
      {1'048'575, "1024.0 KiB", "1.0 MB"},
      {1'048'576, "1.0 MiB", "1.0 MB"},
      {1'500'000, "1.4 MiB", "1.5 MB"},
      {uint64_t(1) << 40, "1.0 TiB", "1.1 TB"},
      {uint64_t(1) << 60, "1.0 EiB", "1.2 EB"},
      {std::numeric_limits<uint64_t>::max(), "16.0 EiB", "18.4 EB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binaryBytes(c.n), c.binary) << c.n;
    EXPECT_EQ(decimalBytes(c.n), c.decimal) << c.n;
  }
}

TEST(Format, CountsAndPlurals) {
  struct Case {
    uint64_t n;
    const char* count;
    const char* plural;
  };
  // Only 1 takes the singular, so 0 is plural. The last row is the largest uint64_t, 20 digits
  // with six commas.
  const Case cases[] = {
      {0, "0", "0 files"},
      {1, "1", "1 file"},
      {2, "2", "2 files"},
      {999, "999", "999 files"},
      {1000, "1,000", "1,000 files"},
      {1500, "1,500", "1,500 files"},
      {1234567, "1,234,567", "1,234,567 files"},
      {std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615", "18,446,744,073,709,551,615 files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count(c.n), c.count);
    EXPECT_EQ(plural(c.n, "file", "files"), c.plural);
  }
  EXPECT_EQ(plural(1, "copy", "copies"), "1 copy");
}

TEST(Format, Percents) {
  EXPECT_EQ(percent(1, 4), 25);
  // A whole of zero gives 0 instead of a division by zero.
  EXPECT_EQ(percent(5, 0), 0);
  EXPECT_EQ(percent(0, 0), 0);
  struct Case {
    double x;
    const char* text;
  };
  // Negative numbers and NaN read as zero. A small positive share never reads as 0 and a share
  // just short of 100 never reads as 100.0, hence the "<0.1" and ">99.9" forms. 12.35 gives 12.3
  // because the nearest double lies slightly below 12.35.
  const Case cases[] = {
      {-3, "0 %"},         {0, "0 %"},           {std::numeric_limits<double>::quiet_NaN(), "0 %"},
      {0.0999, "<0.1 %"},  {0.1, "0.1 %"},       {12.34, "12.3 %"},
      {12.35, "12.3 %"},   {99.94, "99.9 %"},    {99.95, ">99.9 %"},
      {99.999, ">99.9 %"}, {100, "100.0 %"},     {250, "250.0 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentText(c.x), c.text) << c.x;
}

TEST(Format, Durations) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* text;
  };
  // Under a second the milliseconds are cut off, so one nanosecond short of 1 s is still 999 ms.
  // Up to a minute two decimals are rounded, which lets 59.996 s read 60.00 s. From a minute on,
  // fractions are dropped and minutes are not folded into hours: 3725 s is 62 * 60 + 5.
  const Case cases[] = {
      {0ns, "0 ms"},
      {999'999ns, "0 ms"},
      {999ms, "999 ms"},
      {999'999'999ns, "999 ms"},
      {1s, "1.00 s"},
      {1500ms, "1.50 s"},
      {59'996ms, "60.00 s"},
      {60s, "1m 00s"},
      {75'500ms, "1m 15s"},
      {3725s, "62m 05s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration(c.d), c.text) << c.d.count();
}

// Every character of a name stays, one for one, and none can hide or reorder
// what follows it.
TEST(Format, DisplayedNames) {
  // A string_view carries its length, so the row with an embedded NUL keeps all seven bytes; a
  // plain C string would end at the NUL.
  struct Case {
    std::string_view in, shown;
  };
  // Control characters below 0x20 map to the visible symbol at U+2400 plus their value, so 0x0A
  // becomes U+240A. Direction marks, line and paragraph separators and malformed bytes become
  // U+FFFD, one for each, so two bad bytes give two. The zero-width joiner and space pass
  // unchanged.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\x81", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\x81"},
      {"", ""},
      {"dir\nwith\nnewlines", "dir\u240Awith\u240Anewlines"},
      {"tab\there\r", "tab\u2409here\u240D"},
      {std::string_view("nul\0end", 7), "nul\u2400end"},
      {"\x01\x1F", "\u2401\u241F"},
      {"del\x7F", "del\u2421"},
      {"c1\xC2\x85", "c1\uFFFD"},
      {"rtl_\u202Eexe.txt", "rtl_\uFFFDexe.txt"},
      {"\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\u2066a\u2067b\u2068c\u2069", "\uFFFDa\uFFFDb\uFFFDc\uFFFD"},
      {"\u200Eltr\u200Frtl\u061C", "\uFFFDltr\uFFFDrtl\uFFFD"},
      {"line\u2028para\u2029", "line\uFFFDpara\uFFFD"},
      {"zero\u200Dwidth joiner\u200B", "zero\u200Dwidth joiner\u200B"},
      {"bad\xFF\xC3", "bad\uFFFD\uFFFD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(displayedName(c.in), c.shown) << c.in;
}

}  // namespace
}  // namespace ostrel::desktop
