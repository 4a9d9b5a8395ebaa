#pragma once
// Case-insensitive text tests of the filter language and the path walker's
// term hits. Each has an ASCII fast path that works 8 bytes at a time and
// falls back to Unicode lower-casing only for texts with a byte of 0x80 or
// above; the result never depends on which path was taken.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel::index {

// Non-zero exactly when some byte of x is 0; the lowest set bit / 8 is the
// place of the first such byte (little-endian byte order).
inline uint64_t zeroBytes(uint64_t x) noexcept {
  return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}

inline uint64_t load64LE(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Every byte is below 0x80.
bool allASCII(std::string_view s) noexcept;

// Equal length, and every byte of text with A-Z lower-cased equals lower's.
bool equalFoldASCII(std::string_view text, std::string_view lower) noexcept;

// text contains lower (already lower-cased), letter case ignored; the same
// answer as looking for lower in the Unicode lower-casing of text.
bool containsFold(std::string_view text, std::string_view lower);

// containsFold for ASCII texts only; lower must not be empty.
bool containsFoldASCII(std::string_view text, std::string_view lower) noexcept;

// Pattern character p (lower-cased) equals text character c.
bool foldEqual(char32_t p, char32_t c) noexcept;

// Glob test of the whole text: "*" any run of characters, "?" one character.
bool wildcardFold(std::string_view pattern, std::string_view text);

}  // namespace ostrel::index
