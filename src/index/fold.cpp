/*
 * Matches text against a needle or glob that the caller has already lower-cased; only the text is
 * folded here. The substring searches fold eight bytes at once, use zeroBytes to find places where
 * the first needle byte occurs, and verify each place bytewise or by equalFoldASCII. containsFold
 * turns to containsUnicode when bytes of 0x80 or above could change the answer, while wildcardFold
 * decodes both sides character by character.
 */
#include "index/fold.h"

#include "base/unicode.h"

namespace ostrel::index {

namespace {

constexpr uint64_t highBits = 0x8080808080808080ULL;
// Multiplying by a byte value repeats it in all eight places: 0x61 gives 0x6161616161616161.
constexpr uint64_t ones = 0x0101010101010101ULL;

inline unsigned char lowerASCII(unsigned char c) noexcept { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// A-Z gain 0x20 in a word whose bytes are all below 0x80.
inline uint64_t fold8(uint64_t w) noexcept {
  // Adding 0x3F sets the top bit from 'A' (0x41) upwards, adding 0x25 sets it from '[' (0x5B)
  // upwards, so only A-Z have the first without the second. Bytes below 0x80 cannot carry into
  // their neighbour. Shifted right by two, 0x80 becomes the 0x20 to set.
  const uint64_t upper = (w + 0x3F3F3F3F3F3F3F3FULL) & ~(w + 0x2525252525252525ULL) & highBits;
  return w | (upper >> 2);
}

bool containsUnicode(std::string_view text, std::string_view lower) {
  return base::toLower(text).find(lower) != std::string::npos;
}

bool hasHigh(const char* p, size_t n) noexcept {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (load64LE(p + i) & highBits) return true;
  }
  // The last bytes go singly, since an eight-byte load would read past the end.
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
  }
  return false;
}

// Compares lower at text[at]. Candidates from zeroBytes past the first one in
// a word can be false (a borrow runs on), so the first byte is checked too.
inline bool verifyAt(const char* text, size_t at, std::string_view lower) noexcept {
  // The caller guarantees that at + lower.size() stays within the text.
  for (size_t k = 0; k < lower.size(); ++k) {
    if (lowerASCII(static_cast<unsigned char>(text[at + k])) != static_cast<unsigned char>(lower[k])) return false;
  }
  return true;
}

}  // namespace

bool allASCII(std::string_view s) noexcept { return !hasHigh(s.data(), s.size()); }

bool equalFoldASCII(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  const char* a = text.data();
  const char* b = lower.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t x = load64LE(a + i), y = load64LE(b + i);
    // fold8 holds only for bytes below 0x80. Other words are compared bytewise, where high bytes
    // must match exactly.
    if (((x | y) & highBits) == 0) {
      if (fold8(x) != y) return false;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      if (lowerASCII(static_cast<unsigned char>(a[k])) != static_cast<unsigned char>(b[k])) return false;
    }
  }
  for (; i < text.size(); ++i) {
    if (lowerASCII(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

bool containsFold(std::string_view text, std::string_view lower) {
  if (lower.empty()) return true;
  const size_t n = text.size(), m = lower.size();
  // Lower-casing can lengthen a text: U+023A takes two bytes in UTF-8, its lower-case form three.
  // A shorter text can therefore still match, but not if it is all ASCII.
  if (n < m) return hasHigh(text.data(), n) && containsUnicode(text, lower);
  const auto first = static_cast<unsigned char>(lower[0]);
  if (first >= 0x80) return containsUnicode(text, lower);
  const char* p = text.data();
  const size_t lastStart = n - m;
  const uint64_t pattern = ones * first;
  size_t i = 0;
  for (; i + 8 <= n && i <= lastStart; i += 8) {
    const uint64_t w = load64LE(p + i);
    // A non-ASCII character may lower-case to an ASCII one, as the Kelvin sign does to k, so the
    // whole text is searched again.
    if (w & highBits) return containsUnicode(text, lower);
    // Each round clears the lowest set bit. Bit 23 means byte 23 >> 3 = 2 of the word; positions
    // only rise, so the first one past lastStart ends the word.
    for (uint64_t z = zeroBytes(fold8(w) ^ pattern); z != 0; z &= z - 1) {
      const size_t at = i + (size_t(__builtin_ctzll(z)) >> 3);
      if (at > lastStart) break;
      if (verifyAt(p, at, lower)) return true;
    }
  }
  for (; i <= lastStart; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) return containsUnicode(text, lower);
    if (verifyAt(p, i, lower)) return true;
  }
  // No ASCII start position is left; what was not examined may still hold
  // a character whose lower-case form would match.
  if (hasHigh(p + i, n - i)) return containsUnicode(text, lower);
  return false;
}

// The caller must know that text is ASCII, as nothing here tests it. Unlike containsFold, an empty
// needle gives false.
bool containsFoldASCII(std::string_view text, std::string_view lower) noexcept {
  const size_t n = text.size(), m = lower.size();
  if (m == 0 || n < m) return false;
  const auto first = static_cast<unsigned char>(lower[0]);
  if (first >= 0x80) return false;
  const char* p = text.data();
  const size_t lastStart = n - m;
  const uint64_t pattern = ones * first;
  size_t i = 0;
  for (; i + 8 <= n && i <= lastStart; i += 8) {
    for (uint64_t z = zeroBytes(fold8(load64LE(p + i)) ^ pattern); z != 0; z &= z - 1) {
      const size_t at = i + (size_t(__builtin_ctzll(z)) >> 3);
      if (at > lastStart) break;
      if (equalFoldASCII(std::string_view(p + at, m), lower)) return true;
    }
  }
  for (; i <= lastStart; ++i) {
    if (lowerASCII(static_cast<unsigned char>(p[i])) == first && equalFoldASCII(std::string_view(p + i, m), lower))
      return true;
  }
  return false;
}

bool foldEqual(char32_t p, char32_t c) noexcept {
  if (p == c) return true;
  if (c < 0x80) return p == (c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  return p == base::lowerRune(c);
}

// Remembers only the latest star. On a mismatch that star takes one more character and matching
// resumes behind it. For "a*b" on "AxB", the star first takes nothing, b fails on x, the star
// takes x, and b meets B.
bool wildcardFold(std::string_view pattern, std::string_view text) {
  size_t pi = 0, ti = 0;
  size_t star = std::string_view::npos, retry = 0;
  while (ti < text.size()) {
    size_t tnext = ti;
    const char32_t c = base::decodeRune(text, tnext);
    if (pi < pattern.size()) {
      size_t pnext = pi;
      const char32_t p = base::decodeRune(pattern, pnext);
      // A star in the pattern is never compared as a literal, even when the text has one at that
      // place.
      if (p == '?' || (p != '*' && foldEqual(p, c))) {
        pi = pnext;
        ti = tnext;
        continue;
      }
      if (p == '*') {
        star = pi;
        retry = ti;
        pi = pnext;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    // Moves retry on by a whole character, so a multi-byte one is never split.
    base::decodeRune(text, retry);
    ti = retry;
    pi = star + 1;
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  // Trailing stars may match nothing, but anything else left over means the text was too short.
  return pi == pattern.size();
}

}  // namespace ostrel::index
