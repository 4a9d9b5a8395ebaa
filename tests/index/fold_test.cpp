#include "index/fold.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/unicode.h"
#include "index/search/query.h"

namespace ostrel::index {
namespace {

// The definition: look for lower in the Unicode lower-casing of the text.
bool naiveContains(std::string_view text, std::string_view lower) {
  return base::toLower(text).find(lower) != std::string::npos;
}

// Texts built from pieces that stress both paths: ASCII letters of both
// cases, characters whose lower-case form is ASCII or changes length, and
// bytes that are not UTF-8.
const std::string_view alphabet[] = {
    "a", "B", "k", "K", "r", "s", "S", ".", "\\", "/", " ",
    "\xE2\x84\xAA",  // KELVIN SIGN, lower-cases to "k"
    "\xC8\xBA",      // U+023A, lower-cases to a 3-byte character
    "\xC3\x89",      // É
    "\xC3\xA9",      // é
    "\xC3\x84",      // Ä
    "\xFF",          // invalid
    "\xC3",          // truncated
    "\xEF\xBF\xBD",  // U+FFFD itself
};

std::string randomText(std::mt19937& rng, size_t maxPieces) {
  std::uniform_int_distribution<size_t> len(0, maxPieces), pick(0, std::size(alphabet) - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; --n) s.append(alphabet[pick(rng)]);
  return s;
}

TEST(ContainsFold, EqualsNaiveUnicodeSearch) {
  std::mt19937 rng(17);
  for (int i = 0; i < 40000; ++i) {
    const std::string text = randomText(rng, 24);
    std::string lower = base::toLower(randomText(rng, 3));
    if (i % 3 == 0 && !text.empty()) {
      // A needle taken from the text itself, so that hits are common.
      std::uniform_int_distribution<size_t> at(0, text.size() - 1);
      const size_t a = at(rng);
      lower = base::toLower(text.substr(a, std::min<size_t>(text.size() - a, 1 + i % 9)));
    }
    ASSERT_EQ(containsFold(text, lower), naiveContains(text, lower))
        << base::quote(text) << " / " << base::quote(lower);
  }
}

TEST(ContainsFold, Cases) {
  struct {
    std::string text, lower;
    bool want;
  } cases[] = {
      {"\xC3\x84RGER", "\xC3\xA4r", true},
      {"STRASSE", "ss", true},
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"\xE2\x84\xAA", "k", true},           // shorter text than needle in bytes is not the point: Kelvin is 3 bytes
      {"x\xE2\x84\xAAy", "xky", true},
      {"\xC8\xBA", "\xE2\xB1\xA5", true},   // U+023A lower-cases to U+2C65, which is longer
      {"a\xFF" "b", "\xEF\xBF\xBD" "b", true},  // an invalid byte reads as U+FFFD
      {"ab", "abc", false},
      // Matches and misses at every place around the 8-byte blocks.
      {"0123456XYZ", "xyz", true},
      {"01234567XYZ", "xyz", true},
      {"012345678XYZ", "xyz", true},
      {"0123456789abcdeXY", "xy", true},
      {"0123456789abcdefX", "xy", false},
      {"XY0123456789abcdef", "xy", true},
      {"0123456789abcdef\xC3\x89", "\xC3\xA9", true},
      {"0123456789abcdef\xC3\x89", "f\xC3\xA9", true},
      {"abcdefgh\xC3\x89", "h\xC3\xA9", true},
      {"abcdefg\xC3\x89", "zz", false},
      // A byte one above the first needle byte, right after a candidate,
      // looks like a second candidate to the word test.
      {"C:\\Users\\x", "r\\", false},
      {"rs\\", "r\\", false},
      {"xxxxxxrs\\", "r\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsFold(c.text, c.lower), c.want) << base::quote(c.text) << " / " << base::quote(c.lower);
    EXPECT_EQ(naiveContains(c.text, c.lower), c.want) << "definition: " << base::quote(c.text);
  }
}

TEST(ContainsFoldASCII, EqualsNaiveSearchOnASCII) {
  std::mt19937 rng(5);
  const std::string_view letters = "aAbBrRsSzZ.\\/_- 09";
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1), len(0, 40), nlen(1, 5);
  for (int i = 0; i < 30000; ++i) {
    std::string text, lower;
    for (size_t n = len(rng); n > 0; --n) text.push_back(letters[pick(rng)]);
    for (size_t n = nlen(rng); n > 0; --n) lower.push_back(letters[pick(rng)]);
    lower = base::toLower(lower);
    ASSERT_EQ(containsFoldASCII(text, lower), naiveContains(text, lower)) << text << " / " << lower;
  }
}

TEST(WildcardFold, Cases) {
  struct {
    std::string pattern, text;
    bool want;
  } cases[] = {
      {"*.tar.*", "a.tar.gz", true},
      {"*.tar.*", "a.tar", false},
      {"a?c", "abc", true},
      {"a?c", "a\xC3\xA9" "c", true},
      {"a?c", "ac", false},
      {"a?c", "a\xFF" "c", true},  // one invalid byte is one character
      {"ab*", "AB", true},
      {"*b", "b", true},
      {"**", "", true},
      {"**", "anything", true},
      {"*a*b*", "xaybz", true},
      {"*a*b*", "xbya", false},
      {"k*", "\xE2\x84\xAA" "elvin", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardFold(c.pattern, c.text), c.want) << c.pattern << " / " << base::quote(c.text);
  }
}

// Every shape is only a shortcut of the glob.
TEST(TextMatcher, ShapesEqualTheGlob) {
  std::mt19937 rng(23);
  const std::string_view literals[] = {"", "a", "ab", "k", "s.", ".log", "ss", "abcdefghij", "\\x"};
  int shaped = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::string_view lit = literals[i % std::size(literals)];
    std::string pattern;
    switch (i % 4) {
      case 0: pattern = std::string(lit) + "*"; break;
      case 1: pattern = "*" + std::string(lit); break;
      case 2: pattern = "*" + std::string(lit) + "*"; break;
      default: pattern = "**" + std::string(lit) + "***"; break;
    }
    if (i % 5 == 0) {
      for (char& ch : pattern) ch = char(ch >= 'a' && ch <= 'z' ? ch - 0x20 : ch);
    }
    const textMatcher m = newMatcher(pattern, false);
    ASSERT_TRUE(m.wildcard);
    if (m.shape != shapeGlob) ++shaped;
    const std::string text = randomText(rng, 10) + (i % 2 ? std::string(lit) : "") + randomText(rng, 4);
    ASSERT_EQ(m.match(text), wildcardFold(m.text, text)) << pattern << " / " << base::quote(text);
  }
  EXPECT_GT(shaped, 25000);
}

TEST(EqualFoldASCII, Cases) {
  EXPECT_TRUE(equalFoldASCII("ABCdefGHIjk", "abcdefghijk"));
  EXPECT_FALSE(equalFoldASCII("abc", "abcd"));
  EXPECT_FALSE(equalFoldASCII("@", "`"));
  EXPECT_FALSE(equalFoldASCII("\xC3\x89", "\xC3\xA9"));  // other bytes compare exactly
  EXPECT_TRUE(equalFoldASCII("\xC3\xA9XXXXXXXX", "\xC3\xA9xxxxxxxx"));
  EXPECT_TRUE(zeroBytes(0x1122330044556677ULL) != 0);
  EXPECT_EQ(zeroBytes(0x1122334455667788ULL), 0u);
  EXPECT_EQ(__builtin_ctzll(zeroBytes(0x1122334455006677ULL)) / 8, 2);
}

}  // namespace
}  // namespace ostrel::index
