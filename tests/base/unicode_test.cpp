/*
 * Checks the text helpers on valid and broken UTF-8, and the processor count override. Conversion
 * functions replace invalid bytes with U+FFFD, while trimming leaves them alone and quote() shows
 * them as hex escapes. Case mapping is one code point to one.
 */
#include "base/cpu.h"
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

TEST(Unicode, InvalidBytesBecomeReplacement) {
  // Each byte that fits no valid sequence is replaced on its own: the overlong E0 80 80 becomes
  // three U+FFFD, the lone C3 one.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                          // truncated sequence
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                  // a real U+FFFD is valid
  };
  for (const auto& c : cases) EXPECT_EQ(toValidUTF8(c.in), c.want) << c.in;
  EXPECT_TRUE(validUTF8("\xEF\xBF\xBD"));
  EXPECT_FALSE(validUTF8("\xC3"));
}

TEST(Unicode, SimpleLowerAndFold) {
  EXPECT_EQ(toLower("ReadMe.TXT"), "readme.txt");
  EXPECT_EQ(toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");        // ÉTÉ
  EXPECT_EQ(toLower("STRASSE \xE1\xBA\x9E"), "strasse \xC3\x9F");       // ẞ -> ß, one to one
  EXPECT_EQ(foldCase("\xC3\x9F"), "\xC3\x9F");                          // simple folding keeps ß
  EXPECT_EQ(foldCase("\xCE\xA3\xCF\x82"), "\xCF\x83\xCF\x83");          // Σς -> σσ
  // Lowering also repairs its input, so the result can be longer: the one byte FF becomes three.
  EXPECT_EQ(toLower("a\xFFZ"), "a\xEF\xBF\xBDz");
}

TEST(Unicode, WhiteSpaceProperty) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isSpace(r)) << uint32_t(r);
  }
  // U+200B, U+FEFF and U+180E may look like blanks but lack the White_Space property.
  for (char32_t r : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\uFFFD', U'\u180E'}) EXPECT_FALSE(isSpace(r)) << uint32_t(r);
}

TEST(Unicode, TrimmingTakesWhiteSpaceOffBothEndsOnly) {
  struct Case {
    std::string_view in, unicode, ascii;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n\f\v", "", ""},
      {"  a b  ", "a b", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x\xE3\x80\x80"},  // no-break and ideographic spaces
      {"\xFF a", "\xFF a", "\xFF a"},  // an invalid byte is no space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.unicode) << quote(c.in);
    EXPECT_EQ(trimASCIISpace(c.in), c.ascii) << quote(c.in);
  }
}

TEST(Unicode, GoQuote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {"\x01", "\"\\x01\""},
      {"\xFF", "\"\\xff\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", "\"\\u00a0\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Processors, OverrideForTests) {
  int real = processors();
  EXPECT_GE(real, 1);
  setProcessorsForTesting(3);
  EXPECT_EQ(processors(), 3);
  // Zero removes the override. Leaving it at 3 would affect later tests in the same process.
  setProcessorsForTesting(0);
  EXPECT_EQ(processors(), real);
}

}  // namespace
}  // namespace ostrel::base
